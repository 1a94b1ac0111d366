# The kit installed into a private prefix from this build (its pkg-config files
# relocated, no test seam in its headers), and cpack refusing this build.
add_test(NAME kit_install_prefix
    COMMAND ${PROJECT_SOURCE_DIR}/tests/scripts/kit-install-test.sh ${PROJECT_BINARY_DIR}
            $<TARGET_FILE_DIR:vlk_core_base>)
set_tests_properties(kit_install_prefix PROPERTIES LABELS scripts TIMEOUT 120)
