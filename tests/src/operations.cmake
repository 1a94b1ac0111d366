# The maintenance operations without a window: the OS file helpers (no device)
# and the firmware update's step sequence against the device simulator (root,
# umockdev-wrapper; the simulator cases skip without root). Label "operations".
set(_vlk_ops_tests ${CMAKE_CURRENT_LIST_DIR}/operations)

add_executable(operations_tests
    ${_vlk_ops_tests}/BackupTest.cpp
    ${_vlk_ops_tests}/FirmwareFileTest.cpp
    ${_vlk_ops_tests}/UpdateStepsTest.cpp
)
target_link_libraries(operations_tests PRIVATE utility_ops vellamox_sim vlk_test_console wx::base)
target_include_directories(operations_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/maintenance ${CMAKE_CURRENT_LIST_DIR}/link)
vlk_set_warnings(operations_tests)
set_target_properties(operations_tests PROPERTIES CROSSCOMPILING_EMULATOR ${UMOCKDEV_WRAPPER})
gtest_discover_tests(operations_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS operations TIMEOUT 120)
