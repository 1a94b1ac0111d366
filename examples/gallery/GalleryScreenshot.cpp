#include "GalleryScreenshot.h"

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
