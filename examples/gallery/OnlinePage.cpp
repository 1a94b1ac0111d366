/*
 * Shows a page that asks an announcement service for news and sends usage signals to an ingest
 * server, each only if its address was given. The command line fills a file-wide options object,
 * which AddOnlinePage passes to the page, so parsing has to come first. The page starts both
 * services while it is being built; answers come back later as an event, and showing a page in the
 * book sends a signal. The user's consent to usage data is stored in the wx configuration, where
 * the client reads it.
 */
#include "OnlinePage.h"

#include "NewslingFrame.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/cmdline.h>
#include <wx/config.h>
#include <wx/log.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace {

// The gallery's identity towards both services.
const char* const GalleryAppID = "vellamox-kit-gallery";
const char* const GalleryVersion = "1.0.0";
const char* const GalleryBuild = "1";

// An empty address means the option was not given, and the page then disables that part.
struct OnlineOptions
{
    wxString announcementsURL;
    wxString telemetryURL;
};
OnlineOptions g_options;

} // namespace

void DescribeOnlineCommandLine(wxCmdLineParser& parser)
{
    parser.AddOption("", "announcements",
                     "base address of the announcement service (asks \"/updates/newsling.php\" there)",
                     wxCMD_LINE_VAL_STRING);
    parser.AddOption("", "telemetry",
                     "base address of the usage-data ingest server (posts to \"/v2/\" there)",
                     wxCMD_LINE_VAL_STRING);
}

bool ReadOnlineCommandLine(const wxCmdLineParser& parser)
{
    for (const auto& [name, value] : {std::make_pair("announcements", &g_options.announcementsURL),
                                      std::make_pair("telemetry", &g_options.telemetryURL)}) {
        // Found writes to the value only when the option is present, so a missing option stays
        // empty and is not checked. The first address that is not http or https is logged and ends
        // the reading with false.
        if (parser.Found(name, value) && !VLK::NewslingIsWebAddress(*value)) {
            wxLogError("--%s takes an http or https address, not \"%s\".", name, *value);
            return false;
        }
    }
    return true;
}

void AddOnlinePage(GalleryFrame& frame)
{
    auto* page = new OnlinePage(&frame, g_options.announcementsURL, g_options.telemetryURL);
    frame.AddPage("Announcements", page);
    // Once every page is in the book: each one that is shown later is "opened".
    frame.CallAfter([&frame, page] {
        for (wxWindow* child : frame.GetPageParent()->GetChildren()) {
            // The handler is bound to each child of the book, this page included, and the child is
            // captured so that PageShown knows which one appeared.
            child->Bind(wxEVT_SHOW, [page, child](wxShowEvent& event) {
                // wxEVT_SHOW is also sent when a window is hidden; only the showing counts as
                // opening a page.
                if (event.IsShown()) {
                    page->PageShown(child);
                }
                event.Skip();
            });
        }
    });
}

OnlinePage::OnlinePage(GalleryFrame* frame, const wxString& announcementsURL, const wxString& telemetryURL)
    : wxPanel(frame->GetPageParent(), wxID_ANY), m_frame(frame), m_telemetry(!telemetryURL.empty())
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    auto* announcements = new wxStaticBoxSizer(wxVERTICAL, this, _("Announcements"));
    m_announcementStatus = new wxStaticText(announcements->GetStaticBox(), wxID_ANY, wxEmptyString);
    m_askButton = new wxButton(announcements->GetStaticBox(), wxID_ANY, _("Check for Announcements"));
    m_askButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AskForAnnouncements(true); });
    announcements->Add(m_announcementStatus, 0, wxALL, 6);
    announcements->Add(m_askButton, 0, wxALL, 6);
    sizer->Add(announcements, 0, wxEXPAND | wxALL, 12);

    auto* usage = new wxStaticBoxSizer(wxVERTICAL, this, _("Usage data"));
    m_usageSwitch = new wxCheckBox(usage->GetStaticBox(), wxID_ANY, _("Send anonymous usage data"));
    auto* usageNote = new wxStaticText(usage->GetStaticBox(), wxID_ANY, wxEmptyString);
    usage->Add(m_usageSwitch, 0, wxALL, 6);
    usage->Add(usageNote, 0, wxALL, 6);
    sizer->Add(usage, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    SetSizer(sizer);

    // Bound before the first request is started at the end of the constructor, so that its answer
    // has a handler.
    Bind(VLK::kxID_NEWSLING_FINISHED, &OnlinePage::OnAnnouncementFinished, this);

    // The default has to be stored before the client is started below, because the client reads
    // this entry. It is written only when missing, so a choice the user made earlier is kept.
    wxConfigBase* config = wxConfigBase::Get();
    // Off until the user turns it on (the client itself would send by default).
    if (!config->HasEntry(VLK::Analytics::AnalyticsPrefKeyAllowDataCollection)) {
        config->Write(VLK::Analytics::AnalyticsPrefKeyAllowDataCollection, false);
        config->Flush();
    }
    if (m_telemetry) {
        // The server address is set before Start and before the launch signal, so both already use
        // the given server.
        VLK::Analytics::SetIngestBaseURL(telemetryURL);
        VLK::Analytics::Start(GalleryAppID, GalleryBuild, GalleryVersion);
        // As the client reads it, so that the switch never shows off while it sends.
        m_usageSwitch->SetValue(VLK::Analytics::IsDataConnectionAllowed());
        m_usageSwitch->Bind(wxEVT_CHECKBOX, &OnlinePage::OnUsageSwitch, this);
        usageNote->SetLabel(
            wxString::Format(_("Signals go to %s"), VLK::Analytics::telemetryDeck.IngestURL()));
        SendSignal("launch", {});
    } else {
        m_usageSwitch->Disable();
        usageNote->SetLabel(_("No ingest server given (--telemetry URL): nothing is sent."));
    }

    if (announcementsURL.empty()) {
        m_askButton->Disable();
        m_announcementStatus->SetLabel(_("No announcement service given (--announcements URL)."));
    } else {
        // The base address must be in place before the first request, which builds its URL from
        // it.
        VLK::Newsling::SetServiceBaseURL(announcementsURL);
        // As an application would at launch.
        AskForAnnouncements(false);
    }
}

