#include "UtilityApp.h"

#include "MainFrame.h"
#include "SerialAccessNoticeWindow.h"
#include "Translations.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/toplevel.h>

#include <iostream>

// clang-format off
wxBEGIN_EVENT_TABLE(UtilityApp, wxApp)
    EVT_MENU(wxID_CLOSE, UtilityApp::OnClose)
wxEND_EVENT_TABLE();
// clang-format on

namespace {

/// The first top-level window that reports itself active, or null.
wxTopLevelWindow* ActiveTopLevelWindow()
{
    for (wxWindow* window : wxTopLevelWindows) {
        auto* topLevel = wxDynamicCast(window, wxTopLevelWindow);
        if (topLevel && topLevel->IsActive()) {
            return topLevel;
        }
    }
    return nullptr;
}

} // namespace

bool UtilityApp::OnInit()
{
    // Parses the toolkit's standard options; a rejected command line ends here.
    if (!wxApp::OnInit()) {
        return false;
    }

    SetVendorName("Corvel");
    SetAppName("Vellamox Utility");
    SetAppDisplayName("Vellamox Utility");
    // Before the first translated label.
    SetupTranslations();

    wxInitAllImageHandlers();

    // Every record goes to standard output; wxConvWhateverWorks writes UTF-8
    // where it can and never drops a line because of one bad character.
    delete wxLog::SetActiveTarget(new wxLogStream(&std::cout, wxConvWhateverWorks));
    // The stream target writes without flushing; when standard output is a
    // pipe or a file, records would wait in the buffer until exit and be lost
    // on a crash. Each record goes out as it is logged.
    std::cout << std::unitbuf;

    // The window's first look for the device may already find a port this user
    // cannot open.
    InstallSerialAccessNotice();

    m_mainFrame = new MainFrame("Vellamox Utility");
    m_mainFrame->Bind(wxEVT_DESTROY, &UtilityApp::OnMainFrameDestroy, this);
    m_mainFrame->Show();
    return true;
}

int UtilityApp::OnExit()
{
    return 0;
}

void UtilityApp::OnClose(wxCommandEvent&)
{
    // With the application in the background nothing is active and the command
    // does nothing.
    if (wxTopLevelWindow* active = ActiveTopLevelWindow()) {
        active->Close(true);
    }
}

void UtilityApp::OnMainFrameDestroy(wxWindowDestroyEvent& event)
{
    if (event.GetEventObject() == m_mainFrame) {
        m_mainFrame = nullptr;
    }
    event.Skip();
}

bool UtilityApp::isAppActive() const
{
    return IsActive() && ActiveTopLevelWindow() != nullptr;
}

bool UtilityApp::isFrameActive() const
{
    return IsActive() && m_mainFrame && m_mainFrame->IsActive();
}
