#include "GalleryCommandLine.h"

#include <wx/cmdline.h>
#include <wx/log.h>

void DescribeGalleryCommandLine(wxCmdLineParser& parser)
{
    parser.AddOption("", "frames", "raw device frames to play in a loop (12000 bytes each)",
                     wxCMD_LINE_VAL_STRING);
    parser.AddOption("", "theme", "light, dark or system (the default)", wxCMD_LINE_VAL_STRING);
    parser.AddOption("", "scale", "screen scale: 1 (the default), 2 or 3", wxCMD_LINE_VAL_NUMBER);
    parser.AddSwitch("", "still", "show one frame of the test pattern and keep it");
    parser.AddSwitch("", "no-device", "do not look for a connected device");
    // Pages on other branches add their options here, one call each.
}

bool ReadGalleryCommandLine(const wxCmdLineParser& parser, GalleryOptions& options)
{
    parser.Found("frames", &options.framesFile);
    wxString theme;
    if (parser.Found("theme", &theme)) {
        if (theme != "light" && theme != "dark" && theme != "system") {
            wxLogError("--theme takes light, dark or system, not \"%s\".", theme);
            return false;
        }
        options.theme = theme;
    }
    long scale = 0;
    if (parser.Found("scale", &scale)) {
        if (scale < 1 || scale > 3) {
            wxLogError("--scale takes 1, 2 or 3, not %ld.", scale);
            return false;
        }
        options.lcdScale = static_cast<int>(scale);
    }
    options.still = parser.Found("still");
    options.noDevice = parser.Found("no-device");
    return true;
}
