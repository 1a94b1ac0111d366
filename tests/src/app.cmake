# The application shell and main window, in a real wx GUI application (Xvfb),
# and the real executable started as a separate process.

add_library(vlk_app_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/app/AppTestSupport.cpp)
target_include_directories(vlk_app_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/app)
target_link_libraries(vlk_app_test_support PUBLIC utility_gui vlk_test_support_gui GTest::gtest)
vlk_set_warnings(vlk_app_test_support)

add_executable(app_window_tests
    ${CMAKE_CURRENT_LIST_DIR}/app/MainWindowTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/FirmwareUpdateTest.cpp
)
# GTK itself: whether the window manager is told that the window is resizable.
target_link_libraries(app_window_tests PRIVATE vlk_app_test_support vlk_test_gui PkgConfig::GTK3)
vlk_set_warnings(app_window_tests)
# Listed when ctest runs (under Xvfb): the list needs a display too.
gtest_discover_tests(app_window_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS app TIMEOUT 120)

# Starts build/src/vellamox-utility, drives it with xdotool and watches its
# exit status and standard output. Runs under umockdev-wrapper.
add_executable(app_process_tests ${CMAKE_CURRENT_LIST_DIR}/app/ProcessTest.cpp)
target_link_libraries(app_process_tests PRIVATE vlk_test_console vlk_testbed)
# The device case puts a Vellamox on a fake USB bus that the child inherits.
set_target_properties(app_process_tests PROPERTIES CROSSCOMPILING_EMULATOR ${UMOCKDEV_WRAPPER})
target_compile_definitions(app_process_tests PRIVATE VLK_UTILITY_PATH="$<TARGET_FILE:vellamox-utility>")
add_dependencies(app_process_tests vellamox-utility)
vlk_set_warnings(app_process_tests)
gtest_discover_tests(app_process_tests PROPERTIES LABELS app TIMEOUT 120)

# The window with a Vellamox on a fake USB bus (umockdev): runs under
# umockdev-wrapper, in a real wx GUI application.
add_executable(app_device_tests ${CMAKE_CURRENT_LIST_DIR}/app/DeviceWindowTest.cpp)
target_link_libraries(app_device_tests PRIVATE vlk_app_test_support vlk_test_gui vlk_testbed PkgConfig::GTK3)
target_include_directories(app_device_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/link)
vlk_set_warnings(app_device_tests)
set_target_properties(app_device_tests PROPERTIES CROSSCOMPILING_EMULATOR ${UMOCKDEV_WRAPPER})
gtest_discover_tests(app_device_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS app TIMEOUT 120)
