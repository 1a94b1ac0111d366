// Saving the gallery's window as a PNG (for documentation and checks by eye).
#pragma once

#include <wx/string.h>

#include <functional>

class wxWindow;

/// Saves what the X server shows of `window` (a top-level window, frame
/// included when the window manager draws one) to `path`; false when it cannot.
bool SaveWindowScreenshot(wxWindow* window, const wxString& path);

/// Calls `then` on the GUI thread once the shown top-level `window` has been
/// painted for the first time (its whole paint cycle done); false when the
/// window is not on screen, so never will be.
bool CallAfterFirstPaint(wxWindow* window, std::function<void()> then);
