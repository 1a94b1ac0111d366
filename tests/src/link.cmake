# The device link: serial reader, connection and line protocol. Every test here
# carries the label "link" (ctest -L link).

# Sanitizer runtime options for the link tests, passed through `env`.
set(_vlk_link_env)
if(VLK_SANITIZE STREQUAL "address")
    # umockdev's preload library is loaded before the ASan runtime, which ASan
    # refuses by default; the order is harmless here.
    list(APPEND _vlk_link_env ASAN_OPTIONS=verify_asan_link_order=0)
elseif(VLK_SANITIZE STREQUAL "thread")
    list(APPEND _vlk_link_env TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp)
endif()

# Runs `target` under `env` with the options above, and under umockdev-wrapper
# when it needs the fake USB bus.
function(_vlk_link_emulator target with_umockdev)
    set(emulator)
    if(_vlk_link_env)
        set(emulator env ${_vlk_link_env})
    endif()
    if(with_umockdev)
        list(APPEND emulator ${UMOCKDEV_WRAPPER})
    endif()
    if(emulator)
        set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
    endif()
endfunction()

add_library(vlk_link_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/link/LinkTestSupport.cpp)
target_include_directories(vlk_link_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/link)
target_link_libraries(vlk_link_test_support PUBLIC utility_link wx::base)
vlk_set_warnings(vlk_link_test_support)

# Reader and interpreter on plain pseudo-terminals: no umockdev needed.
add_executable(link_reader_tests ${CMAKE_CURRENT_LIST_DIR}/link/ReadThreadTest.cpp)
target_link_libraries(link_reader_tests PRIVATE vlk_link_test_support vlk_test_console)
vlk_set_warnings(link_reader_tests)
_vlk_link_emulator(link_reader_tests FALSE)
gtest_discover_tests(link_reader_tests PROPERTIES LABELS link TIMEOUT 120)

add_executable(link_protocol_tests ${CMAKE_CURRENT_LIST_DIR}/link/ProtocolTest.cpp)
target_link_libraries(link_protocol_tests PRIVATE vlk_link_test_support vlk_test_console)
vlk_set_warnings(link_protocol_tests)
_vlk_link_emulator(link_protocol_tests FALSE)
gtest_discover_tests(link_protocol_tests PROPERTIES LABELS link TIMEOUT 120)

# The lock a program holds on a device while it updates it, with other
# processes as the other programs.
add_executable(link_lock_tests ${CMAKE_CURRENT_LIST_DIR}/link/DeviceLockTest.cpp)
target_link_libraries(link_lock_tests PRIVATE vlk_link_test_support vlk_testbed vlk_test_console)
vlk_set_warnings(link_lock_tests)
_vlk_link_emulator(link_lock_tests TRUE)
gtest_discover_tests(link_lock_tests PROPERTIES LABELS link TIMEOUT 60)

# The connection on a fake USB bus: umockdev's preload library redirects /sys
# and /dev, so these binaries run under umockdev-wrapper.
add_executable(link_connection_tests ${CMAKE_CURRENT_LIST_DIR}/link/ConnectionTest.cpp)
target_link_libraries(link_connection_tests PRIVATE vlk_link_test_support vlk_testbed vlk_test_console)
vlk_set_warnings(link_connection_tests)
_vlk_link_emulator(link_connection_tests TRUE)
gtest_discover_tests(link_connection_tests PROPERTIES LABELS link TIMEOUT 120 DISCOVERY_TIMEOUT 30)

# A thousand plug/unplug cycles under a flood of lines; one ctest entry with a
# generous timeout. VLK_STRESS_CYCLES overrides the count for quick runs.
add_executable(link_stress_tests ${CMAKE_CURRENT_LIST_DIR}/link/StressTest.cpp)
target_link_libraries(link_stress_tests PRIVATE vlk_link_test_support vlk_testbed vlk_test_console)
vlk_set_warnings(link_stress_tests)
_vlk_link_emulator(link_stress_tests TRUE)
get_target_property(_vlk_stress_emulator link_stress_tests CROSSCOMPILING_EMULATOR)
add_test(NAME link_stress COMMAND ${_vlk_stress_emulator} $<TARGET_FILE:link_stress_tests>)
set_tests_properties(link_stress PROPERTIES LABELS link TIMEOUT 1800)
