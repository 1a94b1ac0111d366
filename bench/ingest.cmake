# Line ingest of the device link (reader thread and interpreter) against a plain
# read loop on the same pseudo-terminal. A program, not a Google Benchmark: one
# run moves tens of megabytes. See docs/bench-link.md.
add_executable(bench_link_ingest ${CMAKE_CURRENT_LIST_DIR}/link/IngestBench.cpp)
target_link_libraries(bench_link_ingest PRIVATE utility_link wx::base)
vlk_set_warnings(bench_link_ingest)
