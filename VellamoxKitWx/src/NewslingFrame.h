// The window that presents an announcement: the announcement's page in a web
// view, a divider and a row with "Continue", an optional action button and an
// optional accessory check box.
#pragma once

#include "vlk_online_export.h"

#include "Newsling.h"

#include <wx/frame.h>

class wxCheckBox;
class wxPanel;
class wxWebView;
class wxWebViewEvent;

namespace VLK_ONLINE_EXPORT VLK {

class NewslingFrame : public wxFrame
{
public:
    /// Where the text shown without a web view sends the user.
    static const char* const DefaultWebsite;
    static void SetWebsite(const wxString& address);

    /// Takes ownership of `newsling` (disposed of with Newsling::Destroy). With
    /// `showWhenLoaded`, the window shows itself once the page has loaded (at once
    /// when there is no page to load); otherwise the caller shows it.
    NewslingFrame(wxWindow* parent, Newsling* newsling, bool showWhenLoaded);
    ~NewslingFrame() override;

    /// Labels, shows or hides the accessory check box; the buttons stay centred.
    void SetAccessoryTitle(const wxString& label, bool show);
    /// The application reads its state; the window does not.
    wxCheckBox* GetAccessoryCheckBox() const { return m_accessory; }
    /// Null when no web view is available or the page address was refused.
    wxWebView* GetWebView() const { return m_webView; }

    void OnWebviewTitleChange(wxWebViewEvent& event);
    void OnWebviewLoaded(wxWebViewEvent& event);
    void OnContinueButton(wxCommandEvent& event);
    void OnActionButton(wxCommandEvent& event);

private:
    void OnWebviewError(wxWebViewEvent& event);
    void OnWebviewNavigating(wxWebViewEvent& event);
    void OnPageLoaded(wxWebViewEvent& event);

    NewslingPtr m_newsling;
    wxWebView* m_webView = nullptr;
    wxCheckBox* m_accessory = nullptr;
    wxPanel* m_balance = nullptr;
    bool m_pageLoaded = false;
};

/// True for an absolute http or https address; the window opens nothing else.
bool NewslingIsWebAddress(const wxString& address);

} // namespace VLK
