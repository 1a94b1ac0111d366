# Game controllers on SDL's own virtual controllers. kit_gamepad_tests: pads,
# actions and configurations (wxBase only, no display); kit_gamepad_gui_tests:
# the control manager and the preferences page in a real wx GUI application
# (under Xvfb).
set(_vlk_gamepad ${CMAKE_CURRENT_LIST_DIR}/gamepad)

# A German locale of our own (LOCPATH), so that the change-of-language case
# runs whatever locales the machine has generated.
find_program(VLK_LOCALEDEF localedef REQUIRED)
set(_vlk_locales ${CMAKE_CURRENT_BINARY_DIR}/locales)
add_custom_command(OUTPUT ${_vlk_locales}/de_DE.UTF-8/LC_NUMERIC
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_vlk_locales}
    COMMAND ${VLK_LOCALEDEF} -c -i de_DE -f UTF-8 ${_vlk_locales}/de_DE.UTF-8
    COMMENT "Generating the de_DE.UTF-8 locale for the game-pad tests"
    VERBATIM)
add_custom_target(kit_gamepad_locales DEPENDS ${_vlk_locales}/de_DE.UTF-8/LC_NUMERIC)

add_executable(kit_gamepad_tests
    ${_vlk_gamepad}/VirtualPad.cpp
    ${_vlk_gamepad}/GamePadModelTest.cpp)
target_include_directories(kit_gamepad_tests PRIVATE ${_vlk_gamepad})
target_link_libraries(kit_gamepad_tests PRIVATE vlkgamepad vlk_test_console wx::base)
add_dependencies(kit_gamepad_tests kit_gamepad_locales)
vlk_set_warnings(kit_gamepad_tests)
gtest_discover_tests(kit_gamepad_tests DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS kit ENVIRONMENT "LOCPATH=${_vlk_locales};SDL_VIDEODRIVER=dummy")

add_executable(kit_gamepad_gui_tests
    ${_vlk_gamepad}/VirtualPad.cpp
    ${_vlk_gamepad}/ControlManagerTest.cpp
    ${_vlk_gamepad}/PreferencesTest.cpp)
target_include_directories(kit_gamepad_gui_tests PRIVATE ${_vlk_gamepad})
target_link_libraries(kit_gamepad_gui_tests PRIVATE vlkgamepadui vlk_test_gui wx::gui)
vlk_set_warnings(kit_gamepad_gui_tests)
gtest_discover_tests(kit_gamepad_gui_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS kit_gui TIMEOUT 120 ENVIRONMENT "SDL_VIDEODRIVER=dummy")
