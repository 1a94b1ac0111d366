# The online clients: how long LogEvent holds the main thread while the worker
# talks to a slow server, and the memory the announcement window's web view
# adds. Programs, not Google Benchmarks. See docs/benchmarks.md.
pkg_check_modules(BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_executable(bench_telemetry_stall ${CMAKE_CURRENT_LIST_DIR}/online/TelemetryStallBench.cpp)
target_link_libraries(bench_telemetry_stall PRIVATE vlkonline wx::base PkgConfig::BENCH_HTTPLIB)
vlk_set_warnings(bench_telemetry_stall)

add_executable(bench_webview_memory ${CMAKE_CURRENT_LIST_DIR}/online/WebViewMemoryBench.cpp)
target_link_libraries(bench_webview_memory PRIVATE vlkonlinegui wx::webview wx::gui PkgConfig::BENCH_HTTPLIB)
vlk_set_warnings(bench_webview_memory)
