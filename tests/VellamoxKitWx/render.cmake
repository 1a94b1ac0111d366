# The frame renderer: expansion and pacing need wxBase only; the OpenGL renderer
# runs in a real wx GUI application on Mesa's software rasteriser (llvmpipe),
# under Xvfb when there is no display.
set(_vlk_render ${CMAKE_CURRENT_LIST_DIR}/render)

add_executable(kit_render_tests
    ${_vlk_render}/FrameExpandTest.cpp
    ${_vlk_render}/RenderThreadTest.cpp)
target_link_libraries(kit_render_tests PRIVATE vlkbase vlk_test_console wx::base)
vlk_set_warnings(kit_render_tests)
gtest_discover_tests(kit_render_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS kit TIMEOUT 60)

add_executable(kit_gl_renderer_tests ${CMAKE_CURRENT_LIST_DIR}/linux/VXMetalRendererTest.cpp)
target_include_directories(kit_gl_renderer_tests PRIVATE ${PROJECT_SOURCE_DIR}/VellamoxKitWx/src/linux)
target_link_libraries(kit_gl_renderer_tests PRIVATE vlkrender vlk_test_gui wx::gui wx::gl PkgConfig::EPOXY)
vlk_set_warnings(kit_gl_renderer_tests)
gtest_discover_tests(kit_gl_renderer_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS kit_gui TIMEOUT 120
    ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1;GALLIUM_DRIVER=llvmpipe")
