# wxWidgets for the project's targets, on top of the kit's targets (see
# VellamoxKitWx/cmake/KitWxTargets.cmake for why every library is compiled in
# the GUI configuration):
#   wx::base     a console program: wxBase with wxUSE_GUI=0. Programs only;
#                a library links VLK::wx_base instead, so that the same code
#                serves window and console programs.
#   wx::gui      a window program or a library that draws: wxGTK core and base
#   wx::webview  the web view (WebKitGTK), for the announcement window only
#   wx::gl       the frame renderer's canvas (wxGLCanvas)
# A target whose link closure holds both wx::base and wx::gui is refused at
# configure time: its code would be compiled in both configurations.
include(${PROJECT_SOURCE_DIR}/VellamoxKitWx/cmake/KitWxTargets.cmake)
vlk_kit_wx_targets(base core gl webview)

add_library(vlk_wx_console INTERFACE IMPORTED GLOBAL)
target_link_libraries(vlk_wx_console INTERFACE VLK::wx_base)
target_compile_definitions(vlk_wx_console INTERFACE wxUSE_GUI=0)
add_library(vlk_wx_gui INTERFACE IMPORTED GLOBAL)
target_link_libraries(vlk_wx_gui INTERFACE VLK::wx_core)
foreach(_vlk_wx vlk_wx_console vlk_wx_gui)
    set_property(TARGET ${_vlk_wx} APPEND PROPERTY COMPATIBLE_INTERFACE_STRING VLK_WX_CONFIGURATION)
endforeach()
set_property(TARGET vlk_wx_console PROPERTY INTERFACE_VLK_WX_CONFIGURATION console)
set_property(TARGET vlk_wx_gui PROPERTY INTERFACE_VLK_WX_CONFIGURATION gui)

add_library(wx::base ALIAS vlk_wx_console)
add_library(wx::gui ALIAS vlk_wx_gui)
add_library(wx::webview ALIAS VLK::wx_webview)
add_library(wx::gl ALIAS VLK::wx_gl)
