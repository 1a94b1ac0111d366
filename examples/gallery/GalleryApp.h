// The gallery application: standard-output logging, the command line, the
// settings file and the window.
#pragma once

#include "GalleryCommandLine.h"

#include <wx/app.h>
#include <wx/timer.h>

class GalleryApp : public wxApp
{
public:
    bool OnInit() override;
    /// The event loop's status, or 1 when a screenshot was asked for and not saved.
    int OnRun() override;
    /// Stops the game-controller manager and SDL, and saves the settings, before the toolkit goes.
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    /// --help ends the program with status 0.
    bool OnCmdLineHelp(wxCmdLineParser& parser) override;
    bool OnCmdLineError(wxCmdLineParser& parser) override;
    /// Offers key presses and releases to the gallery window first, so that
    /// keys drive the device face whatever control has the focus.
    int FilterEvent(wxEvent& event) override;

    const GalleryOptions& Options() const { return m_options; }

    /// The exit status of a start that ended before the event loop (for which
    /// wxEntry itself only says -1): 0 after --help, 2 after an unusable command line.
    static int StartStatus() { return s_startStatus; }

private:
    void TakeScreenshot();

    static int s_startStatus;
    GalleryOptions m_options;
    class GalleryFrame* m_frame = nullptr;
    wxTimer m_screenshotTimer;
    int m_status = 0;
};

wxDECLARE_APP(GalleryApp);
