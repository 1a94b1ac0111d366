// Refusing to start without a display, with one clear line instead of the
// toolkit's own error.
#pragma once

#include <string>

/// Why no display can be opened (e.g. "DISPLAY is not set"), or empty when the
/// X display (DISPLAY, or GTK's --display option in argv) or the Wayland
/// display (WAYLAND_DISPLAY) answers. Backends other than X11 and Wayland
/// (GDK_BACKEND) are left for GTK to judge.
std::string DisplayProblem(int argc, char** argv);

/// Called first in main(): true when a display can be opened; otherwise prints
/// one line to standard error and returns false (main then exits with 1).
bool CheckDisplay(int argc, char** argv);
