// The application object: identity, logging to standard output, the main window.
#pragma once

#include <wx/app.h>

class MainFrame;
class wxWindowDestroyEvent;

class UtilityApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;

    /// Close command (Ctrl-W): force-closes the active top-level window, if any.
    void OnClose(wxCommandEvent& event);
    void OnMainFrameDestroy(wxWindowDestroyEvent& event);

    /// True when the application and one of its top-level windows are active.
    bool isAppActive() const;
    /// True when the application is active and the main window exists and is active.
    bool isFrameActive() const;

    MainFrame* GetMainFrame() const { return m_mainFrame; }

private:
    // Not owned: the toolkit destroys top-level windows; cleared on destroy.
    MainFrame* m_mainFrame = nullptr;

    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(UtilityApp);
