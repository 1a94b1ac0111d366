# The device link: the reader's line split with the line interpreter, and the
# version text parser that the update's check relies on. wxBase only.
set(_vlk_link_src ${PROJECT_SOURCE_DIR}/src)
set(_vlk_link_kit_src ${PROJECT_SOURCE_DIR}/VellamoxKitWx/src)

function(_vlk_link_fuzzer name source corpus)
    add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/link/${source} ${ARGN})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/link ${_vlk_link_src} ${_vlk_link_kit_src})
    target_compile_options(${name} PRIVATE ${VLK_FUZZ_FLAGS})
    target_link_options(${name} PRIVATE ${VLK_FUZZ_FLAGS})
    target_link_libraries(${name} PRIVATE wx::base)
    # Every seed once: a quick check that the target still holds on its corpus.
    add_test(NAME ${name}_seeds COMMAND ${name} -runs=0 ${CMAKE_CURRENT_LIST_DIR}/link/corpus/${corpus})
    set_tests_properties(${name}_seeds PROPERTIES LABELS fuzz)
endfunction()

_vlk_link_fuzzer(fuzz_device_lines DeviceLinesFuzz.cpp lines
    ${_vlk_link_src}/LineQueue.cpp ${_vlk_link_src}/LineInterpreter.cpp)
_vlk_link_fuzzer(fuzz_system_version SystemVersionFuzz.cpp system_version
    ${_vlk_link_kit_src}/SystemVersion.cpp)
