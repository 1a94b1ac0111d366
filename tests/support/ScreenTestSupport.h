// Helpers for GUI tests: switching the GTK theme and reading back what
// reached the X server.
#pragma once

#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/image.h>

#include <ostream>

class wxWindow;

// Readable values in failure messages.
void PrintTo(const wxColour& color, std::ostream* os);
void PrintTo(const wxSize& size, std::ostream* os);
void PrintTo(const wxRect& rect, std::ostream* os);
void PrintTo(const wxPoint& point, std::ostream* os);

namespace vlktest {

/// Switches to Adwaita, light or dark, without animations, and lets wx and GTK take note.
void UseAdwaita(bool dark);

/// The pixels of `rect` (screen coordinates) as the X server shows them.
wxImage GrabScreen(const wxRect& rect);

/// The client area of `window` on screen, after its pending paints are done.
wxImage GrabClientArea(wxWindow* window);

/// Paints what is pending and waits for the X server to have it.
void Settle(wxWindow* window);

wxColour PixelAt(const wxImage& image, int x, int y);

/// Mean of 0.2126 R + 0.7152 G + 0.0722 B over the image, 0..255.
double MeanLuminance(const wxImage& image);

} // namespace vlktest
