# Start-up cost of the Utility against a bare wxGTK window with the same two
# buttons: time until the window is mapped, and resident memory once idle.
# Run: bench/launch/run.sh (needs an X display; starts Xvfb when none is set).
add_executable(bench_bare_window ${CMAKE_CURRENT_LIST_DIR}/launch/BareWindow.cpp)
target_link_libraries(bench_bare_window PRIVATE wx::gui)
vlk_set_warnings(bench_bare_window)

find_package(X11 REQUIRED)
add_executable(bench_launch_watch ${CMAKE_CURRENT_LIST_DIR}/launch/LaunchWatch.cpp)
target_link_libraries(bench_launch_watch PRIVATE X11::X11)
vlk_set_warnings(bench_launch_watch)
