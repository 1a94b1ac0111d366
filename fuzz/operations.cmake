# The firmware update's operations: reading the "version" entry of an OS file
# from arbitrary bytes (the ZIP reader of wxBase), and the version text it gives
# as the update compares it. wxBase and OpenSSL (the files are opened through
# the copy engine, which computes digests).
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
set(_vlk_ops_src ${PROJECT_SOURCE_DIR}/src/operations)
set(_vlk_ops_kit_src ${PROJECT_SOURCE_DIR}/VellamoxKitWx/src)

# File names are the file system's bytes: the byte conversions come with it.
add_executable(fuzz_os_file_version ${CMAKE_CURRENT_LIST_DIR}/operations/OsFileVersionFuzz.cpp
    ${_vlk_ops_src}/FirmwareFile.cpp ${_vlk_ops_src}/CopyEngine.cpp ${PROJECT_SOURCE_DIR}/src/LineQueue.cpp
    ${_vlk_ops_kit_src}/SystemVersion.cpp)
target_include_directories(fuzz_os_file_version PRIVATE ${_vlk_ops_src} ${PROJECT_SOURCE_DIR}/src ${_vlk_ops_kit_src})
target_compile_options(fuzz_os_file_version PRIVATE ${VLK_FUZZ_FLAGS})
target_link_options(fuzz_os_file_version PRIVATE ${VLK_FUZZ_FLAGS})
target_link_libraries(fuzz_os_file_version PRIVATE wx::base OpenSSL::Crypto)
# Every seed once: a quick check that the target still holds on its corpus.
add_test(NAME fuzz_os_file_version_seeds
    COMMAND fuzz_os_file_version -runs=0 ${CMAKE_CURRENT_LIST_DIR}/operations/corpus/os_file_version)
set_tests_properties(fuzz_os_file_version_seeds PROPERTIES LABELS fuzz)
