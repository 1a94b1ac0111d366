/*
 * Runs the window helper functions against real GTK widgets and judges them by their visible
 * effect: grabbed pixels, style colours, X stacking order and window positions. The fixture
 * creates a frame with a panel and a vertical sizer; a test adds its controls and calls Show,
 * which lays out, raises and settles the window before anything is measured. Many tests take a
 * reading first and compare later ones with it, so they don't depend on the theme's exact colours.
 * The theme is global to the process and is therefore set to light before and after each fixture
 * test.
 */
#include "OSXAdditions.h"

#include "KXWxAdditions.h"
#include "ScreenTestSupport.h"
#include "VXBox.h"
#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

using namespace VLK;

namespace {

class WindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vlktest::UseAdwaita(false);
        frame = new wxFrame(nullptr, wxID_ANY, "helpers", wxPoint(40, 40), wxSize(320, 240));
        panel = new wxPanel(frame);
        sizer = new wxBoxSizer(wxVERTICAL);
        panel->SetSizer(sizer);
    }
    void TearDown() override
    {
        frame->Destroy();
        // A test may leave the dark theme on or fail halfway through, and the tests after it
        // expect to start light.
        vlktest::UseAdwaita(false);
        vlktest::PumpEvents(20);
    }
    // Call after the controls are in the sizer, as the layout is done here. A control added later
    // needs another Layout.
    void Show()
    {
        panel->Layout();
        frame->Show();
        frame->Raise();
        vlktest::Settle(frame);
    }

    wxFrame* frame = nullptr;
    wxPanel* panel = nullptr;
    wxBoxSizer* sizer = nullptr;
};

// A window that paints itself blue through its static event table, as the
// screen display does.
VXBox* BlueBox(wxWindow* parent, const wxSize& size)
{
    auto* box = new VXBox(parent, VXBoxTypeColor, wxID_ANY, wxDefaultPosition, size);
    box->fillColor = *wxBLUE;
    return box;
}

// Two pixels, red then green. Stretched over a window 100 wide, each covers 50 columns.
wxImage RedGreen()
{
    wxImage image(2, 1);
    image.SetRGB(0, 0, 255, 0, 0);
    image.SetRGB(1, 0, 0, 255, 0);
    return image;
}

TEST_F(WindowFixture, LayerImageCoversTheWindowStretched)
{
    VXBox* sharp = BlueBox(panel, wxSize(100, 20));
    VXBox* smooth = BlueBox(panel, wxSize(100, 20));
    sizer->Add(sharp, 0, wxALL, 5);
    sizer->Add(smooth, 0, wxALL, 5);
    Show();
    const wxImage before = vlktest::GrabClientArea(sharp);
    // Shows that the box paints itself blue, so later red and green can come only from the layer
    // image.
    ASSERT_EQ(vlktest::PixelAt(before, 50, 10), *wxBLUE);

    // Just the first box is made layer-backed, which is the difference between sharp and smooth
    // scaling below.
    OSXCreateLayerBackedView(sharp);
    OSXSetLayerImage(sharp, RedGreen());
    OSXSetLayerImage(smooth, RedGreen());
    // Nearest-neighbour magnification: every pixel is pure red or pure green,
    // red on the left half and green on the right (the boundary may be off by one).
    const wxImage image = vlktest::GrabClientArea(sharp);
    ASSERT_EQ(image.GetSize(), wxSize(100, 20));
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 100; ++x) {
            const wxColour pixel = vlktest::PixelAt(image, x, y);
            ASSERT_TRUE(pixel == *wxRED || pixel == *wxGREEN) << x << "," << y;
            // Columns 49 to 51 may be either colour; outside them the side decides.
            if (x < 49) {
                ASSERT_EQ(pixel, *wxRED) << x << "," << y;
            } else if (x > 51) {
                ASSERT_EQ(pixel, *wxGREEN) << x << "," << y;
            }
        }
    }
    // A layer that was not made layer-backed first magnifies smoothly.
    const wxImage blended = vlktest::GrabClientArea(smooth);
    EXPECT_EQ(vlktest::PixelAt(blended, 0, 10), *wxRED);
    EXPECT_EQ(vlktest::PixelAt(blended, 99, 10), *wxGREEN);
    const wxColour middle = vlktest::PixelAt(blended, 50, 10);
    // Red and green together in one pixel can't come from nearest-neighbour scaling, which picks
    // one source pixel.
    EXPECT_TRUE(middle.Red() > 0 && middle.Green() > 0) << "no blending in the middle";

    // A later image replaces the first; an empty one hands the window its own painting back.
    wxImage white(1, 1);
    white.SetRGB(0, 0, 255, 255, 255);
    OSXSetLayerImage(sharp, white);
    EXPECT_EQ(vlktest::PixelAt(vlktest::GrabClientArea(sharp), 50, 10), *wxWHITE);
    // The blue expected next is the box's own fill, so the layer must be gone and the window
    // repainted.
    OSXSetLayerImage(sharp, wxImage());
    EXPECT_EQ(vlktest::PixelAt(vlktest::GrabClientArea(sharp), 50, 10), *wxBLUE);
}

