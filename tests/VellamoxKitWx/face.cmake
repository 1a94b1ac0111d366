# The device face: panel, screen display, buttons, slider, crank and segmented
# control, in a real wx GUI application (run under Xvfb), driven with
# wxUIActionSimulator and read back from the X server.
set(_vlk_face ${CMAKE_CURRENT_LIST_DIR}/face)

add_executable(kit_face_tests
    ${_vlk_face}/FaceTestSupport.cpp
    ${_vlk_face}/DeviceButtonTest.cpp
    ${_vlk_face}/SliderCrankTest.cpp
    ${_vlk_face}/SegmentedControlTest.cpp
    ${_vlk_face}/DeviceInterfacePanelTest.cpp
    ${_vlk_face}/DevicePanelTest.cpp
)
target_include_directories(kit_face_tests PRIVATE ${_vlk_face})
target_link_libraries(kit_face_tests PRIVATE vlkgui vlk_test_gui wx::gui)
vlk_set_warnings(kit_face_tests)
gtest_discover_tests(kit_face_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS kit_gui TIMEOUT 120)
