#include "GalleryApp.h"

#include "GalleryFrame.h"
#include "GalleryScreenshot.h"
#include "GamePadPage.h"

#include <wx/cmdline.h>
#include <wx/image.h>
#include <wx/log.h>

#include <iostream>

bool GalleryApp::OnInit()
{
    SetVendorName("Corvel");
    SetAppName("vellamox-kit-gallery");
    SetAppDisplayName("Vellamox Kit Gallery");

    // Records go to standard output, one by one, so that a script or a test
    // following the gallery sees each event as it happens.
    delete wxLog::SetActiveTarget(new wxLogStream(&std::cout, wxConvWhateverWorks));
    std::cout << std::unitbuf;

    if (!wxApp::OnInit()) {
        return false;
    }
    wxInitAllImageHandlers();
    // Before the window: its pages use the game-controller manager.
    StartGameControllers();

    m_frame = new GalleryFrame(m_options);
    m_frame->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == m_frame) {
            m_frame = nullptr;
        }
        event.Skip();
    });
    m_frame->Show();
    if (!m_options.screenshotFile.empty()) {
        // Time for the window manager, the first paints and a few frames.
        m_screenshotTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (!m_frame) {
                return;
            }
            if (SaveWindowScreenshot(m_frame, m_options.screenshotFile)) {
                wxLogMessage("Screenshot: %s", m_options.screenshotFile);
            } else {
                wxLogError("Screenshot: could not save %s", m_options.screenshotFile);
            }
            m_frame->Close(true);
        });
        m_screenshotTimer.StartOnce(1500);
    }
    return true;
}

int GalleryApp::OnExit()
{
    StopGameControllers();
    return wxApp::OnExit();
}

int GalleryApp::FilterEvent(wxEvent& event)
{
    const wxEventType type = event.GetEventType();
    if (!m_frame || (type != wxEVT_KEY_DOWN && type != wxEVT_KEY_UP)) {
        return Event_Skip;
    }
    auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
    if (window && wxGetTopLevelParent(window) == m_frame) {
        if (m_frame->HandleKey(static_cast<wxKeyEvent&>(event), type == wxEVT_KEY_DOWN)) {
            return Event_Processed;
        }
    }
    return Event_Skip;
}

void GalleryApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    wxApp::OnInitCmdLine(parser);
    DescribeGalleryCommandLine(parser);
}

bool GalleryApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    if (!wxApp::OnCmdLineParsed(parser)) {
        return false;
    }
    return ReadGalleryCommandLine(parser, m_options);
}
