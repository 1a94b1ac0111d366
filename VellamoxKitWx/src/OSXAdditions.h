// Platform window helpers: small adjustments of the native window or view
// behind a wx window, and of the process as a whole. Every platform has the
// same functions; where a platform has no such concept the function does
// nothing (see the notes in its implementation).
#pragma once

#include "vlk_core_export.h"

#include <wx/bmpbndl.h>
#include <wx/image.h>
#include <wx/string.h>
#include <wx/window.h>

namespace VLK VLK_CORE_EXPORT {

/// Gives `view` a GPU drawing layer, unless it has one, and returns it; null
/// when none can be made. On Linux the view is one made by
/// VXMetalRenderer::CreateView and its layer is its OpenGL context.
void* OSXMakeMetalRenderer(wxWindow* view);

/// Backs `window` with a plain layer whose content is magnified with
/// nearest-neighbour sampling and shown without animation.
void OSXCreateLayerBackedView(wxWindow* window);

/// Shows `image` stretched over the whole of `window`, as the content of its
/// layer (created on first use). While the layer has an image the window shows
/// it instead of its own painting; an invalid image empties the layer again.
void OSXSetLayerImage(wxWindow* window, const wxImage& image);

/// Sets the colour space of the window's native window to sRGB; `name` is ignored.
void OSXSetWindowColorSpace(wxWindow* window, const wxString& name);

void OSXHideWindowTitle(wxWindow* view, bool hide);

/// Makes the title bar transparent with the content extending under it.
void OSXSetupTransparentTitlebar(wxWindow* view);

/// Gives the top-level window of `view` the light appearance.
void OSXForceLightMode(wxWindow* view);

/// Allows or forbids moving the top-level window by dragging the background of `view`.
void OSXSetWindowDraggableByBackground(wxWindow* view, bool draggable);

/// Sets a push button's bezel style to the platform value `style`.
void OSXSetBezelStyle(wxWindow* view, int style);

/// Gives `view` (and the windows inside it) the dark or the light appearance;
/// nothing for a null view.
void OSXSetAppearanceDark(wxWindow* view, bool dark);

/// Places a translucent system background behind the contents of `view` and
/// returns the view it added, or null where the platform has none.
void* OSXVisualEffectsView(wxWindow* view, bool dark);

/// Draws the text of a text field in the platform's secondary (inactive) text colour.
void OSXSetForegroundColorToInactive(wxWindow* window);

/// Shows the file or folder at `path` selected in the file browser.
void OSXActivateFileViewer(const wxString& path, bool isDirectory);

/// The platform's named image (Linux: the icon theme's icon of that name) as a
/// bundle; drawn in the text colour when `isTemplate`. Empty when there is no such image.
wxBitmapBundle OSXBitmapBundleFromImage(const wxString& name, bool isTemplate);

/// Gives a scroll view the sunken (bezel) border.
void OSXApplyScrollViewBorders(wxWindow* window);

/// Brings every shown window of the application to the front.
void OSXActivateAllWindows();

/// Keeps the system from throttling the application; a second call does nothing.
void OSXAppNapDisable();
/// Undoes OSXAppNapDisable; nothing when it was not disabled.
void OSXAppNapEnable();
/// Whether the application currently holds its no-throttling activity.
bool OSXAppNapIsDisabled();

} // namespace VLK
