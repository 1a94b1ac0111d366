# Two interface targets over wxWidgets: wx::base for code that needs no GUI
# (its tests run without a display) and wx::gui for windows and controls.
# FindwxWidgets fills one set of variables per call, so it is called once per
# component set and the results are copied into targets.
function(_vlk_wx_target name)
    find_package(wxWidgets 3.2 REQUIRED COMPONENTS ${ARGN})
    add_library(${name} INTERFACE IMPORTED GLOBAL)
    target_include_directories(${name} SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
    target_compile_definitions(${name} INTERFACE ${wxWidgets_DEFINITIONS})
    target_compile_options(${name} INTERFACE ${wxWidgets_CXX_FLAGS})
    target_link_libraries(${name} INTERFACE ${wxWidgets_LIBRARIES})
endfunction()

_vlk_wx_target(vlk_wx_base base)
# Code built against wxBase alone must not pull in GUI classes (the event loop
# type, for one, depends on this).
target_compile_definitions(vlk_wx_base INTERFACE wxUSE_GUI=0)
add_library(wx::base ALIAS vlk_wx_base)
unset(wxWidgets_LIBRARIES)
unset(wxWidgets_DEFINITIONS)
unset(wxWidgets_CXX_FLAGS)
unset(wxWidgets_INCLUDE_DIRS)
_vlk_wx_target(vlk_wx_gui core base)
add_library(wx::gui ALIAS vlk_wx_gui)
unset(wxWidgets_LIBRARIES)
unset(wxWidgets_DEFINITIONS)
unset(wxWidgets_CXX_FLAGS)
unset(wxWidgets_INCLUDE_DIRS)
# The web view (WebKitGTK) for the announcement window only, so that other
# programs do not load WebKit.
_vlk_wx_target(vlk_wx_webview webview core base)
add_library(wx::webview ALIAS vlk_wx_webview)
# The frame renderer's canvas (wxGLCanvas).
_vlk_wx_target(vlk_wx_gl gl core base)
add_library(wx::gl ALIAS vlk_wx_gl)
