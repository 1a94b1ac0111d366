/*
 * Carries the program's arguments from raw bytes to checked GalleryOptions. GalleryArguments
 * decodes them for wxEntry and remembers the bytes of those the locale could not decode. The
 * parser is then told the options by DescribeGalleryCommandLine, and ReadGalleryCommandLine
 * validates what it found, loading the frame file on the way. GalleryArgumentBytes links the two
 * ends: it turns parsed text back into the bytes needed to open a file, so the arguments must be
 * decoded before it is called.
 */
#include "GalleryCommandLine.h"

#include "GamePadPage.h"
#include "OnlinePage.h"
#include "ScreenRenderer.h"

#include <wx/cmdline.h>
#include <wx/log.h>
#include <wx/strconv.h>

#include <map>

namespace {

// Arguments that only the lenient decoding could read, and their bytes.
std::map<wxString, std::string>& LenientArguments()
{
    // Created on first use and shared by the constructor, which fills it, and
    // GalleryArgumentBytes, which looks arguments up by their decoded text.
    static std::map<wxString, std::string> arguments;
    return arguments;
}

} // namespace

GalleryArguments::GalleryArguments(int argc, char** argv) : m_count(argc)
{
    // Invalid bytes show as octal escapes (\377), readable in messages.
    const wxMBConvUTF8 lenient(wxMBConvUTF8::MAP_INVALID_UTF8_TO_OCTAL);
    for (int i = 0; i < argc; ++i) {
        wxWCharBuffer wide = wxConvLocal.cMB2WC(argv[i]);
        if (!wide) {
            wide = lenient.cMB2WC(argv[i]);
            LenientArguments()[wxString(wide)] = argv[i];
        }
        // An argument that neither conversion can read becomes empty text instead of being
        // skipped, so the values still match the count.
        m_values.emplace_back(wide ? wide.data() : L"");
    }
    // Pointers are taken only once the vector is complete. Growing it moves the strings, and a
    // short string may keep its characters inside the object, so earlier pointers would dangle.
    for (std::wstring& value : m_values) {
        m_pointers.push_back(value.data());
    }
    // The closing null follows the argv convention and is not part of Count.
    m_pointers.push_back(nullptr);
}

std::string GalleryArgumentBytes(const wxString& argument)
{
    const auto found = LenientArguments().find(argument);
    if (found != LenientArguments().end()) {
        return found->second;
    }
    // An argument the locale could decode is converted back with the encoding wx uses for file
    // names.
    return std::string(argument.fn_str());
}

// Options read in ReadGalleryCommandLine must be declared here first, since wx asserts when asked
// for one it does not know.
void DescribeGalleryCommandLine(wxCmdLineParser& parser)
{
    parser.AddOption("", "frames",
                     wxString::Format("raw device frames to play in a loop (12000 bytes each; a regular file "
                                      "of up to %lld MiB)",
                                      FramePlayer::kMaxFileBytes / (1024 * 1024)),
                     wxCMD_LINE_VAL_STRING);
    parser.AddOption("", "theme", "light, dark or system (the default)", wxCMD_LINE_VAL_STRING);
    parser.AddOption("", "scale", "screen scale: 1 (the default), 2 or 3", wxCMD_LINE_VAL_NUMBER);
    parser.AddOption("", "fps", "frames per second of the screen (default 30; 0: as fast as possible)",
                     wxCMD_LINE_VAL_NUMBER);
    parser.AddSwitch("", "report-fps", "log the frames drawn each second");
    parser.AddSwitch("", "full-screen", "start with the device's screen filling the display (Esc leaves)");
    parser.AddSwitch("", "still", "show one frame of the test pattern and keep it");
    parser.AddOption("", "screenshot",
                     "save the window to this PNG file once it has been painted, then quit (status 1 when it "
                     "cannot be saved)",
                     wxCMD_LINE_VAL_STRING);
    parser.AddSwitch("", "no-device", "do not look for a connected device");
    // Pages on other branches add their options here, one call each.
    DescribeOnlineCommandLine(parser);
    DescribeRendererOption(parser);
    DescribeGamePadCommandLine(parser);
}

// Stops at the first unusable value, leaving `options` partly filled. GalleryApp then ends the
// start with status 2. An option that was not given keeps its default, because Found writes to its
// target only when the option is present.
bool ReadGalleryCommandLine(const wxCmdLineParser& parser, GalleryOptions& options)
{
    if (parser.Found("frames", &options.framesFile)) {
        wxString error;
        // The name goes in twice: as bytes to open the file by, and as text to show in messages.
        options.frames =
            FramePlayer::ReadFile(GalleryArgumentBytes(options.framesFile), options.framesFile, error);
        if (!options.frames) {
            // Passed as an argument, not as the format, because the file name in it may contain a
            // percent sign.
            wxLogError("%s", error);
            return false;
        }
    }
    wxString theme;
    if (parser.Found("theme", &theme)) {
        if (theme != "light" && theme != "dark" && theme != "system") {
            wxLogError("--theme takes light, dark or system, not \"%s\".", theme);
            return false;
        }
        options.theme = theme;
    }
    // The parser delivers numbers as long, so the range is checked before the value is narrowed to
    // int.
    long scale = 0;
    if (parser.Found("scale", &scale)) {
        if (scale < 1 || scale > 3) {
            wxLogError("--scale takes 1, 2 or 3, not %ld.", scale);
            return false;
        }
        options.lcdScale = static_cast<int>(scale);
    }
    long fps = 0;
    if (parser.Found("fps", &fps)) {
        if (fps < 0 || fps > 1000) {
            wxLogError("--fps takes 0 to 1000, not %ld.", fps);
            return false;
        }
        options.framesPerSecond = static_cast<int>(fps);
    }
    options.reportFps = parser.Found("report-fps");
    options.fullScreen = parser.Found("full-screen");
    options.still = parser.Found("still");
    // No check is needed here: an empty name is how GalleryApp knows that no screenshot was asked
    // for.
    parser.Found("screenshot", &options.screenshotFile);
    options.noDevice = parser.Found("no-device");
    ReadGamePadCommandLine(parser, options);
    if (!ReadOnlineCommandLine(parser)) {
        return false;
    }
    return ReadRendererOption(parser, options);
}
