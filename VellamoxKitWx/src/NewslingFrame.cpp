#include "NewslingFrame.h"

#include "KXWxAdditions.h"
#include "OnlineAddress.h"
#include "OnlineTestHooks.h"
#include "VXBox.h"
#include "WebViewPage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/webview.h>

namespace VLK {

const char* const NewslingFrame::DefaultWebsite = "https://www.vellamox.com";

namespace {

wxString g_website = NewslingFrame::DefaultWebsite;
wxString g_webViewBackend = wxWebViewBackendDefault;

} // namespace

#ifdef VLK_TEST_SEAMS
namespace TestHooks {

void SetNewslingWebViewBackend(const wxString& backend)
{
    g_webViewBackend = backend;
}

void ResetNewslingWebViewBackend()
{
    g_webViewBackend = wxWebViewBackendDefault;
}

} // namespace TestHooks
#endif

bool NewslingIsWebAddress(const wxString& address)
{
    const wxScopedCharBuffer utf8 = address.ToUTF8();
    return Online::ParseWebAddress(std::string(utf8.data(), utf8.length())).has_value();
}

void NewslingFrame::SetWebsite(const wxString& address)
{
    g_website = address;
}

NewslingFrame::NewslingFrame(wxWindow* parent, Newsling* newsling, bool showWhenLoaded)
    : wxFrame(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxCLIP_CHILDREN |
                  wxFULL_REPAINT_ON_RESIZE,
              "frame"),
      m_newsling(newsling)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    const wxString pageURL = m_newsling->ResponseURL();
    const bool pageAllowed = NewslingIsWebAddress(pageURL);
    if (!pageAllowed) {
        wxLogMessage("NewslingFrame: not opening \"%s\": only http and https pages are shown", pageURL);
    }
    if (pageAllowed && wxWebView::IsBackendAvailable(g_webViewBackend)) {
        m_webView = wxWebView::New(g_webViewBackend);
    }
    if (m_webView) {
        m_webView->EnableContextMenu(false);
        m_webView->Bind(wxEVT_WEBVIEW_TITLE_CHANGED, &NewslingFrame::OnWebviewTitleChange, this);
        m_webView->Bind(wxEVT_WEBVIEW_NAVIGATING, &NewslingFrame::OnWebviewNavigating, this);
        m_webView->Bind(wxEVT_WEBVIEW_ERROR, &NewslingFrame::OnWebviewError, this);
        m_webView->Bind(wxEVT_WEBVIEW_LOADED, &NewslingFrame::OnPageLoaded, this);
        m_webView->Bind(wxEVT_WEBVIEW_NAVIGATED, &NewslingFrame::OnPageCommitted, this);
        if (!m_webView->Create(this, wxID_ANY, pageURL, wxDefaultPosition, wxSize(720, 412), wxBORDER_NONE,
                               "wxWebView")) {
            // Not a child yet, so nobody else deletes it; the text takes its place.
            delete m_webView;
            m_webView = nullptr;
        }
    }
    if (m_webView) {
        // An answer that is no page (an error status, a refused redirect) must not
        // be shown as the announcement, nor leave the window hidden for good.
        m_firstPage = std::make_unique<WebViewFirstPageWatch>(
            m_webView, [this](const wxString& reason) { OnFirstPageFailed(reason); });
        if (showWhenLoaded) {
            m_webView->Bind(wxEVT_WEBVIEW_LOADED, &NewslingFrame::OnWebviewLoaded, this);
        }
        sizer->Add(m_webView, 0);
    } else {
        auto* text = new wxStaticText(
            this, wxID_ANY,
            wxString::Format(_("A software update is available. Please visit %s for more information."),
                             g_website));
        sizer->Add(text, 0, wxALL, 10);
    }

    sizer->Add(new VXBox(this, VXBoxTypeDivider, wxID_ANY), 0, wxEXPAND);

    // Columns 1 and 4 take the extra width, so the buttons between them stay
    // centred; the balance panel mirrors the check box's width on the left.
    auto* row = new wxFlexGridSizer(6, 0, 0);
    row->AddGrowableCol(0, 0);
    row->AddGrowableCol(5, 0);
    row->AddGrowableCol(1, 1);
    row->AddGrowableCol(4, 1);

    m_balance =
        new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    m_balance->Hide();
    row->Add(m_balance, 0, wxLEFT | wxRIGHT, 10);
    row->AddStretchSpacer(1);

