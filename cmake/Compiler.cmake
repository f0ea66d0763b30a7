# Our own texts are GBK bytes. GB18030 is a superset of GBK that GCC's iconv
# accepts; plain "GBK" trips over a character in <chrono>. Clang knows no other
# execution character set than UTF-8, so the fuzz build keeps UTF-8 literals:
# the fuzzers look for memory faults, which do not depend on the key bytes.
function(corvalen_charset target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /source-charset:utf-8 /execution-charset:.936 /W4 /permissive-)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -finput-charset=UTF-8 -fexec-charset=GB18030 -Wall -Wextra -Wno-missing-field-initializers)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  endif()
endfunction()

if(WIN32 AND NOT MSVC)
  # One self-contained .exe: nothing but Windows' own DLLs at run time.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

option(CORVALEN_SANITIZE "Native tests with AddressSanitizer and UBSan" ON)
if(NOT WIN32 AND CORVALEN_SANITIZE AND NOT CORVALEN_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# A source folder's files: *_rule.cpp hold pure rules (no windows.h) and go to
# corvalen_rules, which builds natively too; every other .cpp is Windows code.
function(corvalen_collect_sources)
  file(GLOB rule_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_rule.cpp)
  target_sources(corvalen_rules PRIVATE ${rule_sources})
  if(WIN32)
    file(GLOB windows_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER windows_sources EXCLUDE REGEX "_rule\\.cpp$")
    target_sources(corvalen_core PRIVATE ${windows_sources})
  endif()
endfunction()
