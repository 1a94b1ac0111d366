# Desktop integration (udev rule, desktop entry, icons, AppStream metainfo) and
# the Debian package built by CPack.

set(VLK_APP_ID net.corvel.VellamoxUtility)
set(_vlk_data ${PROJECT_SOURCE_DIR}/data)

# The udev rule goes where packages put theirs: <prefix>/lib/udev/rules.d, not
# the multiarch library folder.
install(FILES ${_vlk_data}/70-vellamox.rules DESTINATION lib/udev/rules.d)
install(FILES ${_vlk_data}/${VLK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_vlk_data}/${VLK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Icons: the hand-drawn SVG, and PNGs rendered from it for the sizes desktops
# look up first.
find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
    message(FATAL_ERROR "rsvg-convert not found: it renders the application icon "
                        "(Debian package librsvg2-bin; scripts/install-deps.sh installs it)")
endif()
set(_vlk_icon_svg ${_vlk_data}/icons/${VLK_APP_ID}.svg)
set(VLK_ICON_SIZES 16 32 48 64 128 256)
set(_vlk_icon_pngs)
foreach(_size ${VLK_ICON_SIZES})
    set(_dir ${PROJECT_BINARY_DIR}/icons/hicolor/${_size}x${_size}/apps)
    set(_png ${_dir}/${VLK_APP_ID}.png)
    add_custom_command(OUTPUT ${_png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
        COMMAND ${RSVG_CONVERT} --width=${_size} --height=${_size} --keep-aspect-ratio
                --output=${_png} ${_vlk_icon_svg}
        DEPENDS ${_vlk_icon_svg}
        COMMENT "Rendering the ${_size}x${_size} application icon"
        VERBATIM)
    list(APPEND _vlk_icon_pngs ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
endforeach()
add_custom_target(app_icons ALL DEPENDS ${_vlk_icon_pngs})
install(FILES ${_vlk_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The Debian package. Its dependencies come from dpkg-shlibdeps over what the
# installed binary links: the test-only libraries (umockdev, GoogleTest) are
# never linked into it and so never become dependencies.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellamox-utility)
set(CPACK_PACKAGE_VENDOR Corvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware update and reset tool for the Vellamox handheld")
# Lines of the long description are kept under 80 columns, as Debian asks.
set(CPACK_PACKAGE_DESCRIPTION
    "Vellamox Utility shows whether a Vellamox handheld is connected over USB,\n\
installs new system firmware on it from an OS file and erases it back to its\n\
factory state. The package includes a udev rule that gives the user at the\n\
seat access to the device and keeps ModemManager away from its serial port.\n\
The command line program vellamox does the same for scripts and repair\n\
benches. It also brings vellamox-kit-gallery, which shows the kit's device\n\
face and can mirror a connected Vellamox's crank and buttons.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER Corvel)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The eject of the device's disk goes through UDisks2 on the system bus.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS udisks2)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_vlk_data}/deb/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian packages live under /usr whatever the build's own install prefix; the
# Utility finds its catalogues relative to its binary as well.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
