// The gallery's online services: the "Announcements" page, which asks the
// announcement service given with --announcements at start-up and on request
// and shows an answer in the announcement window, and the usage-data switch,
// which lets the gallery send a launch signal and one signal per page opened to
// the ingest server given with --telemetry.
#pragma once

#include "Analytics.h"
#include "GalleryFrame.h"
#include "Newsling.h"

#include <wx/panel.h>

class wxButton;
class wxCheckBox;
class wxCmdLineParser;
class wxStaticText;

/// Adds --announcements and --telemetry.
void DescribeOnlineCommandLine(wxCmdLineParser& parser);
/// Reads them; false (with a message logged) when an address is not http or https.
bool ReadOnlineCommandLine(const wxCmdLineParser& parser);
/// Adds the page, starts the telemetry client and the first announcement request.
void AddOnlinePage(GalleryFrame& frame);

class OnlinePage : public wxPanel
{
public:
    OnlinePage(GalleryFrame* frame, const wxString& announcementsURL, const wxString& telemetryURL);

    /// Asks the announcement service; while a request runs, only says so.
    void AskForAnnouncements(bool userDriven);
    /// Sends `pageOpened` for the page now shown, while the switch is on.
    void PageShown(wxWindow* page);

    wxCheckBox* GetUsageSwitch() const { return m_usageSwitch; }
    wxButton* GetAskButton() const { return m_askButton; }

private:
    void OnAnnouncementFinished(wxThreadEvent& event);
    void OnUsageSwitch(wxCommandEvent& event);
    void SendSignal(const wxString& name, const VLK::Analytics::Hash& parameters);

    GalleryFrame* m_frame;
    bool m_telemetry;
    VLK::NewslingPtr m_newsling;
    wxStaticText* m_announcementStatus = nullptr;
    wxButton* m_askButton = nullptr;
    wxCheckBox* m_usageSwitch = nullptr;
};
