#include "NewslingFrame.h"

#include "KXWxAdditions.h"
#include "OnlineTestHooks.h"
#include "VXBox.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/uri.h>
#include <wx/utils.h>
#include <wx/webview.h>

namespace VLK {

const char* const NewslingFrame::DefaultWebsite = "https://www.vellamox.com";

namespace {

wxString g_website = NewslingFrame::DefaultWebsite;
wxString g_webViewBackend = wxWebViewBackendDefault;

} // namespace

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

bool NewslingIsWebAddress(const wxString& address)
{
    const wxURI uri(address);
    const wxString scheme = uri.GetScheme().Lower();
    return (scheme == "http" || scheme == "https") && uri.HasServer();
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
        if (!m_webView->Create(this, wxID_ANY, pageURL, wxDefaultPosition, wxSize(720, 412), wxBORDER_NONE,
                               "wxWebView")) {
            // Not a child yet, so nobody else deletes it; the text takes its place.
            delete m_webView;
            m_webView = nullptr;
        }
    }
    if (m_webView) {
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

    const wxString caption = m_newsling->ButtonCaption();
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
    Centre(wxBOTH);

    if (!m_webView && showWhenLoaded) {
        Show();
    }
}

NewslingFrame::~NewslingFrame() = default;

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
    SetTitle(event.GetString());
    event.Skip();
}

void NewslingFrame::OnWebviewLoaded(wxWebViewEvent& event)
{
    Show();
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

void NewslingFrame::OnPageLoaded(wxWebViewEvent& event)
{
    m_pageLoaded = true;
    event.Skip();
}

void NewslingFrame::OnWebviewError(wxWebViewEvent& event)
{
    wxLogMessage("NewslingFrame: the page \"%s\" did not load (%s)", event.GetURL(), event.GetString());
    // An announcement that cannot load would leave a show-when-loaded window
    // hidden for good. Later failures (a link) and vetoed navigations keep it.
    if (!m_pageLoaded && event.GetInt() != wxWEBVIEW_NAV_ERR_USER_CANCELLED) {
        Destroy();
    }
}

void NewslingFrame::OnWebviewNavigating(wxWebViewEvent& event)
{
    // The announcement's page may link anywhere on the web, but to nothing else.
    if (!NewslingIsWebAddress(event.GetURL()) && event.GetURL() != "about:blank") {
        wxLogMessage("NewslingFrame: not following \"%s\"", event.GetURL());
        event.Veto();
    }
}

} // namespace VLK