void OnlinePage::AskForAnnouncements(bool userDriven)
{
    // A request object that is still waiting for its answer is used again. OnAnnouncementFinished
    // takes the object away, so the next request after an answer gets a new one.
    if (!m_newsling) {
        m_newsling.reset(new VLK::Newsling(GalleryVersion, GalleryBuild));
    }
    m_frame->LogLine(wxString::Format("Announcements: asking %s (%s)", m_newsling->ApplicationNewslingURL(),
                                      userDriven ? "user" : "automatic"));
    // Any result but 0 means that no request is under way. The object is dropped, so that the next
    // click starts afresh.
    if (m_newsling->StartRequest(this, userDriven) != 0) {
        m_newsling.reset();
        m_announcementStatus->SetLabel(_("Could not ask the announcement service."));
        return;
    }
    m_announcementStatus->SetLabel(_("Asking the announcement service..."));
    // The new text may need more or less room than the old one, so the page is laid out again.
    Layout();
}

void OnlinePage::OnAnnouncementFinished(wxThreadEvent& event)
{
    // Takes the object out of the member first, which leaves the page ready for another request.
    // The local pointer frees it on return unless the window below takes it over. An event that
    // finds no object is ignored.
    VLK::NewslingPtr newsling = std::move(m_newsling);
    if (!newsling) {
        return;
    }
    wxString status;
    switch (event.GetInt()) {
    case VLK::NewslingResponseAvailable:
        // The address is read for the label and the log while the pointer still holds the object;
        // after release() it is null.
        status = wxString::Format(_("Announcement: %s"), newsling->ResponseURL());
        m_frame->LogLine("Announcements: showing " + newsling->ResponseURL());
        // The window owns the Newsling from here on and shows itself once the page has loaded.
        new VLK::NewslingFrame(m_frame, newsling.release(), true);
        break;
    case VLK::NewslingResponseNothing:
        status = _("Nothing new.");
        m_frame->LogLine("Announcements: nothing new");
        break;
    default:
        status = _("The announcement service gave no usable answer (see the log).");
        m_frame->LogLine("Announcements: no usable answer");
        break;
    }
    m_announcementStatus->SetLabel(status);
    Layout();
}

// Bound only when an ingest server was given, so without one the stored choice is not changed from
// here.
void OnlinePage::OnUsageSwitch(wxCommandEvent& event)
{
    wxConfigBase* config = wxConfigBase::Get();
    config->Write(VLK::Analytics::AnalyticsPrefKeyAllowDataCollection, event.IsChecked());
    // Writes the choice out at once, so it is not lost if the program ends badly.
    config->Flush();
    m_frame->LogLine(event.IsChecked() ? "Usage data: on" : "Usage data: off");
}

void OnlinePage::PageShown(wxWindow* page)
{
    auto* book = dynamic_cast<wxSimplebook*>(m_frame->GetPageParent());
    // Without a wxSimplebook as parent, or for a window that is not one of its pages, the result
    // is wxNOT_FOUND and no signal goes out. That value is negative, so it must be ruled out
    // before the cast to size_t.
    const int index = book ? book->FindPage(page) : wxNOT_FOUND;
    if (index != wxNOT_FOUND) {
        SendSignal("pageOpened", {{"page", book->GetPageText(static_cast<size_t>(index))}});
    }
}

void OnlinePage::SendSignal(const wxString& name, const VLK::Analytics::Hash& parameters)
{
    // Without a server address the client was never started, so it must not be called.
    if (!m_telemetry) {
        return;
    }
    // The client reads the switch itself; the log line only says what happens.
    if (m_usageSwitch->GetValue()) {
        m_frame->LogLine("Usage data: sending " + name);
    }
    // Called even when the switch is off, since the decision to send is left to the client.
    VLK::Analytics::LogEvent(name, parameters);
}
