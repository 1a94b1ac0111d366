# Desktop integration (udev rule, desktop entry, icons, AppStream metainfo) and
# the Debian package built by CPack.

set(VLK_APP_ID net.corvel.VellamoxUtility)
set(_vlk_data ${PROJECT_SOURCE_DIR}/data)

# The udev rule goes where packages put theirs: <prefix>/lib/udev/rules.d, not
# the multiarch library folder.
install(FILES ${_vlk_data}/70-vellamox.rules DESTINATION lib/udev/rules.d)
install(FILES ${_vlk_data}/vellamox-tmpfiles.conf DESTINATION lib/tmpfiles.d RENAME vellamox.conf)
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

# The Debian packages, built from one build by CPack, one per install
# component (see the top CMakeLists.txt):
#   vellamox-utility      utility       the window, `vellamox`, udev rule, desktop files, catalogues
#   libvellamoxkitwx1     kit_runtime   the kit's shared libraries
#   libvellamoxkitwx-dev  kit_dev       headers, .so links, CMake package, pkg-config files, API reference
#   vellamox-kit-gallery  gallery       the kit gallery and its controller mappings
# Their dependencies on other packages come from dpkg-shlibdeps over what the
# installed binaries link: the test-only libraries (umockdev, GoogleTest) are
# never linked into them and so never become dependencies. Each package says
# who made it and under what terms in /usr/share/doc/<package>/copyright.
# One version for all four packages; the kit's libraries carry the kit's own
# (VellamoxKitWx/CMakeLists.txt), which is the same today.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Debian needs a mail address beside the maker's name; this one is the
# maker's domain from the application id (net.corvel).
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corvel <vellamox@corvel.net>")
set(_vlk_packages
    utility vellamox-utility
    kit_runtime libvellamoxkitwx${VLK_KIT_VERSION_MAJOR}
    kit_dev libvellamoxkitwx-dev
    gallery vellamox-kit-gallery)
while(_vlk_packages)
    list(POP_FRONT _vlk_packages _component _package)
    string(TOUPPER ${_component} _COMPONENT)
    set(CPACK_DEBIAN_${_COMPONENT}_PACKAGE_NAME ${_package})
    set(CPACK_DEBIAN_${_COMPONENT}_FILE_NAME DEB-DEFAULT)
    install(FILES ${_vlk_data}/deb/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package}
        COMPONENT ${_component})
    # The package's changelog, compressed as Debian wants it (gzip -9n: no
    # name, no time stamp).
    set(VLK_DEB_PACKAGE ${_package})
    set(_changelog ${PROJECT_BINARY_DIR}/deb/${_package}/changelog)
    configure_file(${_vlk_data}/deb/changelog.in ${_changelog} @ONLY)
    execute_process(COMMAND gzip -9nf ${_changelog} COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${_changelog}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package}
        COMPONENT ${_component})
endwhile()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL utility kit_runtime kit_dev gallery)
set(CPACK_PACKAGE_NAME vellamox-utility)
set(CPACK_PACKAGE_VENDOR Corvel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian packages live under /usr whatever the build's own install prefix; the
# Utility finds its catalogues relative to its binary as well.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# What decides whether this build's files are right for a package; cpack
# refuses a build that is not fit for one (cmake/PackagingChecks.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackagingChecks.cmake)
set(CPACK_VLK_TEST_SEAMS ${VLK_KIT_TEST_SEAMS})
set(CPACK_VLK_SHARED_LIBS ${BUILD_SHARED_LIBS})
set(CPACK_VLK_SANITIZE "${VLK_SANITIZE}")
set(CPACK_VLK_FUZZ ${VLK_FUZZ})
set(CPACK_VLK_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_VLK_LIBDIR ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(CPACK_VLK_PACKAGE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
    set(CPACK_VLK_PACKAGE_LIBDIR lib)
endif()
# Each package that needs another of the four depends on its exact version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_UTILITY_DEPENDS kit_runtime)
set(CPACK_COMPONENT_GALLERY_DEPENDS kit_runtime)
set(CPACK_COMPONENT_KIT_DEV_DEPENDS kit_runtime)
# dpkg-shlibdeps finds the kit's libraries in the build tree; the dependency
# on their package is the component dependency above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/VellamoxKitWx)

# Lines of the long descriptions are kept under 80 columns, as Debian asks.
set(CPACK_DEBIAN_UTILITY_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_UTILITY_DESCRIPTION
    "Firmware update and reset tool for the Vellamox handheld\n\
Vellamox Utility shows whether a Vellamox handheld is connected over USB,\n\
installs new system firmware on it from an OS file and erases it back to its\n\
factory state. The package includes a udev rule that gives the user at the\n\
seat access to the device and keeps ModemManager away from its serial port.\n\
The command line program vellamox does the same for scripts and repair\n\
benches.")
# The eject of the device's disk goes through UDisks2 on the system bus.
set(CPACK_DEBIAN_UTILITY_PACKAGE_RECOMMENDS udisks2)
set(CPACK_DEBIAN_UTILITY_PACKAGE_CONTROL_EXTRA ${_vlk_data}/deb/postinst)

set(CPACK_DEBIAN_KIT_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_KIT_RUNTIME_DESCRIPTION
    "Vellamox component kit for wxWidgets (shared libraries)\n\
VellamoxKitWx is the component kit of the Vellamox desktop tools: version\n\
strings, colour helpers and a status box, the device's USB serial port and\n\
disk, the device face with its screen, buttons, slider and crank, an OpenGL\n\
frame renderer, game controller mapping on SDL2, and usage telemetry and\n\
announcement clients.\n\
.\n\
This package holds the shared libraries.")
# The shlibs file of a library package (only the runtime package has shared
# libraries), and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_KIT_RUNTIME_PACKAGE_CONTROL_EXTRA ${_vlk_data}/deb/lib/triggers)

set(CPACK_DEBIAN_KIT_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_KIT_DEV_DESCRIPTION
    "Vellamox component kit for wxWidgets (development files)\n\
VellamoxKitWx is the component kit of the Vellamox desktop tools: version\n\
strings, colour helpers and a status box, the device's USB serial port and\n\
disk, the device face with its screen, buttons, slider and crank, an OpenGL\n\
frame renderer, game controller mapping on SDL2, and usage telemetry and\n\
announcement clients.\n\
.\n\
This package holds the headers, the CMake package, the pkg-config files and\n\
the API reference.")
# What the kit's headers include, and what pkg-config reads for its flags
# (pkg-config also reads the private requirements for --cflags).
set(CPACK_DEBIAN_KIT_DEV_PACKAGE_DEPENDS
    "libwxgtk3.2-dev, libsdl2-dev, libcurl4-openssl-dev | libcurl-dev, libjsoncpp-dev, \
libgtk-3-dev, libglib2.0-dev, libudev-dev, libepoxy-dev, libssl-dev, libwebkit2gtk-4.0-dev, pkg-config")

set(CPACK_DEBIAN_GALLERY_PACKAGE_SECTION x11)
set(CPACK_COMPONENT_GALLERY_DESCRIPTION
    "Gallery of the Vellamox component kit\n\
vellamox-kit-gallery shows the Vellamox kit's device face, its frame renderer,\n\
game controller mapping and announcement window at work, and can mirror a\n\
connected Vellamox's crank and buttons.")
include(CPack)
