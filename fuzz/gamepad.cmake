# Game pads: the configuration text parser (stored settings, any bytes), on an
# SDL virtual controller. wxBase and SDL2 only.
pkg_check_modules(FUZZ_SDL2 REQUIRED IMPORTED_TARGET sdl2)
set(_vlk_kit_src ${PROJECT_SOURCE_DIR}/VellamoxKitWx/src)

add_executable(fuzz_gamepad_configuration
    ${CMAKE_CURRENT_LIST_DIR}/gamepad/GamePadConfigurationFuzz.cpp
    ${_vlk_kit_src}/vxgamepad.cpp
    ${_vlk_kit_src}/vxgamepadaction.cpp
    ${_vlk_kit_src}/vxgamepadconfiguration.cpp)
target_include_directories(fuzz_gamepad_configuration PRIVATE ${_vlk_kit_src})
target_compile_options(fuzz_gamepad_configuration PRIVATE ${VLK_FUZZ_FLAGS})
target_link_options(fuzz_gamepad_configuration PRIVATE ${VLK_FUZZ_FLAGS})
target_link_libraries(fuzz_gamepad_configuration PRIVATE wx::base PkgConfig::FUZZ_SDL2)
# Every seed once: a quick check that the target still holds on its corpus.
add_test(NAME fuzz_gamepad_configuration_seeds
    COMMAND fuzz_gamepad_configuration -runs=0 ${CMAKE_CURRENT_LIST_DIR}/gamepad/corpus/configuration)
set_tests_properties(fuzz_gamepad_configuration_seeds PROPERTIES LABELS fuzz ENVIRONMENT "SDL_VIDEODRIVER=dummy")
