# Game pads: CPU share of the control manager's 5 ms poll (no controller, two
# virtual controllers) and the delay from a virtual button press to the
# handler's call. A wx GUI application: run it under Xvfb. See docs/benchmarks.md.
add_executable(bench_gamepad_poll ${CMAKE_CURRENT_LIST_DIR}/gamepad/GamePadPollBench.cpp)
target_link_libraries(bench_gamepad_poll PRIVATE vlkgamepadui wx::gui)
vlk_set_warnings(bench_gamepad_poll)
