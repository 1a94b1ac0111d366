# Shared test support: event pumping and log capture, plus two GoogleTest mains.
# vlk_test_console: tests that need wxBase only; vlk_test_gui: a real wx GUI
# application (under Xvfb when there is no display).
# The helpers are built twice: the event loop they drive is a console loop
# under wxBase and a GTK loop under the GUI library.
add_library(vlk_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/WxTestSupport.cpp)
target_include_directories(vlk_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vlk_test_support PUBLIC wx::base GTest::gtest)
add_library(vlk_test_support_gui STATIC ${CMAKE_CURRENT_LIST_DIR}/WxTestSupport.cpp)
target_include_directories(vlk_test_support_gui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vlk_test_support_gui PUBLIC wx::gui GTest::gtest)

add_library(vlk_test_console STATIC ${CMAKE_CURRENT_LIST_DIR}/ConsoleTestMain.cpp)
target_link_libraries(vlk_test_console PUBLIC vlk_test_support wx::base GTest::gtest GTest::gmock)

# The GUI main also brings the screen helpers: theme switching and reading back
# what reached the X server.
add_library(vlk_test_gui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/GuiTestMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScreenTestSupport.cpp)
target_link_libraries(vlk_test_gui PUBLIC vlk_test_support_gui wx::gui GTest::gtest GTest::gmock PRIVATE PkgConfig::GTK3)
