// What the toolkit's web view does not tell: whether the first page it was
// asked for really arrived, and a way to end the processes that run its pages.
#pragma once

#include <wx/string.h>

#include <functional>
#include <memory>

class wxWebView;

namespace VLK {

/// Follows the first page a web view loads and, if it does not arrive, calls
/// `failed` once on the main thread with the reason: a load error, an HTTP
/// status other than success, a page that is not from the web, a load the web
/// engine dropped without an error (as for a redirect to a local file), or the
/// end of the process running it. Quiet once the page has arrived, and after
/// its own destruction.
class WebViewFirstPageWatch
{
public:
    WebViewFirstPageWatch(wxWebView* view, std::function<void(const wxString& reason)> failed);
    ~WebViewFirstPageWatch();
    WebViewFirstPageWatch(const WebViewFirstPageWatch&) = delete;
    WebViewFirstPageWatch& operator=(const WebViewFirstPageWatch&) = delete;

    struct Native;

private:
    std::unique_ptr<Native> m_native;
};

/// Ends the processes that run the view's pages at once, even one kept busy by
/// a script; the view shows nothing afterwards.
void WebViewEndPageProcesses(wxWebView* view);

} // namespace VLK
