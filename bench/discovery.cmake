# CPU cost of the connection's once-a-second discovery poll (serial port and
# disk), on a umockdev testbed; runs under umockdev-wrapper.
if(TARGET vlk_testbed)
    add_executable(vlk_discovery_bench ${CMAKE_CURRENT_LIST_DIR}/DiscoveryBench.cpp)
    target_link_libraries(vlk_discovery_bench PRIVATE vlkbase vlk_testbed wx::base benchmark::benchmark)
    vlk_set_warnings(vlk_discovery_bench)
endif()