TEST_F(WindowFixture, LayerOfADestroyedWindowIsForgotten)
{
    VXBox* first = BlueBox(panel, wxSize(40, 20));
    sizer->Add(first);
    Show();
    OSXSetLayerImage(first, RedGreen());
    first->Destroy();
    // Gives any pending cleanup for the first window time to run before the second is created.
    vlktest::PumpEvents(50);
    // A new window (possibly at the same address) starts without a layer.
    VXBox* second = BlueBox(panel, wxSize(40, 20));
    sizer->Add(second);
    panel->Layout();
    EXPECT_EQ(vlktest::PixelAt(vlktest::GrabClientArea(second), 5, 10), *wxBLUE);
}

// Grabs the button afresh on each call, so the value follows the appearance at that moment.
double ButtonLuminance(wxWindow* button)
{
    return vlktest::MeanLuminance(vlktest::GrabClientArea(button));
}

TEST_F(WindowFixture, DarkAppearanceReachesTheWindowAndLaterChildren)
{
    auto* button = new wxButton(panel, wxID_ANY, "Reset");
    sizer->Add(button, 0, wxALL, 10);
    Show();
    const double light = ButtonLuminance(button);

    // A null view must be accepted and leave the button as it was.
    OSXSetAppearanceDark(nullptr, true);
    EXPECT_NEAR(ButtonLuminance(button), light, 1.0) << "a null view changed something";

    OSXSetAppearanceDark(panel, true);
    const double dark = ButtonLuminance(button);
    // The wide margin of 60 rules out small rendering differences, while the return to light is
    // held to within 3.
    EXPECT_LT(dark, light - 60) << "light " << light << ", dark " << dark;

    // Created after the switch and without another call, so it must pick up the dark look from its
    // surroundings.
    auto* later = new wxButton(panel, wxID_ANY, "Later");
    sizer->Add(later, 0, wxALL, 10);
    panel->Layout();
    EXPECT_LT(ButtonLuminance(later), light - 60);

    OSXSetAppearanceDark(panel, false);
    EXPECT_NEAR(ButtonLuminance(button), light, 3.0);
    EXPECT_NEAR(ButtonLuminance(later), light, 3.0);
}

TEST_F(WindowFixture, ForceLightModeOverridesADarkSystem)
{
    auto* button = new wxButton(panel, wxID_ANY, "Reset");
    sizer->Add(button, 0, wxALL, 10);
    Show();
    const double light = ButtonLuminance(button);
    // Plays the part of the dark system; it is not switched back before the override is measured.
    vlktest::UseAdwaita(true);
    const double dark = ButtonLuminance(button);
    // Without a clear drop here, the final check would pass even if forcing light mode did
    // nothing.
    ASSERT_LT(dark, light - 60);
    // Called with the button itself, not with the frame.
    OSXForceLightMode(button);
    EXPECT_NEAR(ButtonLuminance(button), light, 3.0);
}

double TextLuminance(wxWindow* window)
{
    // Styles are recomputed when GTK next validates them.
    vlktest::Settle(window);
    GtkStyleContext* context = gtk_widget_get_style_context(window->GetHandle());
    GdkRGBA color;
    gtk_style_context_get_color(context, gtk_style_context_get_state(context), &color);
    return 0.2126 * color.red + 0.7152 * color.green + 0.0722 * color.blue;
}

TEST_F(WindowFixture, ControlDarkThemeIsTransparentWithLightText)
{
    auto* label = new wxStaticText(panel, wxID_ANY, "Crank");
    sizer->Add(label);
    Show();
    EXPECT_LT(TextLuminance(label), 0.5);
    // Applied to the panel, yet the label's text has to turn light too, so the theme must reach
    // the children.
    KXControlSetDarkTheme(panel);
    EXPECT_EQ(panel->GetBackgroundColour(), wxColour(0, 0, 0, 0));
    EXPECT_GT(TextLuminance(label), 0.5);
}

