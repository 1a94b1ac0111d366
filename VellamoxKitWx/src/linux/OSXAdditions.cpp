// Linux forms of the platform window helpers, on GTK 3, GIO and the
// freedesktop file manager interface.
#include "OSXAdditions.h"

#include "KXWxAdditions.h"

#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <map>
#include <memory>

namespace VLK {

namespace {

struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree
{
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFree
{
    void operator()(gpointer memory) const { g_free(memory); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

// What the helpers remember about one window. GTK widgets have no layer and
// no inherited appearance, so both are kept here and applied by event handlers
// attached on first use; the entry goes with the window.
struct WindowState
{
    bool nearestNeighbour = false;
    wxImage layerImage;
    wxBitmap layerScaled; // layerImage at the client size it was last painted at
    int appearance = -1;  // -1 none, 0 light, 1 dark
    bool draggable = false;
};

std::map<wxWindow*, WindowState> g_windowStates;

GtkCssProvider* ThemeProvider(bool dark)
{
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
    const GCharPtr theme(name);
    // GTK keeps the named providers; they are not ours to release.
    return gtk_css_provider_get_named(theme ? theme.get() : "Adwaita", dark ? "dark" : nullptr);
}

void ApplyProviderToTree(GtkWidget* widget, GtkCssProvider* add, GtkCssProvider* remove)
{
    GtkStyleContext* context = gtk_widget_get_style_context(widget);
    gtk_style_context_remove_provider(context, GTK_STYLE_PROVIDER(remove));
    // Above the screen's theme, below the colours wx sets on single windows.
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(add), GTK_STYLE_PROVIDER_PRIORITY_SETTINGS);
    if (GTK_IS_CONTAINER(widget)) {
        GtkCssProvider* providers[2] = {add, remove};
        // forall, not foreach: the internal children (a frame's box, a button's label) are styled too.
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                auto* pair = static_cast<GtkCssProvider**>(data);
                ApplyProviderToTree(child, pair[0], pair[1]);
            },
            providers);
    }
}

// The text colour of a window in the given theme provider.
GdkRGBA WindowForeground(GtkCssProvider* provider)
{
    GtkWidgetPath* path = gtk_widget_path_new();
    gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
    gtk_widget_path_iter_set_object_name(path, -1, "window");
    gtk_widget_path_iter_add_class(path, -1, GTK_STYLE_CLASS_BACKGROUND);
    const std::unique_ptr<GtkStyleContext, GObjectUnref> context(gtk_style_context_new());
    gtk_style_context_set_path(context.get(), path);
    gtk_widget_path_unref(path);
    gtk_style_context_add_provider(context.get(), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_SETTINGS);
    GdkRGBA color;
    gtk_style_context_get_color(context.get(), GTK_STATE_FLAG_NORMAL, &color);
    return color;
}

// Themes set the text colour on the window node only, and widgets inherit it
// from their parents; a view inside a window of the other variant gets its
// variant's window text colour through a style class of its own.
GtkCssProvider* AppearanceColors()
{
    static const std::unique_ptr<GtkCssProvider, GObjectUnref> provider(gtk_css_provider_new());
    const GdkRGBA darkText = WindowForeground(ThemeProvider(true));
    const GdkRGBA lightText = WindowForeground(ThemeProvider(false));
    const GCharPtr dark(gdk_rgba_to_string(&darkText));
    const GCharPtr light(gdk_rgba_to_string(&lightText));
    const wxString css = wxString::Format(".vlk-appearance-dark { color: %s; }\n"
                                          ".vlk-appearance-light { color: %s; }\n",
                                          dark.get(), light.get());
    gtk_css_provider_load_from_data(provider.get(), css.utf8_str().data(), -1, nullptr);
    return provider.get();
}

void ApplyAppearance(wxWindow* window, bool dark)
{
    GtkWidget* widget = window->GetHandle();
    if (!widget) {
        return;
    }
    ApplyProviderToTree(widget, ThemeProvider(dark), ThemeProvider(!dark));
    GtkStyleContext* context = gtk_widget_get_style_context(widget);
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(AppearanceColors()),
                                   GTK_STYLE_PROVIDER_PRIORITY_SETTINGS);
    gtk_style_context_remove_class(context, dark ? "vlk-appearance-light" : "vlk-appearance-dark");
    gtk_style_context_add_class(context, dark ? "vlk-appearance-dark" : "vlk-appearance-light");
}

void PaintLayer(wxWindow* window, wxPaintEvent& event)
{
    const auto found = g_windowStates.find(window);
    if (found == g_windowStates.end() || !found->second.layerImage.IsOk()) {
        event.Skip();
        return;
    }
    WindowState& state = found->second;
    const wxSize size = window->GetClientSize();
    if (size.x <= 0 || size.y <= 0) {
        return;
    }
    // Stretched here rather than by the drawing context: its filters blend the
    // image's outer pixels with whatever lies outside, and edges must stay exact.
    if (!state.layerScaled.IsOk() || state.layerScaled.GetSize() != size) {
        const wxImage scaled = state.layerImage.Scale(
            size.x, size.y, state.nearestNeighbour ? wxIMAGE_QUALITY_NEAREST : wxIMAGE_QUALITY_BILINEAR);
        state.layerScaled = wxBitmap(scaled, wxBITMAP_SCREEN_DEPTH, 1.0);
    }
    // GTK 3 draws double-buffered, so a plain paint context does not flicker.
    wxPaintDC dc(window);
    dc.DrawBitmap(state.layerScaled, 0, 0, false);
}

void StartMoveDrag(wxWindow* window, wxMouseEvent& event)
{
    const auto found = g_windowStates.find(window);
    wxTopLevelWindow* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(window));
    if (found == g_windowStates.end() || !found->second.draggable || !top || !top->GetHandle()) {
        event.Skip();
        return;
    }
    const wxPoint root = window->ClientToScreen(event.GetPosition());
    // The window manager moves the window from here on (GDK emulates it where
    // the window manager cannot).
    gtk_window_begin_move_drag(GTK_WINDOW(top->GetHandle()), 1, root.x, root.y, gtk_get_current_event_time());
}

