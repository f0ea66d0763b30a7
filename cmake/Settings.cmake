# The build-time settings. Release defaults name a host of our own under
# the reserved .example domain; the test build points at loopback ports that the
# tests serve, so no test ever leaves the machine.
set(CORVALEN_HOME_PAGE_ADDRESS "http://www.corvalen.example" CACHE STRING "Home page (scheme and host)")
set(CORVALEN_UPDATE_PAGE_ADDRESS "http://www.corvalen.example/fuzhuyanzhen/corvalen2.html" CACHE STRING "Update page address")
set(CORVALEN_MICROBLOG_ADDRESS "http://weibo.corvalen.example/author" CACHE STRING "Page the hyperlink opens")
set(CORVALEN_SUPPORT_GROUP_NUMBER "10000" CACHE STRING "Support chat group number")
set(CORVALEN_UPDATE_SIGNER_NAME "Corvalen Software" CACHE STRING "Subject name an update's signing certificate must carry")
set(CORVALEN_UPDATE_MAX_BYTES 268435456 CACHE STRING "Largest update file in bytes; a longer announced length fails the download")
set(CORVALEN_UPDATE_STALL_SECONDS 60 CACHE STRING "Seconds without a new byte after which an update's download fails")
set(CORVALEN_UPDATE_TIME_LIMIT_SECONDS 1800 CACHE STRING "Seconds after which an update's download fails, however it goes")
set(CORVALEN_UPDATE_SIGNER_KEYS "" CACHE STRING
  "SHA-256 (lowercase hex) of each allowed signer certificate's SubjectPublicKeyInfo, separated by semicolons; empty: no update is taken")
foreach(limit CORVALEN_UPDATE_STALL_SECONDS CORVALEN_UPDATE_TIME_LIMIT_SECONDS)
  if(NOT ${limit} MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${limit} \"${${limit}}\" is not a positive number of seconds")
  endif()
endforeach()
# Without a pinned key any certificate of the signer's name from any
# authority would do; such a build takes no update at all. Only a build of
# the program is told: a native tree (the rules, their tests) pins nothing.
if(WIN32 AND NOT CORVALEN_UPDATE_SIGNER_KEYS MATCHES "[^; ]")
  message(WARNING "CORVALEN_UPDATE_SIGNER_KEYS is empty: corvalen.exe pins no signer key and takes no update (see docs/publishing.md)")
endif()
set(CORVALEN_VERSION "${PROJECT_VERSION}" CACHE STRING "Version of corvalen.exe and corvalen_test.exe: 1 to 4 dotted numbers")

# Which program a file is, as its version resource says (ProductName and
# InternalName): an update must name the same as the running program. The
# test build names itself apart, so that neither build ever takes the other.
set(CORVALEN_PRODUCT_NAME "Corvalen")
set(CORVALEN_INTERNAL_NAME "corvalen")
set(CORVALEN_TEST_INTERNAL_NAME "corvalen_test")

# "1.2" gives "1,2,0,0", the form a version resource's FILEVERSION takes; a
# version of another form stops the configuration.
function(corvalen_version_commas version out)
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "Version \"${version}\" is not 1 to 4 dotted numbers")
  endif()
  string(REPLACE "." ";" numbers "${version}")
  list(LENGTH numbers n)
  while(n LESS 4)
    list(APPEND numbers 0)
    math(EXPR n "${n} + 1")
  endwhile()
  foreach(number ${numbers})
    if(number GREATER 65535)
      message(FATAL_ERROR "Version \"${version}\": ${number} is above 65535")
    endif()
  endforeach()
  string(REPLACE ";" "," commas "${numbers}")
  set(${out} "${commas}" PARENT_SCOPE)
endfunction()
corvalen_version_commas("${CORVALEN_VERSION}" CORVALEN_VERSION_COMMAS)

set(CORVALEN_TEST_UPDATE_PORT 18080 CACHE STRING "Loopback port of the test build's update page")
set(CORVALEN_TEST_HOME_PORT 18081 CACHE STRING "Loopback port of the test build's home page")
set(CORVALEN_TEST_MICROBLOG_PORT 18082 CACHE STRING "Loopback port of the test build's microblog page")
set(CORVALEN_TEST_SIGNER_NAME "Corvalen Test Signer" CACHE STRING "Signer name the test build accepts")
set(CORVALEN_TEST_UPDATE_MAX_BYTES 1048576 CACHE STRING "Largest update file of the test build, small so that tests pass it cheaply")
