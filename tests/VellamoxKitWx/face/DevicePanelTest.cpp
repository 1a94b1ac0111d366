/*
 * Tests the panel's keyboard focus with real pointer clicks, and its optional paint handler by
 * reading a pixel back from the screen.
 */
#include "DevicePanel.h"

#include "FaceTestSupport.h"
#include "ScreenTestSupport.h"
#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/uiaction.h>

using namespace VLK;
using facetest::Host;

namespace {

TEST(DevicePanel, ClickTakesTheFocusOnlyWhenAllowed)
{
    Host host;
    auto* other = new wxButton(host.panel, wxID_ANY, "other", wxPoint(200, 10));
    auto* panel = new DevicePanel(host.panel, wxID_ANY, wxPoint(10, 10), wxSize(80, 60));
    EXPECT_FALSE(panel->AcceptsFocus());
    EXPECT_FALSE(panel->AcceptsFocusFromKeyboard());
    host.ShowAndSettle(panel);
    int presses = 0;
    // Skipping the event lets the panel's own mouse handling run after the count; without it the
    // click might never reach the focus logic.
    panel->Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent& event) {
        ++presses;
        event.Skip();
    });

    // The two clicks land far enough apart for GTK not to make them a double click.
    wxUIActionSimulator mouse;
    // Starts each click with the focus on the other button, so a later change can only come from
    // the click. Waiting for the pointer, the press and the release in turn keeps one click from
    // running into the next.
    auto clickPanelAt = [&](const wxPoint& client) {
        other->SetFocus();
        EXPECT_TRUE(vlktest::PumpUntil([&] { return wxWindow::FindFocus() == other; }, 2000));
        const int before = presses;
        const wxPoint at = panel->ClientToScreen(client);
        mouse.MouseMove(at);
        vlktest::PumpUntil([&] { return wxGetMouseState().GetPosition() == at; }, 2000);
        mouse.MouseClick();
        EXPECT_TRUE(vlktest::PumpUntil([&] { return presses > before; }, 2000));
        vlktest::PumpUntil([&] { return !wxGetMouseState().LeftIsDown(); }, 2000);
        vlktest::Settle(panel);
    };

    clickPanelAt(wxPoint(10, 10));
    EXPECT_EQ(wxWindow::FindFocus(), other);

    panel->SetAcceptsFocus(true);
    EXPECT_TRUE(panel->AcceptsFocusFromKeyboard());
    clickPanelAt(wxPoint(60, 45));
    // Focus can change some time after the click, so it is awaited and not read once.
    EXPECT_TRUE(vlktest::PumpUntil([&] { return wxWindow::FindFocus() == panel; }, 2000));
}

TEST(DevicePanel, PaintHandlerFillsWithTheFillColourWhenBound)
{
    Host host;
    auto* panel = new DevicePanel();
    // Set before Create, so the window starts with the style that leaves its whole background to
    // the paint handler.
    panel->SetBackgroundStyle(wxBG_STYLE_PAINT);
    ASSERT_TRUE(panel->Create(host.panel, wxID_ANY, wxPoint(10, 10), wxSize(80, 60)));
    panel->Bind(wxEVT_PAINT, &DevicePanel::OnPaint, panel);
    panel->SetFillColour(wxColour(0, 0, 200));
    host.ShowAndSettle(panel);
    EXPECT_EQ(vlktest::PixelAt(vlktest::GrabClientArea(panel), 40, 30), wxColour(0, 0, 200));
}

} // namespace
