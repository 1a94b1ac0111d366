#include "GalleryApp.h"

#include "GalleryConfig.h"
#include "GalleryFrame.h"
#include "GalleryScreenshot.h"
#include "GamePadPage.h"

#include <wx/cmdline.h>
#include <wx/image.h>
#include <wx/log.h>

#include <iostream>

namespace {
// How long a --screenshot run waits for the window's first paint.
constexpr int kScreenshotPatienceMs = 30000;
} // namespace

int GalleryApp::s_startStatus = 1;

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
    delete wxConfigBase::Set(GalleryConfig::Open(GalleryConfig::DefaultPath()).release());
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
        // The run fails unless the screenshot is saved. It is taken once the
        // window has been painted; a window that never is ends the run rather
        // than leaving it waiting.
        m_status = 1;
        m_screenshotTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            wxLogError("Screenshot: the window was not painted within %d s.", kScreenshotPatienceMs / 1000);
            if (m_frame) {
                m_frame->Close(true);
            }
        });
        if (CallAfterFirstPaint(m_frame, [this] { TakeScreenshot(); })) {
            m_screenshotTimer.StartOnce(kScreenshotPatienceMs);
        } else {
            wxLogError("Screenshot: the window is not on screen.");
            m_frame->Close(true);
        }
    }
    return true;
}

void GalleryApp::TakeScreenshot()
{
    m_screenshotTimer.Stop();
    if (!m_frame) {
        return;
    }
    if (SaveWindowScreenshot(m_frame, m_options.screenshotFile)) {
        wxLogMessage("Screenshot: %s", m_options.screenshotFile);
        m_status = 0;
    } else {
        wxLogError("Screenshot: could not save %s", m_options.screenshotFile);
    }
    m_frame->Close(true);
}

int GalleryApp::OnRun()
{
    const int status = wxApp::OnRun();
    return status != 0 ? status : m_status;
}

int GalleryApp::OnExit()
{
    StopGameControllers();
    // Saved and gone while logging still works: the toolkit would delete it
    // only after the log target.
    delete wxConfigBase::Set(nullptr);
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
    if (!wxApp::OnCmdLineParsed(parser) || !ReadGalleryCommandLine(parser, m_options)) {
        s_startStatus = 2;
        return false;
    }
    return true;
}

bool GalleryApp::OnCmdLineHelp(wxCmdLineParser& parser)
{
    wxApp::OnCmdLineHelp(parser);
    s_startStatus = 0;
    return false;
}

bool GalleryApp::OnCmdLineError(wxCmdLineParser& parser)
{
    wxApp::OnCmdLineError(parser);
    s_startStatus = 2;
    return false;
}