TEST_F(WindowFixture, InactiveForegroundOnlyForTextFields)
{
    auto* text = new wxTextCtrl(panel, wxID_ANY, "field");
    auto* label = new wxStaticText(panel, wxID_ANY, "label");
    auto* button = new wxButton(panel, wxID_ANY, "button");
    // Taken before the loop, because the button is expected to keep this colour.
    const wxColour buttonBefore = button->GetForegroundColour();
    const wxColour secondary = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    // If the field already had the secondary colour, the check after the loop would prove nothing.
    ASSERT_NE(text->GetForegroundColour(), secondary);
    // The casts give the list one element type, without which the loop could not deduce it.
    for (wxWindow* window :
         {static_cast<wxWindow*>(text), static_cast<wxWindow*>(label), static_cast<wxWindow*>(button)}) {
        OSXSetForegroundColorToInactive(window);
    }
    EXPECT_EQ(text->GetForegroundColour(), secondary);
    EXPECT_EQ(label->GetForegroundColour(), secondary);
    EXPECT_EQ(button->GetForegroundColour(), buttonBefore);
}

TEST_F(WindowFixture, ScrollViewGetsASunkenBorder)
{
    auto* scrolled = new wxScrolledWindow(panel, wxID_ANY, wxDefaultPosition, wxSize(80, 80),
                                          wxVSCROLL | wxHSCROLL | wxBORDER_NONE);
    GtkWidget* widget = scrolled->GetHandle();
    ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(widget));
    // Created without a border, so the sunken shadow found later must come from the helper.
    ASSERT_EQ(gtk_scrolled_window_get_shadow_type(GTK_SCROLLED_WINDOW(widget)), GTK_SHADOW_NONE);
    OSXApplyScrollViewBorders(scrolled);
    EXPECT_EQ(gtk_scrolled_window_get_shadow_type(GTK_SCROLLED_WINDOW(widget)), GTK_SHADOW_IN);
    // A panel and a null pointer are both accepted; these calls have nothing to check beyond
    // returning.
    OSXApplyScrollViewBorders(panel);
    OSXApplyScrollViewBorders(nullptr);
}

TEST(WindowHelpers, NamedImagesComeFromTheIconTheme)
{
    const wxBitmapBundle plain = OSXBitmapBundleFromImage("text-editor-symbolic", false);
    ASSERT_TRUE(plain.IsOk());
    const wxImage image = plain.GetBitmap(wxSize(16, 16)).ConvertToImage();
    ASSERT_EQ(image.GetSize(), wxSize(16, 16));
    ASSERT_TRUE(image.HasAlpha());
    int drawn = 0;
    for (int i = 0; i < 16 * 16; ++i) {
        // Counts pixels that are not fully transparent. A blank image of the right size would pass
        // the checks above but not this one.
        drawn += image.GetAlpha(i % 16, i / 16) > 0;
    }
    EXPECT_GT(drawn, 10);

    // A template image is drawn in the text colour.
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    const wxImage tinted =
        OSXBitmapBundleFromImage("text-editor-symbolic", true).GetBitmap(wxSize(32, 32)).ConvertToImage();
    ASSERT_EQ(tinted.GetSize(), wxSize(32, 32));
    for (int i = 0; i < 32 * 32; ++i) {
        // Turns the running index into a position: 70 becomes column 6 of row 2.
        const int x = i % 32, y = i / 32;
        // Fully transparent pixels are skipped, as their colour is not visible. Partly transparent
        // ones must still carry the exact text colour, with just the alpha varying.
        if (tinted.GetAlpha(x, y) > 0) {
            ASSERT_EQ(vlktest::PixelAt(tinted, x, y), wxColour(text.Red(), text.Green(), text.Blue()))
                << x << "," << y;
        }
    }

    // An unknown or empty name yields a bundle that is not OK, so callers can test for it.
    EXPECT_FALSE(OSXBitmapBundleFromImage("vellamox-no-such-image", false).IsOk());
    EXPECT_FALSE(OSXBitmapBundleFromImage("", true).IsOk());
}

// The activity is a state, not a count: after two disables in a row, one enable must release it.
// The steps also repeat enable with nothing held, and then disable again to show that it can be
// taken anew.
TEST(WindowHelpers, AppNapActivityIsKeptOnce)
{
    struct Step
    {
        bool disable;
        bool heldAfter;
    };
    // Starts from a known state, whatever ran earlier in the process.
    OSXAppNapEnable();
    ASSERT_FALSE(OSXAppNapIsDisabled());
    const Step steps[] = {{false, false}, {true, true},   {true, true},
                          {false, false}, {false, false}, {true, true}};
    for (const Step& step : steps) {
        step.disable ? OSXAppNapDisable() : OSXAppNapEnable();
        EXPECT_EQ(OSXAppNapIsDisabled(), step.heldAfter);
    }
    // The last step leaves the activity held, so it is released for the tests that follow.
    OSXAppNapEnable();
}

// Top-level X windows from bottom to top (no window manager runs under Xvfb,
// so they are the root's own children).
std::vector<Window> Stacking()
{
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    // XQueryTree lists the children in stacking order, bottom first. The list belongs to the
    // caller, so it is copied and then released with XFree.
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    std::vector<Window> order(children, children + count);
    XFree(children);
    return order;
}

