# The command line under load: the soak (one simulated device updated many
# times in a row through `vellamox update`) and the wall time of
# `vellamox update --all` over 1, 2 and 4 simulated devices. Programs, not
# Google Benchmarks; root and umockdev-wrapper. See docs/reliability.md and
# docs/benchmarks.md.
if(TARGET vellamox_sim AND TARGET vellamox)
    pkg_check_modules(CLI_BENCH_JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
    add_library(vlk_cli_bench_support STATIC ${CMAKE_CURRENT_LIST_DIR}/cli/ProcessWatch.cpp)
    target_include_directories(vlk_cli_bench_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/cli)
    vlk_set_warnings(vlk_cli_bench_support)

    add_executable(vlk_cli_soak ${CMAKE_CURRENT_LIST_DIR}/cli/UpdateSoak.cpp)
    target_link_libraries(vlk_cli_soak PRIVATE vlk_cli_bench_support vellamox_sim PkgConfig::CLI_BENCH_JSONCPP)
    target_compile_definitions(vlk_cli_soak PRIVATE VLK_CLI_PATH="$<TARGET_FILE:vellamox>")
    add_dependencies(vlk_cli_soak vellamox)
    vlk_set_warnings(vlk_cli_soak)
    # A short soak in the suite: three updates in a row, about 20 s.
    if(VLK_BUILD_TESTS)
        add_test(NAME cli_update_soak_short COMMAND ${UMOCKDEV_WRAPPER} $<TARGET_FILE:vlk_cli_soak> --runs 3)
        set_tests_properties(cli_update_soak_short PROPERTIES LABELS "cli;soak" TIMEOUT 180 SKIP_RETURN_CODE 77)
    endif()

    add_executable(vlk_cli_update_all_bench ${CMAKE_CURRENT_LIST_DIR}/cli/UpdateAllBench.cpp)
    target_link_libraries(vlk_cli_update_all_bench PRIVATE vlk_cli_bench_support vellamox_sim
                                                           PkgConfig::CLI_BENCH_JSONCPP)
    target_compile_definitions(vlk_cli_update_all_bench PRIVATE VLK_CLI_PATH="$<TARGET_FILE:vellamox>")
    add_dependencies(vlk_cli_update_all_bench vellamox)
    vlk_set_warnings(vlk_cli_update_all_bench)
endif()
