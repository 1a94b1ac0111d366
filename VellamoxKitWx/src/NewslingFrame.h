// The window that presents an announcement: the announcement's page in a web
// view, a divider and a row with "Continue", an optional action button and an
// optional accessory check box.
#pragma once

#include "vlk_online_export.h"

#include "Newsling.h"

#include <wx/frame.h>

#include <memory>

class wxCheckBox;
class wxPanel;
class wxWebView;
class wxWebViewEvent;

namespace VLK VLK_ONLINE_EXPORT {

class WebViewFirstPageWatch;

class NewslingFrame : public wxFrame
{
public:
    /// Characters of the action button's caption and of the title shown at most.
    static constexpr size_t CaptionLimit = 40;
    static constexpr size_t TitleLimit = 80;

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
    void OnPageCommitted(wxWebViewEvent& event);
    void OnPageLoaded(wxWebViewEvent& event);
    /// The announcement's page did not arrive: one log line, and the window goes.
    void OnFirstPageFailed(const wxString& reason);

    NewslingPtr m_newsling;
    wxWebView* m_webView = nullptr;
    wxCheckBox* m_accessory = nullptr;
    wxPanel* m_balance = nullptr;
    std::unique_ptr<WebViewFirstPageWatch> m_firstPage;
    bool m_pageCommitted = false;
    bool m_pageLoaded = false;
    bool m_loadFailed = false;
    wxString m_refusedAddress;
};

/// `text` without control characters, cut to `limit` characters (the last one
/// an ellipsis) when longer.
wxString NewslingShortText(const wxString& text, size_t limit);

/// True for an absolute http or https address with a host; the window opens
/// nothing else.
bool NewslingIsWebAddress(const wxString& address);

} // namespace VLK
