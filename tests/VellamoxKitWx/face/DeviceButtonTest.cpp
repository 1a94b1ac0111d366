/*
 * Drives a real DeviceButton in a shown host window and checks which events it sends for presses,
 * clicks, leaving and disabling, and how its highlight and background look on screen. A test calls
 * Make before touching the button, whose pointer is null until then, and then works it through a
 * pointer simulator or through its own state setters. Simulated input arrives asynchronously, so
 * the helpers wait for it before the test looks. States turns the collected events into a string
 * that grows until host.events is cleared.
 */
#include "DeviceButton.h"

#include "FaceTestSupport.h"
#include "ScreenTestSupport.h"
#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <wx/uiaction.h>

#include <string>
#include <vector>

using namespace VLK;
using facetest::Drain;
using facetest::Host;

namespace {

constexpr int kCode = 32;

class DeviceButtonTest : public ::testing::Test
{
protected:
    void Make(long style)
    {
        button = new DeviceButton(host.panel, wxID_ANY, "A", wxPoint(60, 60), wxSize(60, 60), style);
        button->SetButtonCode(kCode);
        button->SetBackgroundColour(wxColour(100, 100, 100));
        button->SetForegroundColour(*wxBLACK);
        host.ShowAndSettle(button);
        // Start from a pointer well away from the button.
        MoveTo(Outside());
    }

    wxPoint Inside() const { return button->ClientToScreen(wxPoint(30, 30)); }
    // The button is 60 pixels wide, so x 200 lies 140 pixels past its right edge, while Inside is
    // its centre.
    wxPoint Outside() const { return button->ClientToScreen(wxPoint(200, 30)); }

    // Moves the pointer and waits for the button to see it come or go (the
    // hover state is not readable, so a short settle follows every move).
    void MoveTo(const wxPoint& point)
    {
        mouse.MouseMove(point);
        vlktest::PumpUntil([&] { return wxGetMouseState().GetPosition() == point; }, 2000);
        vlktest::Settle(button);
    }
    // Waits for the button's own pressed flag, so it needs the pointer over an enabled button. A
    // failed ASSERT here leaves only this helper; the test goes on.
    void Down()
    {
        mouse.MouseDown();
        ASSERT_TRUE(vlktest::PumpUntil([&] { return button->IsPressed(); }, 2000))
            << "the press never arrived";
    }
    void Up()
    {
        // Waits on the mouse state, not on IsPressed: after the pointer has left, the button may
        // be unpressed long before the mouse button goes up.
        mouse.MouseUp();
        ASSERT_TRUE(vlktest::PumpUntil([&] { return !wxGetMouseState().LeftIsDown(); }, 2000));
        vlktest::Settle(button);
    }

    // The pressed flags of the events received so far ("1" pressed, "0" released).
    std::string States()
    {
        EXPECT_TRUE(Drain(button));
        std::string states;
        // The events stay in the list, so a later call repeats the earlier ones: "1" after a press
        // becomes "10" after its release.
        for (const facetest::ReceivedEvent& event : host.events) {
            EXPECT_EQ(event.type, wxEVT_BUTTON);
            EXPECT_EQ(event.object, button);
            EXPECT_EQ(event.extraLong, kCode);
            states += event.integer ? '1' : '0';
        }
        return states;
    }

