# The online clients (telemetry and announcements) against real HTTP(S) servers
# on 127.0.0.1 (cpp-httplib); wxBase only, no display.
set(_vlk_online ${CMAKE_CURRENT_LIST_DIR}/online)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_library(vlk_test_loopback STATIC ${_vlk_online}/LoopbackServer.cpp)
target_include_directories(vlk_test_loopback PUBLIC ${_vlk_online})
target_link_libraries(vlk_test_loopback PUBLIC PkgConfig::HTTPLIB)
vlk_set_warnings(vlk_test_loopback)

add_executable(kit_online_tests
    ${_vlk_online}/AnalyticsTest.cpp
    ${_vlk_online}/NewslingTest.cpp
    ${_vlk_online}/OnlineTransferTest.cpp)
target_link_libraries(kit_online_tests PRIVATE vlkonline vlk_test_loopback vlk_test_console wx::base)
vlk_set_warnings(kit_online_tests)
gtest_discover_tests(kit_online_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS kit)

# The announcement window: a real wx GUI application with WebKitGTK (Xvfb).
add_executable(kit_online_gui_tests ${_vlk_online}/NewslingFrameTest.cpp)
target_link_libraries(kit_online_gui_tests PRIVATE vlkonlinegui vlk_test_loopback vlk_test_gui wx::webview wx::gui)
vlk_set_warnings(kit_online_gui_tests)
gtest_discover_tests(kit_online_gui_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS kit_gui)

# The gallery's online page end to end: the gallery program against loopback
# servers (needs the display the GUI tests get).
if(TARGET vellamox-kit-gallery)
    add_executable(gallery_online_tests ${_vlk_online}/GalleryOnlineTest.cpp)
    target_link_libraries(gallery_online_tests PRIVATE vlk_test_loopback vlk_test_console wx::base)
    target_compile_definitions(gallery_online_tests PRIVATE GALLERY_BINARY="$<TARGET_FILE:vellamox-kit-gallery>")
    add_dependencies(gallery_online_tests vellamox-kit-gallery)
    vlk_set_warnings(gallery_online_tests)
    gtest_discover_tests(gallery_online_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS gallery)
endif()

# The gallery's Announcements page in-process, in a gallery window whose page
# list the test supplies.
if(TARGET vellamox-kit-gallery)
    set(_vlk_gallery ${PROJECT_SOURCE_DIR}/examples/gallery)
    add_executable(gallery_online_page_tests ${_vlk_online}/GalleryOnlinePageTest.cpp
        ${_vlk_gallery}/OnlinePage.cpp ${_vlk_gallery}/GalleryFrame.cpp ${_vlk_gallery}/GalleryLogPane.cpp)
    target_include_directories(gallery_online_page_tests PRIVATE ${_vlk_gallery})
    target_link_libraries(gallery_online_page_tests PRIVATE VLK::online VLK::face vlk_test_loopback vlk_test_gui wx::gui)
    vlk_set_warnings(gallery_online_page_tests)
    gtest_discover_tests(gallery_online_page_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS gallery)
endif()
