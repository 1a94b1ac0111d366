# CPU used by a connected, silent device link over a few seconds, on a umockdev
# testbed; runs under umockdev-wrapper. See docs/bench-link.md.
if(TARGET vlk_testbed)
    add_executable(bench_link_idle_cpu ${CMAKE_CURRENT_LIST_DIR}/link/IdleCpuBench.cpp)
    target_link_libraries(bench_link_idle_cpu PRIVATE utility_link vlk_testbed wx::base)
    vlk_set_warnings(bench_link_idle_cpu)
endif()
