/*
 * Lets GUI tests check colours and brightness as they appear on screen. GrabClientArea settles the
 * window, converts its client area to screen coordinates and copies that rectangle of the root
 * window into a wxImage, which PixelAt and MeanLuminance can read. Theme switching and grabbing
 * need GTK to be initialised first.
 */
#include "ScreenTestSupport.h"

#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <wx/log.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <gtk/gtk.h>

#include <memory>

// These overloads sit in the global namespace with the wx types, because GoogleTest finds PrintTo
// by argument-dependent lookup.
void PrintTo(const wxColour& color, std::ostream* os)
{
    if (!color.IsOk()) {
        *os << "(unset colour)";
        return;
    }
    *os << "rgba(" << int(color.Red()) << ", " << int(color.Green()) << ", " << int(color.Blue()) << ", "
        << int(color.Alpha()) << ")";
}

void PrintTo(const wxSize& size, std::ostream* os)
{
    *os << size.x << " x " << size.y;
}

void PrintTo(const wxRect& rect, std::ostream* os)
{
    *os << "(" << rect.x << ", " << rect.y << ", " << rect.width << ", " << rect.height << ")";
}

void PrintTo(const wxPoint& point, std::ostream* os)
{
    *os << "(" << point.x << ", " << point.y << ")";
}

namespace {

// The GUI application logs errors into message boxes, which would wait for a
// click that never comes; these tests log to stderr instead.
class StderrLogEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { delete wxLog::SetActiveTarget(new wxLogStderr); }
};

// Registration happens before main, but SetUp runs inside RUN_ALL_TESTS; GoogleTest takes
// ownership of the object.
const auto* const g_stderrLog = ::testing::AddGlobalTestEnvironment(new StderrLogEnvironment);

} // namespace

namespace vlktest {

void UseAdwaita(bool dark)
{
    // Without animations a theme change shows at once instead of fading in over 200 ms.
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme",
                 dark ? TRUE : FALSE, "gtk-enable-animations", FALSE, nullptr);
    vlktest::PumpEvents(100);
}

wxImage GrabScreen(const wxRect& rect)
{
    GdkWindow* root = gdk_get_default_root_window();
    const std::unique_ptr<GdkPixbuf, void (*)(gpointer)> pixbuf(
        gdk_pixbuf_get_from_window(root, rect.x, rect.y, rect.width, rect.height), g_object_unref);
    if (!pixbuf) {
        // A failed grab gives an invalid image, so check IsOk() before reading pixels.
        return wxImage();
    }
    const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    wxImage image(rect.width, rect.height, false);
    for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x) {
            // Rows can be padded, so they are stepped by stride: with 3 channels and a stride of
            // 16, pixel (2, 1) starts at byte 1 * 16 + 2 * 3 = 22.
            const guchar* p = pixels + y * stride + x * channels;
            image.SetRGB(x, y, p[0], p[1], p[2]);
        }
    }
    return image;
}

void Settle(wxWindow* window)
{
    wxWindow* top = wxGetTopLevelParent(window);
    // Handling events can queue more painting, hence several rounds; each sync waits until the X
    // server has processed the requests sent so far.
    for (int i = 0; i < 3; ++i) {
        vlktest::PumpEvents(60);
        top->Update();
        gdk_display_sync(gdk_display_get_default());
    }
}

wxImage GrabClientArea(wxWindow* window)
{
    Settle(window);
    const wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
    return GrabScreen(wxRect(origin, window->GetClientSize()));
}

wxColour PixelAt(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

double MeanLuminance(const wxImage& image)
{
    double sum = 0;
    const int w = image.GetWidth();
    const int h = image.GetHeight();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The weights add up to 1, so white gives 255 and pure green about 182.
            sum += 0.2126 * image.GetRed(x, y) + 0.7152 * image.GetGreen(x, y) + 0.0722 * image.GetBlue(x, y);
        }
    }
    return w * h > 0 ? sum / (w * h) : 0;
}

} // namespace vlktest
