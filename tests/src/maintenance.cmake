# The two maintenance commands end to end, against the device simulator on a
# umockdev testbed; and the simulator itself. The binaries run under
# umockdev-wrapper, as root (the simulated device loop-mounts its storage; the
# tests skip without root). Label "maintenance" (ctest -L maintenance).
set(_vlk_maintenance_tests ${CMAKE_CURRENT_LIST_DIR}/maintenance)

add_executable(sim_device_tests ${_vlk_maintenance_tests}/SimulatorTest.cpp)
target_link_libraries(sim_device_tests PRIVATE vellamox_sim vlk_test_console)
vlk_set_warnings(sim_device_tests)
# The simulator as a program, for what it hands the command it runs.
target_compile_definitions(sim_device_tests PRIVATE VLK_SIM_PATH="$<TARGET_FILE:vellamox-sim>"
    VLK_UMOCKDEV_WRAPPER="${UMOCKDEV_WRAPPER}")
add_dependencies(sim_device_tests vellamox-sim)
set_target_properties(sim_device_tests PROPERTIES CROSSCOMPILING_EMULATOR ${UMOCKDEV_WRAPPER})
gtest_discover_tests(sim_device_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS maintenance TIMEOUT 60)

# The real main window under Xvfb against the simulator. The status light's
# pixels are read back from the X server.
add_executable(maintenance_e2e_tests ${_vlk_maintenance_tests}/MaintenanceTest.cpp)
target_link_libraries(maintenance_e2e_tests PRIVATE
    vlk_app_test_support vellamox_sim vlk_test_gui PkgConfig::GTK3)
vlk_set_warnings(maintenance_e2e_tests)
set_target_properties(maintenance_e2e_tests PROPERTIES CROSSCOMPILING_EMULATOR ${UMOCKDEV_WRAPPER})
# Listed when ctest runs (under Xvfb): the list needs a display too.
gtest_discover_tests(maintenance_e2e_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS maintenance TIMEOUT 120)
