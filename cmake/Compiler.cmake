# Our own texts are GBK bytes. GB18030 is a superset of GBK that GCC's iconv
# accepts; plain "GBK" trips over a character in <chrono>. Clang knows no other
# execution character set than UTF-8, so the fuzz build and the clang check
# keep UTF-8 literals: the fuzzers look for memory faults and the check for
# warnings, neither of which depends on the key bytes, and neither ships.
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
  # The same commit and settings give the same program, byte for byte, when
  # and wherever it is built (./dev.sh publish verify rebuilds one to show
  # it): no link time in the header, which ld writes there unless told not to.
  add_link_options(-Wl,--no-insert-timestamp)
  # Sections start on page boundaries in the file as well as in memory. ld's
  # own file alignment is 512 bytes, and Wine reads an image whose file
  # alignment is below the page size into memory whole, the debugging
  # information of a build with -g among it (13 MiB, which Windows, mapping
  # the image from its file, never touches): page-aligned, Wine maps it the
  # same way and only the pages used become resident.
  add_link_options(-Wl,--file-alignment,4096)
endif()
# ... and no folder of the checkout or the build in what is compiled:
# __FILE__ and the debugging information (which the published program is
# stripped of) name files from the checkout's root, and the compile's folder
# as ".". The build folder is the later option, which the compiler tries first.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
                      "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")
endif()

option(CORVALEN_SANITIZE "Native tests with AddressSanitizer and UBSan" ON)
if(NOT WIN32 AND CORVALEN_SANITIZE AND NOT CORVALEN_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# One source folder, one layer: corvalen_folder(NAME [LINKS folder...]
# [SYSTEM lib...] [DELAYED lib...] [PER_PROGRAM file...]) makes two libraries
# of the folder.
# corvalen_<NAME>_rules holds its *_rule.cpp (pure rules, no windows.h, built
# natively too); corvalen_<NAME> holds the rest, Windows code, minus the
# PER_PROGRAM files, which each program compiles with its own settings.
# SYSTEM names the system libraries imported at the start (Windows' known
# DLLs and the common controls only: tools/check_imports.sh), DELAYED those
# loaded on first use (cmake/DelayLoad.cmake).
# LINKS names the folders whose headers this one includes, and nothing else:
# tools/check_includes.py reads these calls and fails on any other include.
function(corvalen_folder name)
  cmake_parse_arguments(P "" "" "LINKS;SYSTEM;DELAYED;PER_PROGRAM" ${ARGN})
  set(rules corvalen_${name}_rules)
  file(GLOB rule_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_rule.cpp)
  if(rule_sources)
    add_library(${rules} STATIC ${rule_sources})
    target_include_directories(${rules} PUBLIC ${PROJECT_SOURCE_DIR})
    corvalen_charset(${rules})
    set(scope PUBLIC)
  else()
    add_library(${rules} INTERFACE)
    target_include_directories(${rules} INTERFACE ${PROJECT_SOURCE_DIR})
    set(scope INTERFACE)
  endif()
  foreach(dep ${P_LINKS})
    target_link_libraries(${rules} ${scope} corvalen_${dep}_rules)
  endforeach()
  target_link_libraries(corvalen_rules INTERFACE ${rules})
  corvalen_clang_check(${name})
  if(NOT WIN32)
    return()
  endif()

  set(lib corvalen_${name})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_rule\\.cpp$")
  foreach(file ${P_PER_PROGRAM})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(sources)
    add_library(${lib} STATIC ${sources})
    corvalen_charset(${lib})
    set(scope PUBLIC)
  else()
    add_library(${lib} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_link_libraries(${lib} ${scope} ${rules} corvalen_windows ${P_SYSTEM})
  foreach(dll ${P_DELAYED})
    corvalen_delayed_library(${dll})
    target_link_libraries(${lib} ${scope} corvalen_delayed_${dll})
  endforeach()
  foreach(dep ${P_LINKS})
    target_link_libraries(${lib} ${scope} corvalen_${dep})
  endforeach()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/DelayLoad.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ClangCheck.cmake)
