# The two maintenance commands end to end, against the device simulator on a
# umockdev testbed; and the simulator itself. The binaries run under
# umockdev-wrapper, as root (the simulated device loop-mounts its storage; the
# tests skip without root). Label "maintenance" (ctest -L maintenance).
set(_vlk_maintenance_tests ${CMAKE_CURRENT_LIST_DIR}/maintenance)

add_executable(sim_device_tests ${_vlk_maintenance_tests}/SimulatorTest.cpp)
target_link_libraries(sim_device_tests PRIVATE vellamox_sim vlk_test_console)
vlk_set_warnings(sim_device_tests)
set_target_properties(sim_device_tests PROPERTIES CROSSCOMPILING_EMULATOR ${UMOCKDEV_WRAPPER})
gtest_discover_tests(sim_device_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS maintenance TIMEOUT 60)