WindowState& StateFor(wxWindow* window)
{
    const auto [entry, added] = g_windowStates.try_emplace(window);
    if (added) {
        window->Bind(wxEVT_PAINT, [window](wxPaintEvent& event) { PaintLayer(window, event); });
        window->Bind(wxEVT_LEFT_DOWN, [window](wxMouseEvent& event) { StartMoveDrag(window, event); });
        // Creation events of the windows inside travel up to this one: windows
        // added later take on the appearance given to their container.
        window->Bind(wxEVT_CREATE, [window](wxWindowCreateEvent& event) {
            const auto found = g_windowStates.find(window);
            wxWindow* created = event.GetWindow();
            if (found != g_windowStates.end() && found->second.appearance >= 0 && created &&
                created != window) {
                ApplyAppearance(created, found->second.appearance == 1);
            }
            event.Skip();
        });
        window->Bind(wxEVT_DESTROY, [window](wxWindowDestroyEvent& event) {
            if (event.GetEventObject() == window) {
                g_windowStates.erase(window);
            }
            event.Skip();
        });
    }
    return entry->second;
}

void SetAppearance(wxWindow* window, bool dark)
{
    StateFor(window).appearance = dark ? 1 : 0;
    ApplyAppearance(window, dark);
    window->Refresh();
}

// Opens the folder that holds `path` in the desktop's default application for
// folders: the file cannot be selected, but it is in view.
void OpenContainingFolder(const wxString& path)
{
    const wxString folder = wxFileName(path).GetPath();
    // The converted bytes may point into the string, which must outlive them.
    const wxScopedCharBuffer native = folder.fn_str();
    const GCharPtr uri(g_filename_to_uri(native.data(), nullptr, nullptr));
    if (!uri) {
        return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
        const GErrorPtr owned(error);
        wxLogMessage("Could not open the folder \"%s\": %s", folder, wxString::FromUTF8(error->message));
    }
}

struct RevealRequest
{
    wxString path;
    wxString uri;
};

void OnShowItemsReply(GObject* source, GAsyncResult* result, gpointer data)
{
    const std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    const GErrorPtr owned(error);
    // No file manager on the bus (or it refused): show the folder instead.
    OpenContainingFolder(request->path);
}

void OnSessionBus(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
    GError* error = nullptr;
    const std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_bus_get_finish(result, &error));
    if (!bus) {
        const GErrorPtr owned(error);
        OpenContainingFolder(request->path);
        return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", request->uri.utf8_str().data());
    // Asynchronous: starting a file manager through D-Bus activation can take
    // seconds, and the user interface must not wait for it.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, OnShowItemsReply, request.release());
}

wxBitmap BitmapFromPixbuf(GdkPixbuf* pixbuf)
{
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool hasAlpha = gdk_pixbuf_get_has_alpha(pixbuf) && channels == 4;
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) {
        return wxBitmap();
    }
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    wxImage image(width, height, false);
    if (hasAlpha) {
        image.InitAlpha();
    }
    for (int y = 0; y < height; ++y) {
        const guchar* row = pixels + size_t(y) * size_t(stride);
        for (int x = 0; x < width; ++x) {
            const guchar* pixel = row + size_t(x) * size_t(channels);
            image.SetRGB(x, y, pixel[0], pixel[1], pixel[2]);
            if (hasAlpha) {
                image.SetAlpha(x, y, pixel[3]);
            }
        }
    }
    return wxBitmap(image);
}

bool g_appNapActivity = false;

} // namespace

// OSXMakeMetalRenderer lives with the frame renderer's view (GLView.cpp): it needs OpenGL.