    auto* continueButton = new wxButton(this, wxID_ANY, _("Continue"));
    continueButton->Bind(wxEVT_BUTTON, &NewslingFrame::OnContinueButton, this);
    SetDefaultItem(continueButton);
    row->Add(continueButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    const wxString caption = NewslingShortText(m_newsling->ButtonCaption(), CaptionLimit);
    const wxString buttonURL = m_newsling->ButtonURL();
    if (!caption.empty() && !buttonURL.empty() && !NewslingIsWebAddress(buttonURL)) {
        wxLogMessage("NewslingFrame: no button for \"%s\": only http and https pages are opened", buttonURL);
    }
    if (!caption.empty() && NewslingIsWebAddress(buttonURL)) {
        auto* actionButton = new wxButton(this, wxID_ANY, caption);
        MSWButtonSizeFixUp(actionButton);
        actionButton->Bind(wxEVT_BUTTON, &NewslingFrame::OnActionButton, this);
        row->Add(actionButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    } else {
        row->AddSpacer(0);
    }
    row->AddStretchSpacer(1);

    m_accessory = new wxCheckBox(this, wxID_ANY, wxEmptyString);
    m_accessory->Hide();
    m_balance->SetMinSize(m_accessory->GetSize());
    row->Add(m_accessory, 0, wxALIGN_CENTER_VERTICAL | wxALL, 10);
    sizer->Add(row, 0, wxEXPAND);

    SetSizerAndFit(sizer);
    // On the screen, also when it has a parent (Centre alone would use the parent).
    Centre(wxBOTH | wxCENTRE_ON_SCREEN);

    if (!m_webView && showWhenLoaded) {
        Show();
    }
}

NewslingFrame::~NewslingFrame()
{
    // The page's process goes with the window, also when a script keeps it too
    // busy to notice that its view has gone.
    m_firstPage.reset();
    if (m_webView) {
        WebViewEndPageProcesses(m_webView);
    }
}

void NewslingFrame::SetAccessoryTitle(const wxString& label, bool show)
{
    m_accessory->SetLabel(label);
    m_balance->SetMinSize(m_accessory->GetBestSize());
    m_accessory->Show(show);
    m_balance->Show(show);
    GetSizer()->Fit(this);
    Layout();
}

void NewslingFrame::OnWebviewTitleChange(wxWebViewEvent& event)
{
    SetTitle(NewslingShortText(event.GetString(), TitleLimit));
    event.Skip();
}

void NewslingFrame::OnWebviewLoaded(wxWebViewEvent& event)
{
    if (!m_loadFailed) {
        Show();
    }
    event.Skip();
}

void NewslingFrame::OnContinueButton(wxCommandEvent&)
{
    Close();
}

void NewslingFrame::OnActionButton(wxCommandEvent&)
{
    wxLaunchDefaultBrowser(m_newsling->ButtonURL());
    Close();
}

void NewslingFrame::OnPageCommitted(wxWebViewEvent& event)
{
    m_pageCommitted = true;
    event.Skip();
}

void NewslingFrame::OnPageLoaded(wxWebViewEvent& event)
{
    m_pageLoaded = !m_loadFailed;
    event.Skip();
}

void NewslingFrame::OnFirstPageFailed(const wxString& reason)
{
    m_loadFailed = true;
    wxLogMessage("NewslingFrame: the page \"%s\" did not load (%s)", m_newsling->ResponseURL(),
                 m_refusedAddress.empty()
                     ? reason
                     : wxString::Format("it led to \"%s\", which is not opened", m_refusedAddress));
    Destroy();
}

void NewslingFrame::OnWebviewError(wxWebViewEvent& event)
{
    // Until the announcement's page has arrived, its watch says what went wrong.
    if (m_pageLoaded) {
        wxLogMessage("NewslingFrame: \"%s\" did not load (%s)", event.GetURL(), event.GetString());
    }
}

void NewslingFrame::OnWebviewNavigating(wxWebViewEvent& event)
{
    // The announcement's page may link anywhere on the web, but to nothing else.
    if (NewslingIsWebAddress(event.GetURL()) || event.GetURL() == "about:blank") {
        return;
    }
    event.Veto();
    if (m_pageCommitted) {
        wxLogMessage("NewslingFrame: not following \"%s\"", event.GetURL());
    } else {
        // Before the page is there, only a redirect leads elsewhere: the load
        // fails, and its one log line names where it led.
        m_refusedAddress = event.GetURL();
    }
}

wxString NewslingShortText(const wxString& text, size_t limit)
{
    wxString shown;
    for (const wxUniChar c : text) {
        const auto code = c.GetValue();
        if (code >= 0x20 && (code < 0x7F || code > 0x9F)) {
            shown += c;
        }
    }
    if (limit > 0 && shown.length() > limit) {
        shown = shown.Left(limit - 1) + wxString::FromUTF8("\xE2\x80\xA6");
    }
    return shown;
}

} // namespace VLK
