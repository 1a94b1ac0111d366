# The kit foundation: version strings and the memory buffer (wxBase only), the
# colour helpers, the status box and the Linux window helpers (a real wx GUI
# application; run under Xvfb).
set(_vlk_foundation ${CMAKE_CURRENT_LIST_DIR}/foundation)

add_executable(kit_foundation_tests
    ${_vlk_foundation}/SystemVersionTest.cpp
    ${_vlk_foundation}/MemoryBufferTest.cpp)
target_link_libraries(kit_foundation_tests PRIVATE vlkbase vlk_test_console wx::base)
vlk_set_warnings(kit_foundation_tests)
gtest_discover_tests(kit_foundation_tests DISCOVERY_TIMEOUT 30)
