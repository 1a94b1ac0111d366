# wxWidgets as imported targets for the kit, in its build and in the projects
# that use it (the installed package config includes this file too).
#
# Every kit library is compiled in wx's GUI configuration (wxUSE_GUI is not set
# to 0): the same headers a GUI program sees. The libraries that need no GUI
# link wxBase alone (VLK::wx_base), and every shared kit library is linked with
# --no-undefined, so the linker proves that their code needs nothing from the
# GUI libraries. That makes them right for console programs too: the few inline
# parts of wx that differ between the two configurations (the event loop type,
# wxEventLoopGuarantor, wxApp) all reach into the GUI library when compiled
# for the GUI, so none of them can be in a library that links wxBase alone.
#
#   vlk_kit_wx_targets(base core gl webview)
# creates VLK::wx_base (GUI configuration, wxBase library), VLK::wx_core
# (wxGTK core and base), VLK::wx_gl (wxGLCanvas) and VLK::wx_webview
# (wxWebView) as asked; targets that exist already are kept.

# FindwxWidgets fills one set of variables per call, so it is called once per
# component set and the results are copied into a target.
function(_vlk_kit_wx_target name)
    if(TARGET ${name})
        return()
    endif()
    unset(wxWidgets_LIBRARIES)
    unset(wxWidgets_DEFINITIONS)
    unset(wxWidgets_CXX_FLAGS)
    unset(wxWidgets_INCLUDE_DIRS)
    find_package(wxWidgets 3.2 REQUIRED COMPONENTS ${ARGN})
    # A console configuration is the program's choice, never the library's.
    list(REMOVE_ITEM wxWidgets_DEFINITIONS wxUSE_GUI=0)
    add_library(${name} INTERFACE IMPORTED GLOBAL)
    target_include_directories(${name} SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
    target_compile_definitions(${name} INTERFACE ${wxWidgets_DEFINITIONS})
    target_compile_options(${name} INTERFACE ${wxWidgets_CXX_FLAGS})
    target_link_libraries(${name} INTERFACE ${wxWidgets_LIBRARIES})
endfunction()

macro(vlk_kit_wx_targets)
    foreach(_vlk_wx_part ${ARGN})
        if(_vlk_wx_part STREQUAL "base")
            _vlk_kit_wx_target(VLK::wx_base base)
        elseif(_vlk_wx_part STREQUAL "core")
            _vlk_kit_wx_target(VLK::wx_core core base)
        elseif(_vlk_wx_part STREQUAL "gl")
            _vlk_kit_wx_target(VLK::wx_gl gl core base)
        elseif(_vlk_wx_part STREQUAL "webview")
            _vlk_kit_wx_target(VLK::wx_webview webview core base)
        else()
            message(FATAL_ERROR "vlk_kit_wx_targets: unknown part ${_vlk_wx_part}")
        endif()
    endforeach()
endmacro()
