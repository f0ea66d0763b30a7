# The build-time settings. Release defaults name a host of our own under
# the reserved .example domain; the test build points at loopback ports that the
# tests serve, so no test ever leaves the machine.
set(CORVALEN_HOME_PAGE_ADDRESS "http://www.corvalen.example" CACHE STRING "Home page (scheme and host)")
set(CORVALEN_UPDATE_PAGE_ADDRESS "http://www.corvalen.example/fuzhuyanzhen/corvalen2.html" CACHE STRING "Update page address")
set(CORVALEN_MICROBLOG_ADDRESS "http://weibo.corvalen.example/author" CACHE STRING "Page the hyperlink opens")
set(CORVALEN_SUPPORT_GROUP_NUMBER "10000" CACHE STRING "Support chat group number")
set(CORVALEN_UPDATE_SIGNER_NAME "Corvalen Software" CACHE STRING "Subject name an update's signing certificate must carry")
set(CORVALEN_UPDATE_MAX_BYTES 268435456 CACHE STRING "Largest update file in bytes; a longer announced length fails the download")

set(CORVALEN_TEST_UPDATE_PORT 18080 CACHE STRING "Loopback port of the test build's update page")
set(CORVALEN_TEST_HOME_PORT 18081 CACHE STRING "Loopback port of the test build's home page")
set(CORVALEN_TEST_MICROBLOG_PORT 18082 CACHE STRING "Loopback port of the test build's microblog page")
set(CORVALEN_TEST_SIGNER_NAME "Corvalen Test Signer" CACHE STRING "Signer name the test build accepts")
set(CORVALEN_TEST_UPDATE_MAX_BYTES 1048576 CACHE STRING "Largest update file of the test build, small so that tests pass it cheaply")
