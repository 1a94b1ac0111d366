# Desktop integration: the udev rule, the serial permission notice, the
# translations, the display check, and the shipped desktop files. Every test
# here carries the label "desktop" (ctest -L desktop).
set(_vlk_desktop_tests ${CMAKE_CURRENT_LIST_DIR}/desktop)

# The rule file, parsed line by line.
add_executable(desktop_udev_rules_tests ${_vlk_desktop_tests}/UdevRulesTest.cpp)
target_link_libraries(desktop_udev_rules_tests PRIVATE vlk_test_console)
target_compile_definitions(desktop_udev_rules_tests PRIVATE
    VLK_UDEV_RULES_PATH="${PROJECT_SOURCE_DIR}/data/70-vellamox.rules")
vlk_set_warnings(desktop_udev_rules_tests)
gtest_discover_tests(desktop_udev_rules_tests PROPERTIES LABELS desktop TIMEOUT 60)

# Open failures and the notice, in children that drop root's privileges.
add_executable(desktop_permission_tests ${_vlk_desktop_tests}/SerialPermissionTest.cpp ${_vlk_desktop_tests}/Unprivileged.cpp)
target_link_libraries(desktop_permission_tests PRIVATE utility_link vlk_test_console)
vlk_set_warnings(desktop_permission_tests)
gtest_discover_tests(desktop_permission_tests PROPERTIES LABELS desktop TIMEOUT 60)

# The test catalogue lives in the build tree only.
set(_vlk_test_locale ${CMAKE_CURRENT_BINARY_DIR}/desktop-locale)
set(_vlk_test_catalogs)
vlk_compile_catalog(${PROJECT_SOURCE_DIR}/po/tests/de.po de ${_vlk_test_locale} _vlk_test_catalogs)
add_custom_target(desktop_test_catalogs DEPENDS ${_vlk_test_catalogs})

# In a real wx GUI application (Xvfb); the display check also starts the
# executable without a display.
add_executable(desktop_gui_tests
    ${_vlk_desktop_tests}/TranslationsTest.cpp
    ${_vlk_desktop_tests}/SerialAccessNoticeWindowTest.cpp
    ${_vlk_desktop_tests}/DisplayCheckTest.cpp
)
target_link_libraries(desktop_gui_tests PRIVATE utility_gui vlk_test_gui)
target_compile_definitions(desktop_gui_tests PRIVATE
    VLK_TEST_LOCALE_DIR="${_vlk_test_locale}"
    VLK_APP_LOCALE_DIR="${PROJECT_BINARY_DIR}/locale"
    VLK_UTILITY_PATH="$<TARGET_FILE:vellamox-utility>")
add_dependencies(desktop_gui_tests desktop_test_catalogs translations vellamox-utility)
vlk_set_warnings(desktop_gui_tests)
# Listed at test time, when the test run has a display.
gtest_discover_tests(desktop_gui_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS desktop TIMEOUT 120)

# The shipped files.
set(_vlk_check_desktop ${PROJECT_SOURCE_DIR}/scripts/check-desktop-files.sh)
add_test(NAME desktop_files_validate COMMAND ${_vlk_check_desktop} validate)
add_test(NAME desktop_files_consistent COMMAND ${_vlk_check_desktop} consistency ${PROJECT_VERSION})
add_test(NAME desktop_install_layout COMMAND ${_vlk_check_desktop} install-layout ${PROJECT_BINARY_DIR})
set_tests_properties(desktop_files_validate desktop_files_consistent desktop_install_layout
    PROPERTIES LABELS desktop TIMEOUT 120)

# The same on a umockdev USB bus, through the connection's own poll.
add_executable(desktop_permission_flow_tests ${_vlk_desktop_tests}/PermissionFlowTest.cpp ${_vlk_desktop_tests}/Unprivileged.cpp)
target_link_libraries(desktop_permission_flow_tests PRIVATE utility_link vlk_testbed vlk_test_console)
vlk_set_warnings(desktop_permission_flow_tests)
set_target_properties(desktop_permission_flow_tests PROPERTIES CROSSCOMPILING_EMULATOR ${UMOCKDEV_WRAPPER})
gtest_discover_tests(desktop_permission_flow_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS desktop TIMEOUT 60)