// The widget must be realized, since it has no GDK window, and so no X id, before that.
Window XidOf(GtkWidget* widget)
{
    return gdk_x11_window_get_xid(gtk_widget_get_window(widget));
}

// A higher index means nearer the top. Each call queries the server again, so the result reflects
// the current order. A window that is not among the root's children gives the list's size, which
// compares as above the others.
size_t StackIndex(Window window)
{
    const std::vector<Window> order = Stacking();
    return std::find(order.begin(), order.end(), window) - order.begin();
}

TEST_F(WindowFixture, ActivateAllWindowsRaisesThemAboveOthers)
{
    auto* second = new wxFrame(nullptr, wxID_ANY, "second", wxPoint(60, 60), wxSize(200, 150));
    // Never shown, to check at the end that raising the windows does not also reveal hidden ones.
    auto* hidden = new wxFrame(nullptr, wxID_ANY, "hidden", wxPoint(80, 80), wxSize(200, 150));
    Show();
    second->Show();
    vlktest::Settle(second);

    // Another client's window on top of both.
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // From (30, 30) and 400 by 300 in size, it covers both frames completely.
    gtk_window_move(GTK_WINDOW(other), 30, 30);
    gtk_window_resize(GTK_WINDOW(other), 400, 300);
    gtk_widget_show(other);
    gtk_window_present(GTK_WINDOW(other));
    vlktest::Settle(second);
    const Window otherId = XidOf(other);
    // Establishes that the other window really is on top, or the reversed checks after the call
    // would be empty.
    ASSERT_GT(StackIndex(otherId), StackIndex(XidOf(frame->GetHandle())));
    ASSERT_GT(StackIndex(otherId), StackIndex(XidOf(second->GetHandle())));

    OSXActivateAllWindows();
    vlktest::Settle(second);
    EXPECT_LT(StackIndex(otherId), StackIndex(XidOf(frame->GetHandle())));
    EXPECT_LT(StackIndex(otherId), StackIndex(XidOf(second->GetHandle())));
    EXPECT_FALSE(hidden->IsShown());

    // Created directly through GTK, so the fixture's teardown does not remove it.
    gtk_widget_destroy(other);
    second->Destroy();
    hidden->Destroy();
}

TEST_F(WindowFixture, DraggingTheBackgroundMovesTheWindowWhenAllowed)
{
    auto* blocker = new wxPanel(panel, wxID_ANY, wxDefaultPosition, wxSize(50, 50));
    sizer->Add(blocker);
    Show();
    wxUIActionSimulator mouse;
    // Presses at a point, moves in four steps and releases. Events are pumped after each action so
    // that the window handles them one by one. The last step is at 4 x 15 and 4 x 10, so the
    // pointer travels (60, 40) in all.
    auto drag = [&](const wxPoint& from) {
        mouse.MouseMove(from);
        vlktest::PumpEvents(50);
        mouse.MouseDown();
        vlktest::PumpEvents(100);
        for (int step = 1; step <= 4; ++step) {
            mouse.MouseMove(from + wxPoint(15 * step, 10 * step));
            vlktest::PumpEvents(60);
        }
        mouse.MouseUp();
        vlktest::PumpEvents(150);
    };

    const wxPoint start = frame->GetScreenPosition();
    // Well clear of the blocker, which takes up the 50 by 50 corner at the top left, so the press
    // lands on the panel itself.
    drag(panel->ClientToScreen(wxPoint(200, 150)));
    EXPECT_EQ(frame->GetScreenPosition(), start) << "moved without permission";

    OSXSetWindowDraggableByBackground(panel, true);
    drag(panel->ClientToScreen(wxPoint(200, 150)));
    // Moving a window takes a round trip through the X server, so the new position may arrive
    // late. The exact comparison below decides the result.
    vlktest::PumpUntil([&] { return frame->GetScreenPosition() != start; }, 1000);
    // The frame has to move by the same (60, 40) as the pointer, with no jump at the start of the
    // drag.
    EXPECT_EQ(frame->GetScreenPosition(), start + wxPoint(60, 40));

    // A press on a window inside the background does not drag.
    const wxPoint moved = frame->GetScreenPosition();
    // The middle of the blocker, while dragging is still allowed on the panel behind it.
    drag(blocker->ClientToScreen(wxPoint(25, 25)));
    EXPECT_EQ(frame->GetScreenPosition(), moved);

    // Taking the permission back must stop the dragging again, so the position remains where the
    // one allowed drag left it.
    OSXSetWindowDraggableByBackground(panel, false);
    drag(panel->ClientToScreen(wxPoint(200, 150)));
    EXPECT_EQ(frame->GetScreenPosition(), moved);
}

} // namespace
