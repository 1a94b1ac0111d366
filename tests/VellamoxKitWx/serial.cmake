# The device link's Linux platform layer, against a umockdev testbed: fake USB
# devices in sysfs, their tty nodes backed by pseudo-terminals. The binaries run
# under umockdev-wrapper (its preload library redirects /sys and /dev).
set(_vlk_linux_tests ${CMAKE_CURRENT_LIST_DIR}/linux)

add_executable(vlk_testbed_tests ${_vlk_linux_tests}/TestbedTest.cpp)
target_link_libraries(vlk_testbed_tests PRIVATE vlk_testbed vlk_test_console PkgConfig::UDEV)
vlk_set_warnings(vlk_testbed_tests)
set_target_properties(vlk_testbed_tests PROPERTIES CROSSCOMPILING_EMULATOR ${UMOCKDEV_WRAPPER})
gtest_discover_tests(vlk_testbed_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS serial)

# Discovery, device events, disk and serial port tests. The disk tests mount tmpfs file systems
# (root only; they skip otherwise) and give the fake partition their device number.
add_executable(vlk_serial_linux_tests
    ${_vlk_linux_tests}/LinuxTestSupport.cpp
    ${_vlk_linux_tests}/DiscoveryTest.cpp
    ${_vlk_linux_tests}/DeviceEventsTest.cpp
    ${_vlk_linux_tests}/SerialPortTest.cpp)
target_include_directories(vlk_serial_linux_tests PRIVATE ${_vlk_linux_tests})
target_link_libraries(vlk_serial_linux_tests PRIVATE vlkbase vlk_testbed vlk_test_console)
vlk_set_warnings(vlk_serial_linux_tests)
set_target_properties(vlk_serial_linux_tests PROPERTIES CROSSCOMPILING_EMULATOR ${UMOCKDEV_WRAPPER})
gtest_discover_tests(vlk_serial_linux_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS serial)

# Mount request and eject through UDisks2: a private dbus-daemon plays the system
# bus and a fake UDisks2 on it records the requests.
find_program(DBUS_DAEMON dbus-daemon)
if(DBUS_DAEMON)
    add_executable(vlk_udisks_tests
        ${_vlk_linux_tests}/LinuxTestSupport.cpp
        ${_vlk_linux_tests}/UdisksTest.cpp)
    target_include_directories(vlk_udisks_tests PRIVATE ${_vlk_linux_tests})
    target_link_libraries(vlk_udisks_tests PRIVATE vlkbase vlk_testbed vlk_test_console PkgConfig::GIO)
    vlk_set_warnings(vlk_udisks_tests)
    set_target_properties(vlk_udisks_tests PROPERTIES CROSSCOMPILING_EMULATOR ${UMOCKDEV_WRAPPER})
    gtest_discover_tests(vlk_udisks_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS serial)
endif()

# A system bus that never answers: requests to UDisks2 keep to their time.
add_executable(vlk_udisks_mute_bus_tests ${_vlk_linux_tests}/UdisksMuteBusTest.cpp)
target_link_libraries(vlk_udisks_mute_bus_tests PRIVATE vlkbase vlk_test_console)
vlk_set_warnings(vlk_udisks_mute_bus_tests)
gtest_discover_tests(vlk_udisks_mute_bus_tests PROPERTIES LABELS serial TIMEOUT 60)
