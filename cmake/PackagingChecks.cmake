# Read by cpack before it installs anything (CPACK_PROJECT_CONFIG_FILE): a
# package is made only from a build whose files are right for it, else cpack
# stops and says how to configure a package build. The CPACK_VLK_* values are
# this build's configuration, written by cmake/Packaging.cmake.
set(_vlk_wrong)
if(CPACK_VLK_TEST_SEAMS)
    list(APPEND _vlk_wrong
        "the kit's libraries hold the test seams (the build has tests or benchmarks): -DVLK_BUILD_TESTS=OFF -DVLK_BUILD_BENCH=OFF")
endif()
if(NOT CPACK_VLK_SHARED_LIBS)
    list(APPEND _vlk_wrong
        "the kit is built as static libraries, which leaves its runtime package empty: -DBUILD_SHARED_LIBS=ON")
endif()
if(CPACK_VLK_SANITIZE)
    list(APPEND _vlk_wrong
        "the programs and libraries are built with the ${CPACK_VLK_SANITIZE} sanitizer: -DVLK_SANITIZE=")
endif()
if(CPACK_VLK_FUZZ)
    list(APPEND _vlk_wrong "the build has the fuzz instrumentation: -DVLK_FUZZ=OFF")
endif()
# With the prefix /usr, GNUInstallDirs picks the multiarch library folder by
# itself; with another prefix it does not, and the Utility would look for its
# catalogues there first.
if(NOT CPACK_VLK_INSTALL_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
    list(APPEND _vlk_wrong
        "the build is configured for the prefix ${CPACK_VLK_INSTALL_PREFIX} (compiled into the Utility, and the library folder ${CPACK_VLK_LIBDIR} follows from it), the packages install under ${CPACK_PACKAGING_INSTALL_PREFIX}: -DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX}")
elseif(NOT CPACK_VLK_LIBDIR STREQUAL CPACK_VLK_PACKAGE_LIBDIR)
    list(APPEND _vlk_wrong
        "the libraries, CMake package and pkg-config files would go to ${CPACK_VLK_LIBDIR}, not to the multiarch folder ${CPACK_VLK_PACKAGE_LIBDIR}: leave CMAKE_INSTALL_LIBDIR unset")
endif()
if(_vlk_wrong)
    list(JOIN _vlk_wrong "\n  - " _vlk_reasons)
    message(FATAL_ERROR
        "This build cannot make the Debian packages:\n  - ${_vlk_reasons}\n"
        "Configure a package build in a folder of its own, for example\n"
        "  cmake -S <source> -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "
        "-DCMAKE_INSTALL_PREFIX=/usr -DVLK_BUILD_TESTS=OFF -DVLK_BUILD_BENCH=OFF -DVLK_BUILD_TOOLS=OFF\n"
        "(as scripts/package-smoke.sh does), build it, and run cpack there.")
endif()
