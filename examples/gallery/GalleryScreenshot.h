// Saving the gallery's window as a PNG (for documentation and checks by eye).
#pragma once

#include <wx/string.h>

class wxWindow;

/// Saves what the X server shows of `window` (a top-level window, frame
/// included when the window manager draws one) to `path`; false when it cannot.
bool SaveWindowScreenshot(wxWindow* window, const wxString& path);