    Host host;
    DeviceButton* button = nullptr;
    wxUIActionSimulator mouse;
};

TEST_F(DeviceButtonTest, PressAndReleaseStyleReportsEveryPressAndRelease)
{
    Make(DEVICE_BUTTON_DEVICE);
    MoveTo(Inside());
    Down();
    EXPECT_EQ(States(), "1");
    EXPECT_TRUE(button->IsHighlighted());
    Up();
    EXPECT_EQ(States(), "10");
    EXPECT_FALSE(button->IsPressed());
    EXPECT_FALSE(button->IsHighlighted());
}

TEST_F(DeviceButtonTest, PressAndReleaseStyleReleasesWhenThePointerLeaves)
{
    Make(DEVICE_BUTTON_DEVICE);
    MoveTo(Inside());
    Down();
    MoveTo(Outside());
    // The release came with leaving, before the mouse button went up.
    EXPECT_EQ(States(), "10");
    EXPECT_FALSE(button->IsPressed());
    Up();
    EXPECT_EQ(States(), "10");
    // Coming back without pressing is no press.
    MoveTo(Inside());
    EXPECT_EQ(States(), "10");
}

TEST_F(DeviceButtonTest, DoubleClickIsTwoPressesAndTwoReleases)
{
    Make(DEVICE_BUTTON_DEVICE);
    MoveTo(Inside());
    mouse.MouseDblClick();
    // Waiting for at least four lets a surplus event through to the exact comparison below, which
    // then fails.
    ASSERT_TRUE(vlktest::PumpUntil([&] { return host.events.size() >= 4; }, 3000));
    EXPECT_EQ(States(), "1010");
}

TEST_F(DeviceButtonTest, ClickStyleReportsOneEventPerClickInside)
{
    Make(DEVICE_BUTTON_CLICK);
    MoveTo(Inside());
    Down();
    EXPECT_EQ(States(), "");
    Up();
    // Posted after the release, so the event says "not pressed".
    EXPECT_EQ(States(), "0");
}

TEST_F(DeviceButtonTest, ClickStyleCancelsWhenThePointerLeavesEvenIfItComesBack)
{
    Make(DEVICE_BUTTON_CLICK);
    MoveTo(Inside());
    Down();
    MoveTo(Outside());
    // The mouse button is still held here; coming back does not revive the cancelled press.
    MoveTo(Inside());
    Up();
    EXPECT_EQ(States(), "");
}

TEST_F(DeviceButtonTest, HoverHighlightComesBackOnReleaseOnlyWithThePointerInside)
{
    Make(DEVICE_BUTTON_CLICK | DEVICE_BUTTON_HIGHLIGHT);
    MoveTo(Inside());
    EXPECT_TRUE(button->IsHighlighted());
    Down();
    Up();
    EXPECT_TRUE(button->IsHighlighted()) << "still hovering after the click";
    EXPECT_EQ(States(), "0");

    Down();
    MoveTo(Outside());
    Up();
    // GTK delivers this release to the button although the pointer is elsewhere.
    EXPECT_FALSE(button->IsHighlighted());
    // This is still the "0" of the first click; the second one, dragged off, added nothing.
    EXPECT_EQ(States(), "0");
}

TEST_F(DeviceButtonTest, MouseStateTable)
{
    struct Case
    {
        const char* name;
        long style;
        bool pointerInside;
        std::vector<bool> calls;
        const char* states;
    };
    const Case cases[] = {
        {"press-release: down twice is one press", DEVICE_BUTTON_DEVICE, false, {true, true}, "1"},
        {"press-release: down then up", DEVICE_BUTTON_DEVICE, false, {true, false}, "10"},
        {"press-release: up when not pressed", DEVICE_BUTTON_DEVICE, false, {false}, ""},
        {"click: down then up under the pointer", DEVICE_BUTTON_CLICK, true, {true, false}, "0"},
        {"click: down then up away from the pointer", DEVICE_BUTTON_CLICK, false, {true, false}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.style);
        if (c.pointerInside) {
            MoveTo(Inside());
        }
        for (bool down : c.calls) {
            button->SetMouseState(down);
            // The highlight follows every call, even one that sends no event, such as the release
            // of an unpressed button.
            EXPECT_EQ(button->IsHighlighted(), down);
        }
        EXPECT_EQ(States(), c.states);
        // Outside() asks the button for its position, so this move must come before Destroy. The
        // events are cleared because States would otherwise put them in front of the next case's
        // string and compare their sender with the new button.
        MoveTo(Outside());
        host.events.clear();
        button->Destroy();
    }
}

TEST_F(DeviceButtonTest, DisablingAHeldClickButtonClicksOnlyUnderThePointer)
{
    Make(DEVICE_BUTTON_CLICK);
    MoveTo(Inside());
    Down();
    button->Enable(false);
    EXPECT_FALSE(button->IsPressed());
    EXPECT_EQ(States(), "0");
    // Disabling has already ended the press as a click, so the real release must not add a second
    // "0".
    Up();
    EXPECT_EQ(States(), "0");

    host.events.clear();
    button->Enable(true);
    MoveTo(Outside());
    // Pressed by call, because a simulated press out here would not land on the button.
    button->SetMouseState(true);
    button->Enable(false);
    EXPECT_FALSE(button->IsPressed());
    EXPECT_EQ(States(), "");
}

TEST_F(DeviceButtonTest, DisablingAHeldPressButtonReleasesIt)
{
    Make(DEVICE_BUTTON_DEVICE);
    button->SetMouseState(true);
    button->Enable(false);
    // The pointer is outside, yet the release is reported: this style does not ask where the
    // pointer is, unlike the click style.
    EXPECT_EQ(States(), "10");
}

TEST_F(DeviceButtonTest, HoverAndPressHighlightsShowOnScreen)
{
    Make(DEVICE_BUTTON_CLICK | DEVICE_BUTTON_HIGHLIGHT);
    // Top middle: inside the rounded highlight, away from its corners.
    auto sample = [&] { return vlktest::PixelAt(vlktest::GrabClientArea(button), 30, 2); };
    const wxColour idle = sample();
    EXPECT_EQ(idle, wxColour(100, 100, 100));

    MoveTo(Inside());
    const wxColour hover = sample();
    Down();
    // Down returns as soon as the pressed flag is set, which may be before the button is
    // repainted.
    vlktest::Settle(button);
    const wxColour pressed = sample();
    Up();

    // A dark foreground gives a black highlight: alpha 25 hovering, 50 pressed, over grey 100.
    EXPECT_NEAR(hover.Red(), 100 * (255 - 25) / 255, 2);
    // In whole numbers hovering expects 90 and pressing 80, so a tolerance of 2 still tells them
    // apart.
    EXPECT_NEAR(pressed.Red(), 100 * (255 - 50) / 255, 2);
}

TEST_F(DeviceButtonTest, LightForegroundGivesAWhiteHighlight)
{
    Make(DEVICE_BUTTON_CLICK | DEVICE_BUTTON_HIGHLIGHT);
    button->SetForegroundColour(*wxWHITE);
    // The pointer is still outside, so the highlight comes from this state and not from hovering.
    button->SetState(true);
    vlktest::Settle(button);
    const wxColour on = vlktest::PixelAt(vlktest::GrabClientArea(button), 30, 2);
    // 155 * 25 / 255 is 15, so 115 is expected; a black highlight would give about 90.
    EXPECT_NEAR(on.Red(), 100 + (255 - 100) * 25 / 255, 2);
}

TEST_F(DeviceButtonTest, AlternateImagesOnlyWhenTheButtonHasThem)
{
    Make(DEVICE_BUTTON_DEVICE);
    button->SetUseAlternateDeviceImage(true);
    EXPECT_FALSE(button->GetUseAlternateDeviceImage());
    wxBitmap light(10, 10);
    button->SetAlternateDeviceImages(light, light);
    button->SetUseAlternateDeviceImage(true);
    EXPECT_TRUE(button->GetUseAlternateDeviceImage());
}

TEST_F(DeviceButtonTest, TransparentBackgroundLeavesTheParentVisible)
{
    Make(DEVICE_BUTTON_DEVICE);
    host.panel->SetBackgroundColour(wxColour(0, 160, 0));
    host.panel->Refresh();
    // Alpha 0 replaces the grey set in Make; the green sampled below can then come only from the
    // panel.
    button->SetBackgroundColour(wxColour(0, 0, 0, 0));
    button->Refresh();
    vlktest::Settle(button);
    EXPECT_EQ(vlktest::PixelAt(vlktest::GrabClientArea(button), 5, 5), wxColour(0, 160, 0));
}

} // namespace
