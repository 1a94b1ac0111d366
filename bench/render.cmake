# The frame renderer: expansion against memcpy, render against clear-and-swap
# on the same canvas (llvmpipe under Xvfb), and the pacing thread's timing and
# CPU share. See docs/benchmarks.md.
add_executable(bench_frame_expand ${CMAKE_CURRENT_LIST_DIR}/render/ExpandBench.cpp)
target_link_libraries(bench_frame_expand PRIVATE vlkbase)
vlk_set_warnings(bench_frame_expand)

add_executable(bench_render_pacing ${CMAKE_CURRENT_LIST_DIR}/render/PacingBench.cpp)
target_link_libraries(bench_render_pacing PRIVATE vlkbase wx::base)
vlk_set_warnings(bench_render_pacing)

add_executable(bench_render_gl ${CMAKE_CURRENT_LIST_DIR}/render/RenderBench.cpp)
target_include_directories(bench_render_gl PRIVATE ${PROJECT_SOURCE_DIR}/VellamoxKitWx/src/linux)
target_link_libraries(bench_render_gl PRIVATE vlkrender wx::gui wx::gl PkgConfig::EPOXY)
vlk_set_warnings(bench_render_gl)
