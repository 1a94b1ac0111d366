// WebKitGTK behind the toolkit's web view (wxWebView's GTK back end hands out
// its WebKitWebView as the native back end).
#include "WebViewPage.h"

#include "OnlineAddress.h"

#include <webkit2/webkit2.h>
#include <wx/webview.h>

namespace VLK {

// One watch gives one verdict: `decided` is set by the first failure or by a finished load, and
// after that neither a handler nor Fail calls `failed` again. The address of this object is the
// data argument of every signal connection made here, so those connections have to be cut before
// the object is destroyed.
struct WebViewFirstPageWatch::Native
{
    WebKitWebView* view = nullptr;     // referenced while watched
    WebKitWebResource* page = nullptr; // the page's resource, referenced while watched
    std::function<void(const wxString&)> failed;
    bool decided = false;

    // The flag is set before the callback runs, so a signal that arrives while `failed` is still
    // running cannot report a second time.
    void Fail(const wxString& reason)
    {
        if (decided) {
            return;
        }
        decided = true;
        failed(reason);
    }

    // Does nothing when no page is held, so it can be called repeatedly. The handler goes before
    // the reference, because disconnecting needs a live object.
    void ForgetPage()
    {
        if (page) {
            g_signal_handlers_disconnect_by_data(page, this);
            g_object_unref(page);
            page = nullptr;
        }
    }

    static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        if (self->decided) {
            return;
        }
        // At commit the response has arrived, so its status can be judged. WebKit loads the body
        // of an HTTP error like any page: a 404 raises no "load-failed", and only this test turns
        // it into "HTTP status 404".
        if (event == WEBKIT_LOAD_COMMITTED) {
            const char* uri = webkit_web_view_get_uri(view);
            WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
            WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
            // Zero stands for a missing response as well, and is reported below as "no HTTP
            // answer".
            const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
            if (!uri || !Online::ParseWebAddress(uri)) {
                self->Fail(
                    wxString::Format("it is not a web page: \"%s\"", wxString::FromUTF8(uri ? uri : "")));
            } else if (status < 200 || status > 299) {
                self->Fail(status == 0 ? wxString("no HTTP answer")
                                       : wxString::Format("HTTP status %u", status));
            }
        } else if (event == WEBKIT_LOAD_FINISHED) {
            // Arrived (a failure was reported before this).
            self->decided = true;
            self->ForgetPage();
        }
    }

    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data)
    {
        static_cast<Native*>(data)->Fail(wxString::FromUTF8(error ? error->message : "failed"));
        // FALSE lets WebKit carry on with its own handling of the failure.
        return FALSE;
    }

    // WebKit drops some loads without any load signal (a redirect to a local
    // file): only the page's resource says that it failed.
    static void OnResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*,
                                      gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        // Images, scripts and other parts of the page are passed over. Skipping the resource
        // already held avoids connecting its handler twice.
        if (self->decided || resource != webkit_web_view_get_main_resource(view) || resource == self->page) {
            return;
        }
        // A new main resource replaces the old one, whose later failure no longer counts.
        self->ForgetPage();
        self->page = WEBKIT_WEB_RESOURCE(g_object_ref(resource));
        g_signal_connect(resource, "failed", G_CALLBACK(OnPageFailed), self);
    }

    static void OnPageFailed(WebKitWebResource*, GError* error, gpointer data)
    {
        static_cast<Native*>(data)->Fail(wxString::FromUTF8(error ? error->message : "failed"));
    }

    static void OnProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
    {
        static_cast<Native*>(data)->Fail("the process showing it ended");
    }
};

WebViewFirstPageWatch::WebViewFirstPageWatch(wxWebView* view,
                                             std::function<void(const wxString& reason)> failed)
{
    auto* native = view ? static_cast<WebKitWebView*>(view->GetNativeBackend()) : nullptr;
    // Without a WebKit view `m_native` stays null: nothing is watched and the destructor has
    // nothing to undo.
    if (!native || !WEBKIT_IS_WEB_VIEW(native)) {
        return;
    }
    m_native = std::make_unique<Native>();
    // This reference keeps the WebKit view alive until the destructor has disconnected from it,
    // even if the wxWebView goes first.
    m_native->view = WEBKIT_WEB_VIEW(g_object_ref(native));
    m_native->failed = std::move(failed);
    Native* data = m_native.get();
    g_signal_connect(native, "load-changed", G_CALLBACK(Native::OnLoadChanged), data);
    g_signal_connect(native, "load-failed", G_CALLBACK(Native::OnLoadFailed), data);
    g_signal_connect(native, "resource-load-started", G_CALLBACK(Native::OnResourceLoadStarted), data);
    g_signal_connect(native, "web-process-terminated", G_CALLBACK(Native::OnProcessEnded), data);
}

WebViewFirstPageWatch::~WebViewFirstPageWatch()
{
    if (!m_native) {
        return;
    }
    m_native->ForgetPage();
    g_signal_handlers_disconnect_by_data(m_native->view, m_native.get());
    g_object_unref(m_native->view);
}

// WebKit answers this call with "web-process-terminated", so a watch that is still undecided
// reports it as a failure.
void WebViewEndPageProcesses(wxWebView* view)
{
    auto* native = view ? static_cast<WebKitWebView*>(view->GetNativeBackend()) : nullptr;
    if (native && WEBKIT_IS_WEB_VIEW(native)) {
        webkit_web_view_terminate_web_process(native);
    }
}

} // namespace VLK
