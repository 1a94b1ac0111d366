// The gallery application: standard-output logging, the command line and the window.
#pragma once

#include "GalleryCommandLine.h"

#include <wx/app.h>
#include <wx/timer.h>

class GalleryApp : public wxApp
{
public:
    bool OnInit() override;
    /// Stops the game-controller manager and SDL before the toolkit goes.
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    /// Offers key presses and releases to the gallery window first, so that
    /// keys drive the device face whatever control has the focus.
    int FilterEvent(wxEvent& event) override;

    const GalleryOptions& Options() const { return m_options; }

private:
    GalleryOptions m_options;
    class GalleryFrame* m_frame = nullptr;
    wxTimer m_screenshotTimer;
};

wxDECLARE_APP(GalleryApp);
