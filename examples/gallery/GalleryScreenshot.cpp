/*
 * Reads a shown GTK window back into a PNG and lets a caller wait until that window has been
 * painted. Both functions reach through wx to the GTK widget and give false when it has no GDK
 * window or frame clock yet.
 */
#include "GalleryScreenshot.h"

#include <wx/app.h>
#include <wx/window.h>

#include <gtk/gtk.h>

#include <memory>

bool SaveWindowScreenshot(wxWindow* window, const wxString& path)
{
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    GdkWindow* gdkWindow = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!gdkWindow) {
        return false;
    }
    // Waits until the X server has handled the drawing requests already sent; otherwise the pixels
    // read back could be older than what was drawn.
    gdk_display_sync(gdk_window_get_display(gdkWindow));
    const int width = gdk_window_get_width(gdkWindow);
    const int height = gdk_window_get_height(gdkWindow);
    const std::unique_ptr<GdkPixbuf, void (*)(gpointer)> pixbuf(
        gdk_pixbuf_get_from_window(gdkWindow, 0, 0, width, height), g_object_unref);
    if (!pixbuf) {
        return false;
    }
    return gdk_pixbuf_save(pixbuf.get(), path.utf8_str(), "png", nullptr, nullptr) != FALSE;
}

namespace {

// Belongs to the signal connection: the destroy function given to g_signal_connect_data deletes
// it, so nothing else may.
struct FirstPaint
{
    std::function<void()> then;
    gulong handler = 0;
};

void OnAfterPaint(GdkFrameClock* clock, gpointer data)
{
    auto* waiting = static_cast<FirstPaint*>(data);
    // After this cycle has finished, from the event loop.
    wxTheApp->CallAfter(std::move(waiting->then));
    // Frees `waiting` once the emission is over.
    g_signal_handler_disconnect(clock, waiting->handler);
}

} // namespace

bool CallAfterFirstPaint(wxWindow* window, std::function<void()> then)
{
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    GdkFrameClock* clock = widget ? gtk_widget_get_frame_clock(widget) : nullptr;
    if (!clock) {
        return false;
    }
    // From here the callback lives in `waiting`, and the disconnect makes it run once, not on each
    // paint.
    auto* waiting = new FirstPaint{std::move(then)};
    waiting->handler = g_signal_connect_data(
        clock, "after-paint", G_CALLBACK(OnAfterPaint), waiting,
        [](gpointer data, GClosure*) { delete static_cast<FirstPaint*>(data); }, GConnectFlags(0));
    // A paint may already be due; ask for one in case none is.
    gtk_widget_queue_draw(widget);
    return true;
}
