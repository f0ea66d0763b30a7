# The clang check tree (./dev.sh check configures it with
# clang-mingw-w64-x86_64.cmake and CORVALEN_CLANG_CHECK=ON): the Windows code
# of the folders listed here, rules included, compiles with clang for the
# Windows target without a warning and passes clang-tidy (.clang-tidy). A
# folder joins the list once it is clean; this list is the one place that says so.
set(CORVALEN_CLANG_CHECKED_FOLDERS download config toolkit winsvc automation update app)
# The rest of the suite, checked in the same tree: the Windows tests, their
# kit and fixtures, the benchmarks, the publish checker and rules, and the native
# tests and fuzzers too (pure C++, so compiling them for the Windows target
# checks the same code without a second tree).
set(CORVALEN_CLANG_CHECKED_SUITE tests/testkit tests/windows tests/e2e tests/fixtures/qtalk
  tests/fixtures/update_payload tests/native tests/fuzz bench bench/fixtures tools/update_check tools/publish_rules
  tools/panel_pictures)

option(CORVALEN_CLANG_CHECK "Build only the clang check of the listed folders" OFF)

if(CORVALEN_CLANG_CHECK)
  find_program(CORVALEN_CLANG_TIDY clang-tidy REQUIRED)
  # clang-tidy reads the compile command as it is and opens no response files.
  set(CMAKE_CXX_USE_RESPONSE_FILE_FOR_INCLUDES OFF)
  # Every check target hangs off this one; ./dev.sh check builds it.
  add_custom_target(corvalen_clang_check)
endif()

# One object library of every source of `folder` (relative to the project),
# linking nothing (so that nothing of the folders below is compiled for it),
# hung off corvalen_clang_check. clang-tidy runs as each file compiles, so on
# a built tree only changed files are looked at again, and a file that passed
# once, in any tree on this machine, is not looked at again until what decides
# its result changes; a finding fails the compile and is looked at again next
# time. Headers are looked at only in the folder itself.
function(corvalen_clang_check_folder folder)
  cmake_parse_arguments(P "" "" "INCLUDES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  string(REPLACE "/" "_" name ${folder})
  set(target corvalen_${name}_clang_check)
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${P_INCLUDES})
  if(TARGET corvalen_windows)
    target_link_libraries(${target} PRIVATE corvalen_windows)
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers -Werror)
  # What the programs give the files they compile themselves (config's settings).
  target_compile_definitions(${target} PRIVATE
    CORVALEN_HOME_PAGE_ADDRESS="http://127.0.0.1" CORVALEN_UPDATE_PAGE_ADDRESS="http://127.0.0.1/x"
    CORVALEN_MICROBLOG_ADDRESS="http://127.0.0.1/y" CORVALEN_SUPPORT_GROUP_NUMBER="0"
    CORVALEN_UPDATE_SIGNER_NAME="x" CORVALEN_UPDATE_SIGNER_KEYS="" CORVALEN_UPDATE_MAX_BYTES=1
    CORVALEN_UPDATE_STALL_SECONDS=1 CORVALEN_UPDATE_TIME_LIMIT_SECONDS=1
    CORVALEN_CHECKED_PRODUCT_NAME="x" CORVALEN_CHECKED_INTERNAL_NAME="x"
    CORVALEN_TEST_BUILD=1)
  # clang-tidy runs before each compile, through a launcher that remembers
  # the files that passed (tools/cached_check.py).
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
    "${Python3_EXECUTABLE};${PROJECT_SOURCE_DIR}/tools/cached_check.py;--tidy;${CORVALEN_CLANG_TIDY};--header-filter;^${PROJECT_SOURCE_DIR}/${folder}/;--root;${PROJECT_SOURCE_DIR};--")
  # A changed .clang-tidy or launcher looks at every file again.
  set_source_files_properties(${sources} PROPERTIES OBJECT_DEPENDS
    "${PROJECT_SOURCE_DIR}/.clang-tidy;${PROJECT_SOURCE_DIR}/tools/cached_check.py")
  add_dependencies(corvalen_clang_check ${target})
endfunction()

# Called by corvalen_folder for a program folder.
function(corvalen_clang_check name)
  if(CORVALEN_CLANG_CHECK AND name IN_LIST CORVALEN_CLANG_CHECKED_FOLDERS)
    corvalen_clang_check_folder(${name})
  endif()
endfunction()

# Called once every program folder is in: the suite's sources see the test
# kit's headers and GoogleTest's (as system headers, which warn about nothing
# of ours), and the versions the update tests' files are given.
function(corvalen_clang_check_suite)
  if(NOT CORVALEN_CLANG_CHECK)
    return()
  endif()
  set(CORVALEN_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows tests")
  foreach(folder ${CORVALEN_CLANG_CHECKED_SUITE})
    corvalen_clang_check_folder(${folder} INCLUDES ${PROJECT_SOURCE_DIR}/tests)
    string(REPLACE "/" "_" name ${folder})
    target_include_directories(corvalen_${name}_clang_check SYSTEM PRIVATE ${CORVALEN_GTEST_SOURCE_DIR}/googletest/include)
    target_compile_definitions(corvalen_${name}_clang_check PRIVATE
      CORVALEN_TEST_RUNNING_VERSION="1.0.0" CORVALEN_TEST_NEWER_VERSION="2.0.0" CORVALEN_TEST_OLDER_VERSION="0.9.0")
  endforeach()
endfunction()