void OSXCreateLayerBackedView(wxWindow* window)
{
    if (!window) {
        return;
    }
    WindowState& state = StateFor(window);
    // Device pixels stay sharp when magnified. GTK does not animate content changes.
    state.nearestNeighbour = true;
    state.layerScaled = wxBitmap();
}

void OSXSetLayerImage(wxWindow* window, const wxImage& image)
{
    if (!window) {
        return;
    }
    WindowState& state = StateFor(window);
    state.layerImage = image.IsOk() ? image.Copy() : wxImage();
    state.layerScaled = wxBitmap();
    window->Refresh(false);
}

void OSXSetWindowColorSpace(wxWindow* /*window*/, const wxString& /*name*/)
{
    // X11 and Wayland windows carry no colour space of their own; output is sRGB already.
}

void OSXHideWindowTitle(wxWindow* /*view*/, bool /*hide*/)
{
    // The window manager draws the title; the only way to hide it, an empty title,
    // would also blank the window's name in task bars and window lists.
}

void OSXSetupTransparentTitlebar(wxWindow* /*view*/)
{
    // Title bars belong to the window manager; content cannot extend under them.
}

void OSXForceLightMode(wxWindow* view)
{
    if (wxWindow* top = view ? wxGetTopLevelParent(view) : nullptr) {
        SetAppearance(top, false);
    }
}

void OSXSetWindowDraggableByBackground(wxWindow* view, bool draggable)
{
    if (view) {
        StateFor(view).draggable = draggable;
    }
}

void OSXSetBezelStyle(wxWindow* /*view*/, int /*style*/)
{
    // GTK buttons have no bezel styles; the theme decides their look.
}

void OSXSetAppearanceDark(wxWindow* view, bool dark)
{
    if (view) {
        SetAppearance(view, dark);
    }
}

void* OSXVisualEffectsView(wxWindow* /*view*/, bool /*dark*/)
{
    // GTK 3 has no translucent system materials (blur is the compositor's business).
    return nullptr;
}

void OSXSetForegroundColorToInactive(wxWindow* window)
{
    if (dynamic_cast<wxTextCtrl*>(window) || dynamic_cast<wxStaticText*>(window)) {
        window->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    }
}

void OSXActivateFileViewer(const wxString& path, bool /*isDirectory*/)
{
    if (path.empty()) {
        return;
    }
    wxFileName name(path);
    name.MakeAbsolute();
    const wxString absolute = name.GetFullPath();
    const wxScopedCharBuffer native = absolute.fn_str();
    const GCharPtr uri(g_filename_to_uri(native.data(), nullptr, nullptr));
    if (!uri) {
        return;
    }
    auto request = std::make_unique<RevealRequest>();
    request->path = absolute;
    request->uri = wxString::FromUTF8(uri.get());
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, OnSessionBus, request.release());
}

wxBitmapBundle OSXBitmapBundleFromImage(const wxString& name, bool isTemplate)
{
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    const wxScopedCharBuffer iconName = name.utf8_str();
    if (name.empty() || !theme || !gtk_icon_theme_has_icon(theme, iconName.data())) {
        return wxBitmapBundle();
    }
    wxVector<wxBitmap> bitmaps;
    for (const int size : {16, 24, 32, 48, 64}) {
        const std::unique_ptr<GdkPixbuf, GObjectUnref> pixbuf(
            gtk_icon_theme_load_icon(theme, iconName.data(), size, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr));
        if (!pixbuf) {
            continue;
        }
        wxBitmap bitmap = BitmapFromPixbuf(pixbuf.get());
        // A template image carries only a shape, drawn in the current text colour.
        if (isTemplate) {
            bitmap = KXTintBitmapWithColor(bitmap, wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
        }
        if (bitmap.IsOk()) {
            bitmaps.push_back(bitmap);
        }
    }
    return bitmaps.empty() ? wxBitmapBundle() : wxBitmapBundle::FromBitmaps(bitmaps);
}

void OSXApplyScrollViewBorders(wxWindow* window)
{
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    if (widget && GTK_IS_SCROLLED_WINDOW(widget)) {
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widget), GTK_SHADOW_IN);
    }
}

void OSXActivateAllWindows()
{
    wxWindow* active = wxGetActiveWindow();
    wxTopLevelWindow* activeTop =
        active ? dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(active)) : nullptr;
    for (wxWindow* window : wxTopLevelWindows) {
        if (window->IsShown() && window != activeTop) {
            window->Raise();
        }
    }
    // The window the user worked in last stays in front of the others.
    if (activeTop && activeTop->IsShown()) {
        activeTop->Raise();
    }
}

// Linux does not throttle background applications, so there is nothing to
// hold off; the activity is only book-kept, so that pairs of calls behave alike everywhere.
void OSXAppNapDisable()
{
    g_appNapActivity = true;
}

void OSXAppNapEnable()
{
    g_appNapActivity = false;
}

bool OSXAppNapIsDisabled()
{
    return g_appNapActivity;
}

} // namespace VLK
