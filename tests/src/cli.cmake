# The `vellamox` command line as a process: against the device simulator on a
# umockdev testbed (root), with no device, with a port another program holds
# and with a port this user may not open. Label "cli".
#
# vellamox-short-deadlines is the same command line with the update's long
# deadlines cut short, so that the failures that wait them out stay quick; the
# product binary keeps the real ones and is used for the successful update.
add_executable(vellamox-short-deadlines ${CMAKE_CURRENT_LIST_DIR}/cli/ShortDeadlinesMain.cpp)
target_link_libraries(vellamox-short-deadlines PRIVATE vellamox_cli wx::base)
vlk_set_warnings(vellamox-short-deadlines)

add_executable(cli_tests ${CMAKE_CURRENT_LIST_DIR}/cli/CliTest.cpp)
pkg_check_modules(CLI_TEST_JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
# utility_link: the device lock, held by a child process as another program.
target_link_libraries(cli_tests PRIVATE vellamox_sim vlk_test_console utility_link PkgConfig::CLI_TEST_JSONCPP)
target_compile_definitions(cli_tests PRIVATE
    VLK_CLI_PATH="$<TARGET_FILE:vellamox>"
    VLK_CLI_SHORT_PATH="$<TARGET_FILE:vellamox-short-deadlines>")
add_dependencies(cli_tests vellamox vellamox-short-deadlines)
target_include_directories(cli_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/maintenance ${CMAKE_CURRENT_LIST_DIR}/link)
vlk_set_warnings(cli_tests)
set_target_properties(cli_tests PROPERTIES CROSSCOMPILING_EMULATOR ${UMOCKDEV_WRAPPER})
gtest_discover_tests(cli_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS cli TIMEOUT 180)
