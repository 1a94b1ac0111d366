# The kit foundation: version strings and the memory buffer (wxBase only), the
# colour helpers, the status box and the Linux window helpers (a real wx GUI
# application; run under Xvfb).
set(_vlk_foundation ${CMAKE_CURRENT_LIST_DIR}/foundation)

add_executable(kit_foundation_tests
    ${_vlk_foundation}/SystemVersionTest.cpp
    ${_vlk_foundation}/MemoryBufferTest.cpp)
target_link_libraries(kit_foundation_tests PRIVATE vlkbase vlk_test_console wx::base)
vlk_set_warnings(kit_foundation_tests)
gtest_discover_tests(kit_foundation_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS kit)

add_executable(kit_gui_tests
    ${_vlk_foundation}/ColorHelpersTest.cpp
    ${_vlk_foundation}/VXBoxTest.cpp
    ${_vlk_foundation}/WindowHelpersTest.cpp)
pkg_check_modules(KIT_TEST_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(kit_gui_tests PRIVATE vlkgui vlk_test_gui wx::gui PkgConfig::GTK3 PkgConfig::KIT_TEST_X11)
vlk_set_warnings(kit_gui_tests)
# Listing the tests starts the GUI application, so it waits for ctest (and its display).
gtest_discover_tests(kit_gui_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS kit_gui)

# Revealing files: a private D-Bus session bus with a stand-in file manager.
add_executable(kit_fake_filemanager ${_vlk_foundation}/FakeFileManager.cpp)
target_link_libraries(kit_fake_filemanager PRIVATE PkgConfig::GIO)
vlk_set_warnings(kit_fake_filemanager)

add_executable(kit_fileviewer_tests ${_vlk_foundation}/FileViewerTest.cpp)
target_link_libraries(kit_fileviewer_tests PRIVATE vlkgui vlk_test_gui wx::gui)
target_compile_definitions(kit_fileviewer_tests PRIVATE KIT_FAKE_FILEMANAGER="$<TARGET_FILE:kit_fake_filemanager>")
add_dependencies(kit_fileviewer_tests kit_fake_filemanager)
vlk_set_warnings(kit_fileviewer_tests)
gtest_discover_tests(kit_fileviewer_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS kit_gui)
