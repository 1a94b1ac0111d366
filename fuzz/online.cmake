# The online clients: the announcement answer parser, the telemetry request
# builder and the services' address checks. Byte strings and JsonCpp only
# (OpenSSL for the digest).
pkg_check_modules(FUZZ_JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
set(_vlk_kit_src ${PROJECT_SOURCE_DIR}/VellamoxKitWx/src)

function(_vlk_online_fuzzer name source corpus)
    add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/online/${source} ${ARGN})
    target_include_directories(${name} PRIVATE ${_vlk_kit_src})
    target_compile_options(${name} PRIVATE ${VLK_FUZZ_FLAGS})
    target_link_options(${name} PRIVATE ${VLK_FUZZ_FLAGS})
    target_link_libraries(${name} PRIVATE PkgConfig::FUZZ_JSONCPP OpenSSL::Crypto)
    # Every seed once: a quick check that the target still holds on its corpus.
    add_test(NAME ${name}_seeds
        COMMAND ${name} -runs=0 ${CMAKE_CURRENT_LIST_DIR}/online/corpus/${corpus})
    set_tests_properties(${name}_seeds PROPERTIES LABELS fuzz)
endfunction()

_vlk_online_fuzzer(fuzz_newsling_reply NewslingReplyFuzz.cpp newsling_reply ${_vlk_kit_src}/NewslingReply.cpp)
_vlk_online_fuzzer(fuzz_telemetry_payload TelemetryPayloadFuzz.cpp telemetry_payload
    ${_vlk_kit_src}/AnalyticsPayload.cpp)
_vlk_online_fuzzer(fuzz_online_address OnlineAddressFuzz.cpp online_address ${_vlk_kit_src}/OnlineAddress.cpp)
