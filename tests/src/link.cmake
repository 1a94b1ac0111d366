# The device link: serial reader, connection and line protocol. Every test here
# carries the label "link" (ctest -L link).

add_library(vlk_link_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/link/LinkTestSupport.cpp)
target_include_directories(vlk_link_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/link)
target_link_libraries(vlk_link_test_support PUBLIC utility_link wx::base)
vlk_set_warnings(vlk_link_test_support)

# Reader and interpreter on plain pseudo-terminals: no umockdev needed.
add_executable(link_reader_tests ${CMAKE_CURRENT_LIST_DIR}/link/ReadThreadTest.cpp)
target_link_libraries(link_reader_tests PRIVATE vlk_link_test_support vlk_test_console)
vlk_set_warnings(link_reader_tests)
gtest_discover_tests(link_reader_tests PROPERTIES LABELS link TIMEOUT 120)

add_executable(link_protocol_tests ${CMAKE_CURRENT_LIST_DIR}/link/ProtocolTest.cpp)
target_link_libraries(link_protocol_tests PRIVATE vlk_link_test_support vlk_test_console)
vlk_set_warnings(link_protocol_tests)
gtest_discover_tests(link_protocol_tests PROPERTIES LABELS link TIMEOUT 120)

# The connection on a fake USB bus: umockdev's preload library redirects /sys
# and /dev, so these binaries run under umockdev-wrapper.
set(_vlk_link_wrapper ${UMOCKDEV_WRAPPER})
if(VLK_SANITIZE STREQUAL "address")
    # umockdev's preload library is loaded before the ASan runtime, which ASan
    # refuses by default; the order is harmless here.
    set(_vlk_link_wrapper env ASAN_OPTIONS=verify_asan_link_order=0 ${UMOCKDEV_WRAPPER})
endif()
add_executable(link_connection_tests ${CMAKE_CURRENT_LIST_DIR}/link/ConnectionTest.cpp)
target_link_libraries(link_connection_tests PRIVATE vlk_link_test_support vlk_testbed vlk_test_console)
vlk_set_warnings(link_connection_tests)
set_target_properties(link_connection_tests PROPERTIES CROSSCOMPILING_EMULATOR "${_vlk_link_wrapper}")
gtest_discover_tests(link_connection_tests PROPERTIES LABELS link TIMEOUT 120 DISCOVERY_TIMEOUT 30)

# A thousand plug/unplug cycles under a flood of lines; one ctest entry with a
# generous timeout. VLK_STRESS_CYCLES overrides the count for quick runs.
add_executable(link_stress_tests ${CMAKE_CURRENT_LIST_DIR}/link/StressTest.cpp)
target_link_libraries(link_stress_tests PRIVATE vlk_link_test_support vlk_testbed vlk_test_console)
vlk_set_warnings(link_stress_tests)
add_test(NAME link_stress COMMAND ${_vlk_link_wrapper} $<TARGET_FILE:link_stress_tests>)
set_tests_properties(link_stress PROPERTIES LABELS link TIMEOUT 1800)
