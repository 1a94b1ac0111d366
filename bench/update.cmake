# Wall time of a whole firmware update against the device simulator, split into
# the device's delays and the tool's share, and the copy speed. A program, not a
# Google Benchmark: one update takes half a minute. Root, a display and
# umockdev-wrapper; see docs/bench-update.md.
if(TARGET vellamox_sim AND TARGET vlk_test_support_gui)
    add_executable(vlk_update_bench ${CMAKE_CURRENT_LIST_DIR}/UpdateBench.cpp)
    target_link_libraries(vlk_update_bench PRIVATE utility_gui vellamox_sim vlk_test_support_gui)
    add_dependencies(vlk_update_bench vellamox)
    vlk_set_warnings(vlk_update_bench)
endif()
