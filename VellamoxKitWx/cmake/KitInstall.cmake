# Installs the kit as Debian's libraries are installed: the shared libraries
# (CPack component kit_runtime), and for building against them (kit_dev) the
# public headers under include/VellamoxKitWx/, the .so links, the CMake package
# (find_package(VellamoxKitWx 1.0 REQUIRED COMPONENTS face render gamepad)) and
# one pkg-config file per library.

set(VLK_KIT_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VellamoxKitWx)
set(VLK_KIT_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS ${VLK_KIT_LIBRARIES} EXPORT VellamoxKitWxTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kit_runtime NAMELINK_COMPONENT kit_dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kit_dev)
get_property(_vlk_public_headers GLOBAL PROPERTY VLK_KIT_PUBLIC_HEADERS)
install(FILES ${_vlk_public_headers}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/VellamoxKitWx COMPONENT kit_dev)

install(EXPORT VellamoxKitWxTargets NAMESPACE VLK::
    DESTINATION ${VLK_KIT_CMAKE_INSTALL_DIR} COMPONENT kit_dev)
set(VLK_KIT_SHARED ${BUILD_SHARED_LIBS})
configure_package_config_file(${VLK_KIT_CMAKE_DIR}/VellamoxKitWxConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/VellamoxKitWxConfig.cmake
    INSTALL_DESTINATION ${VLK_KIT_CMAKE_INSTALL_DIR})
# A program built against 1.x runs with any later 1.y: same SOVERSION.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VellamoxKitWxConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/VellamoxKitWxConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/VellamoxKitWxConfigVersion.cmake
    ${VLK_KIT_CMAKE_DIR}/KitWxTargets.cmake
    DESTINATION ${VLK_KIT_CMAKE_INSTALL_DIR} COMPONENT kit_dev)

# pkg-config. wxWidgets has no .pc file on Debian: its flags are written out
# as wx-config gave them to this build (GUI configuration, see KitWxTargets.cmake).
function(_vlk_wx_flags target cflags_var libs_var)
    get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(definitions ${target} INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
    get_target_property(libraries ${target} INTERFACE_LINK_LIBRARIES)
    set(cflags)
    foreach(dir ${includes})
        list(APPEND cflags "-I${dir}")
    endforeach()
    foreach(definition ${definitions})
        list(APPEND cflags "-D${definition}")
    endforeach()
    list(APPEND cflags ${options})
    list(REMOVE_DUPLICATES cflags)
    list(REMOVE_ITEM libraries "")
    list(REMOVE_DUPLICATES libraries)
    list(JOIN cflags " " cflags)
    list(JOIN libraries " " libraries)
    set(${cflags_var} "${cflags}" PARENT_SCOPE)
    set(${libs_var} "${libraries}" PARENT_SCOPE)
endfunction()

# The files name their folders relative to where they are found
# (${pcfiledir}), not by the prefix this build was configured with: CPack
# installs under /usr, `cmake --install --prefix` wherever it is told, and the
# files are right in each. Only a folder given as an absolute path stays as given.
function(_vlk_pc_dir dir var)
    if(IS_ABSOLUTE "${dir}")
        set(${var} "${dir}" PARENT_SCOPE)
    else()
        set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
    endif()
endfunction()
if(IS_ABSOLUTE "${VLK_KIT_PKGCONFIG_INSTALL_DIR}")
    set(VLK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH _vlk_pc_up "/prefix/${VLK_KIT_PKGCONFIG_INSTALL_DIR}" "/prefix")
    string(REGEX REPLACE "/$" "" _vlk_pc_up "${_vlk_pc_up}")
    set(VLK_PC_PREFIX "\${pcfiledir}/${_vlk_pc_up}")
endif()
_vlk_pc_dir("${CMAKE_INSTALL_LIBDIR}" VLK_PC_LIBDIR)
_vlk_pc_dir("${CMAKE_INSTALL_INCLUDEDIR}" VLK_PC_INCLUDEDIR)

# name  wx(base|core)  Requires  Requires.private  description
function(_vlk_pkgconfig name wx requires requires_private description)
    string(REPLACE "_" "-" VLK_PC_LIBRARY "vellamoxkitwx-${name}")
    _vlk_wx_flags(VLK::wx_${wx} VLK_PC_WX_CFLAGS VLK_PC_WX_LIBS)
    set(VLK_PC_REQUIRES "${requires}")
    set(VLK_PC_REQUIRES_PRIVATE "${requires_private}")
    set(VLK_PC_DESCRIPTION "${description}")
    string(TOUPPER "VLK_${name}" base_name)
    set(VLK_PC_STATIC_CFLAGS)
    if(NOT BUILD_SHARED_LIBS)
        set(VLK_PC_STATIC_CFLAGS " -D${base_name}_STATIC_DEFINE")
    endif()
    configure_file(${VLK_KIT_CMAKE_DIR}/vellamoxkitwx.pc.in
        ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${VLK_PC_LIBRARY}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${VLK_PC_LIBRARY}.pc
        DESTINATION ${VLK_KIT_PKGCONFIG_INSTALL_DIR} COMPONENT kit_dev)
endfunction()

_vlk_pkgconfig(core_base base "" ""
    "Vellamox kit: version strings, memory buffer (no GUI)")
_vlk_pkgconfig(core core "vellamoxkitwx-core-base" "gtk+-3.0 gio-2.0"
    "Vellamox kit: colour helpers, device palette, status box, window helpers")
_vlk_pkgconfig(link base "" "libudev gio-2.0"
    "Vellamox kit: USB discovery, serial port, device disk, device events (no GUI)")
_vlk_pkgconfig(face core "vellamoxkitwx-core" ""
    "Vellamox kit: the device face with its screen, buttons, slider and crank")
_vlk_pkgconfig(render_base base "" ""
    "Vellamox kit: frame expansion and render pacing thread (no GUI)")
_vlk_pkgconfig(render core "vellamoxkitwx-render-base vellamoxkitwx-face" "epoxy"
    "Vellamox kit: the OpenGL frame renderer")
_vlk_pkgconfig(gamepad_base base "sdl2" ""
    "Vellamox kit: game pads, their actions and configurations (no GUI)")
_vlk_pkgconfig(gamepad core "vellamoxkitwx-gamepad-base vellamoxkitwx-core" ""
    "Vellamox kit: game-pad control manager and preferences page")
_vlk_pkgconfig(online_base base "vellamoxkitwx-core-base libcurl jsoncpp" "libcrypto"
    "Vellamox kit: usage telemetry and announcement clients (no GUI)")
_vlk_pkgconfig(online core "vellamoxkitwx-online-base vellamoxkitwx-core" "webkit2gtk-4.0"
    "Vellamox kit: the announcement window (WebKitGTK)")
