// The gallery's command line. Every page that takes options adds its lines to
// DescribeGalleryCommandLine and reads them back in ReadGalleryCommandLine, so
// that one parser knows them all and --help lists them together.
#pragma once

#include "FramePlayer.h"

#include <wx/string.h>

#include <string>
#include <vector>

class wxCmdLineParser;

struct GalleryOptions
{
    /// Raw device frames (12000 bytes each) to loop; empty: the built-in test pattern.
    wxString framesFile;
    /// The frames of `framesFile`, read when the command line was.
    FrameFile frames;
    /// "light", "dark" or "system".
    wxString theme = "system";
    /// Device pixels to panel pixels: 1, 2 or 3.
    int lcdScale = 1;
    /// Starts in full screen (Esc leaves it).
    bool fullScreen = false;
    /// Shows one frame and stops the animation (for idle measurements).
    bool still = false;
    /// Frames per second of the screen; 0 shows frames as fast as the event loop allows.
    int framesPerSecond = 30;
    /// Logs once a second how many frames the screen painted.
    bool reportFps = false;
    /// Saves the window to this PNG once it has been painted, then quits.
    wxString screenshotFile;
    /// Does not look for a device (a machine without one, or tests of the face alone).
    bool noDevice = false;
    /// How the screen draws: "gl" (the kit's frame renderer) or "cpu" (the screen's image).
    wxString renderer = "gl";
    /// Attaches one SDL virtual game controller (and its page).
    bool virtualPad = false;
};

/// Adds every option of the gallery and of its pages to `parser`.
void DescribeGalleryCommandLine(wxCmdLineParser& parser);
/// Reads the parsed options; false (with a message logged) when a value is unusable.
bool ReadGalleryCommandLine(const wxCmdLineParser& parser, GalleryOptions& options);

/// The program's arguments in the form wxEntry takes. wx would drop an
/// argument that is not text in the locale's encoding (a file name in another
/// one), so such an argument is decoded as UTF-8 with its invalid bytes as
/// octal escapes, and its bytes are kept for GalleryArgumentBytes.
class GalleryArguments
{
public:
    GalleryArguments(int argc, char** argv);
    GalleryArguments(const GalleryArguments&) = delete;
    GalleryArguments& operator=(const GalleryArguments&) = delete;

    int& Count() { return m_count; }
    wchar_t** Values() { return m_pointers.data(); }

private:
    std::vector<std::wstring> m_values;
    std::vector<wchar_t*> m_pointers;
    int m_count;
};

/// The bytes to open a file given on the command line by: those of the
/// argument as it was given.
std::string GalleryArgumentBytes(const wxString& argument);
