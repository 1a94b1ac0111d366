# The device link's Linux platform layer, against a umockdev testbed: fake USB
# devices in sysfs, their tty nodes backed by pseudo-terminals. The binaries run
# under umockdev-wrapper (its preload library redirects /sys and /dev).
set(_vlk_linux_tests ${CMAKE_CURRENT_LIST_DIR}/linux)

add_executable(vlk_testbed_tests ${_vlk_linux_tests}/TestbedTest.cpp)
target_link_libraries(vlk_testbed_tests PRIVATE vlk_testbed vlk_test_console PkgConfig::UDEV)
vlk_set_warnings(vlk_testbed_tests)
set_target_properties(vlk_testbed_tests PROPERTIES CROSSCOMPILING_EMULATOR ${UMOCKDEV_WRAPPER})
gtest_discover_tests(vlk_testbed_tests DISCOVERY_TIMEOUT 30)
