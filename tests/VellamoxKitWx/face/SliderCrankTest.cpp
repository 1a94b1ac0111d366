/*
 * Tests two wx controls, a vertical slider and a rotary crank, inside a real host window. Slider
 * geometry and value rules are checked by direct calls, while clicks and drags go through
 * simulated system input. That input arrives asynchronously, so the mouse tests pump events until
 * the pointer, button or slider shows the new state, then drain the queue before reading what the
 * host recorded. The crank is checked by grabbing its client area from the screen and comparing
 * single pixels with the knob colour.
 */
#include "CrankInput.h"
#include "DeviceSlider.h"

#include "FaceTestSupport.h"
#include "ScreenTestSupport.h"
#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <wx/rawbmp.h>
#include <wx/uiaction.h>

#include <cmath>
#include <limits>

using namespace VLK;
using facetest::Drain;
using facetest::Host;

namespace {

// An opaque square icon of `pixels`, drawn at `scale` (2: a double-resolution icon).
wxBitmap Icon(int pixels, double scale)
{
    wxImage image(pixels, pixels);
    image.SetRGB(wxRect(0, 0, pixels, pixels), 0, 0, 0);
    // The scale changes only how many points the pixels cover: 32 pixels at 2.0 make a 16-point
    // icon.
    return wxBitmap(image, -1, scale);
}

TEST(DeviceSliderGeometry, PanelSliderTable)
{
    Host host;
    struct Case
    {
        const char* name;
        wxBitmap icon;
        int bottomY;
        wxRect iconRect;
        int trackHeight;
    };
    // The control is 130 high. The icon ends 8 above the bottom edge and the guide ends 15 above
    // the icon: 130 - 8 - 16 = 106, then 106 - 15 = 91. The 2x icon is placed by its 32 pixels but
    // measured as 16 points, giving 90 and 75. Without an icon the guide ends at 130 - 8 - 15 =
    // 107. The track height is bottomY - 15.
    const Case cases[] = {
        {"16-point icon at 1x", Icon(16, 1.0), 91, wxRect(2, 106, 16, 16), 76},
        {"16-point icon at 2x (32 pixels high)", Icon(32, 2.0), 75, wxRect(2, 90, 16, 16), 60},
        {"no icon", wxBitmap(), 107, wxRect(), 92},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* slider = new DeviceSlider(host.panel, wxID_ANY, wxPoint(10, 10), wxSize(20, 130));
        slider->SetIconImage(c.icon);
        wxPoint top;
        wxPoint bottom;
        slider->GetGuideEndPoints(top, bottom);
        EXPECT_EQ(top, wxPoint(10, 15));
        EXPECT_EQ(bottom, wxPoint(10, c.bottomY));
        EXPECT_EQ(slider->GetIconRect(), c.iconRect);
        EXPECT_EQ(slider->GetTrackRect(), wxRect(8, 15, 3, c.trackHeight));
        // Value 1 is the top end and 0 the bottom end, so y falls as the value rises.
        slider->SetValue(1.0f);
        EXPECT_EQ(slider->GetHandlePoint(), wxPoint(10, 15));
        slider->SetValue(0.0f);
        EXPECT_EQ(slider->GetHandlePoint(), wxPoint(10, c.bottomY));
        // The handle is a 14 by 14 square centred on its point, so its left edge is 10 - 7 = 3.
        EXPECT_EQ(slider->GetHandleRect(), wxRect(3, c.bottomY - 7, 14, 14));
        slider->Destroy();
    }
}

TEST(DeviceSliderGeometry, HalfWayAndValuesFromY)
{
    Host host;
    auto* slider = new DeviceSlider(host.panel, wxID_ANY, wxPoint(10, 10), wxSize(20, 130));
    slider->SetIconImage(Icon(16, 1.0));
    slider->SetValue(0.5f);
    // The guide spans 91 - 15 = 76 pixels, so half way is 91 - 38 = 53.
    EXPECT_EQ(slider->GetHandlePoint().y, 53);
    EXPECT_FLOAT_EQ(slider->ValueForY(15), 1.0f);
    // A y beyond either end counts as that end, so the value stays within 0 to 1.
    EXPECT_FLOAT_EQ(slider->ValueForY(-40), 1.0f);
    EXPECT_FLOAT_EQ(slider->ValueForY(91), 0.0f);
    EXPECT_FLOAT_EQ(slider->ValueForY(120), 0.0f);
    EXPECT_FLOAT_EQ(slider->ValueForY(53), 0.5f);
}

TEST(DeviceSliderValue, ClampsAndIgnoresNonFiniteValues)
{
    Host host;
    auto* slider = new DeviceSlider(host.panel, wxID_ANY, wxPoint(10, 10), wxSize(20, 130));
    struct Case
    {
        float value;
        float stored;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    slider->SetValue(0.25f);
    // The order matters: 0.75 is stored just before the non-finite values, so each of them must
    // leave exactly that value behind. Infinity is ignored, not clamped to an end.
    for (const Case& c : {Case{1.5f, 1.0f}, Case{-1.0f, 0.0f}, Case{0.75f, 0.75f}, Case{nan, 0.75f},
                          Case{inf, 0.75f}, Case{-inf, 0.75f}}) {
        SCOPED_TRACE(c.value);
        slider->SetValue(c.value);
        EXPECT_FLOAT_EQ(slider->GetValue(), c.stored);
    }
    // With the mouse state on, the slider acts as if dragged and drops values set by the program.
    slider->SetMouseState(true);
    slider->SetValue(0.1f);
    EXPECT_FLOAT_EQ(slider->GetValue(), 0.75f) << "the user's drag wins";
    // Posted, not sent: nothing reached the parent yet.
    EXPECT_TRUE(host.events.empty());
}

// The slider has the same size and 16-point icon as the first geometry row, so the client points
// used below follow from it: guide from y 15 to 91, icon from y 106 to 121.
class SliderMouseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        slider = new DeviceSlider(host.panel, wxID_ANY, wxPoint(40, 40), wxSize(20, 130));
        slider->SetIconImage(Icon(16, 1.0));
        host.ShowAndSettle(slider);
    }
    // Clicks at a client point. It waits for the pointer to arrive before clicking and for the
    // button to be up afterwards; without these waits the click could land elsewhere or be checked
    // too early.
    void ClickAt(const wxPoint& client)
    {
        const wxPoint screen = slider->ClientToScreen(client);
        mouse.MouseMove(screen);
        vlktest::PumpUntil([&] { return wxGetMouseState().GetPosition() == screen; }, 2000);
        mouse.MouseClick();
        vlktest::PumpUntil([&] { return !wxGetMouseState().LeftIsDown(); }, 2000);
        vlktest::Settle(slider);
        ASSERT_TRUE(Drain(slider));
    }

    Host host;
    DeviceSlider* slider = nullptr;
    wxUIActionSimulator mouse;
};

TEST_F(SliderMouseTest, TrackClickSetsTheValueAndPostsOneSliderEvent)
{
    // y 53 is the middle of the guide: (91 - 53) / 76 = 0.5.
    ClickAt(wxPoint(10, 53));
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].type, wxEVT_SLIDER);
    EXPECT_EQ(host.events[0].object, slider);
    EXPECT_FLOAT_EQ(slider->GetValue(), 0.5f);
}

TEST_F(SliderMouseTest, IconClickPostsAButtonEventAndKeepsTheValue)
{
    slider->SetValue(0.3f);
    // This is the middle of the icon rectangle, well below the guide's end at 91.
    ClickAt(wxPoint(10, 114));
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].type, wxEVT_BUTTON);
    EXPECT_FLOAT_EQ(slider->GetValue(), 0.3f);
}

TEST_F(SliderMouseTest, ClickBesideTheTrackDoesNothing)
{
    slider->SetValue(0.3f);
    // x 2 lies left of both the track, which starts at 8, and the handle, which starts at 3.
    ClickAt(wxPoint(2, 53));
    EXPECT_TRUE(host.events.empty());
    EXPECT_FLOAT_EQ(slider->GetValue(), 0.3f);
}

TEST_F(SliderMouseTest, DraggingTheHandleFollowsThePointerAndEndsOnRelease)
{
    slider->SetValue(0.0f);
    const wxPoint handle = slider->ClientToScreen(slider->GetHandlePoint());
    mouse.MouseMove(handle);
    vlktest::PumpUntil([&] { return wxGetMouseState().GetPosition() == handle; }, 2000);
    mouse.MouseDown();
    // The drag must have begun before the pointer moves on, or the move would be a plain hover.
    ASSERT_TRUE(vlktest::PumpUntil([&] { return slider->IsDragging(); }, 2000));
    // Past the top end, outside the control: the capture keeps the drag going.
    mouse.MouseMove(slider->ClientToScreen(wxPoint(10, -30)));
    ASSERT_TRUE(vlktest::PumpUntil([&] { return slider->GetValue() == 1.0f; }, 2000));
    // The pointer still holds the handle, so this value is dropped and the slider stays at the
    // top.
    slider->SetValue(0.2f);
    EXPECT_FLOAT_EQ(slider->GetValue(), 1.0f);
    mouse.MouseUp();
    ASSERT_TRUE(vlktest::PumpUntil([&] { return !slider->IsDragging(); }, 2000));
    ASSERT_TRUE(Drain(slider));
    ASSERT_FALSE(host.events.empty());
    // How many moves the system reports can vary, so only the type of the events is checked, not
    // their number.
    for (const facetest::ReceivedEvent& event : host.events) {
        EXPECT_EQ(event.type, wxEVT_SLIDER);
    }
}

// The crank's knob colour at client points, read back from the screen.
class CrankTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        crank = new CrankInput(host.panel, wxID_ANY, wxPoint(20, 20), wxSize(85, 85));
        host.ShowAndSettle(crank);
    }
    // Settles the crank first so that the grab shows its latest state. The match is exact, so p
    // must lie well inside the knob, away from blended edges.
    bool IsKnob(const wxPoint& p)
    {
        vlktest::Settle(crank);
        return vlktest::PixelAt(vlktest::GrabClientArea(crank), p.x, p.y) == wxColour(255, 208, 105);
    }

    Host host;
    CrankInput* crank = nullptr;
};

TEST_F(CrankTest, KnobSitsAtTheRimPointOfTheAngle)
{
    EXPECT_EQ(crank->GetSize(), wxSize(85, 85));
    // R = 30 round (31, 39); the knob runs right from the rim point 4 pixels inside.
    struct Case
    {
        double angle;
        wxPoint knob;
        wxPoint notKnob;
    };
    // Angles are in degrees, clockwise from the top. Each notKnob point is where the knob sits at
    // another angle in the table, so a knob that failed to move is caught.
    const Case cases[] = {
        {0.0, wxPoint(44, 13), wxPoint(70, 39)},   // up: the rim point is (31.5, 13.5)
        {90.0, wxPoint(70, 39), wxPoint(44, 13)},  // right: from x 57.5 to 82.5
        {180.0, wxPoint(44, 66), wxPoint(70, 39)}, // down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        crank->SetAngle(c.angle);
        EXPECT_TRUE(IsKnob(c.knob));
        EXPECT_FALSE(IsKnob(c.notKnob));
    }
}

TEST_F(CrankTest, NonFiniteAnglesAreIgnoredAndDockingHidesTheArm)
{
    crank->SetAngle(90.0);
    crank->SetAngle(std::numeric_limits<double>::quiet_NaN());
    crank->SetAngle(std::numeric_limits<double>::infinity());
    EXPECT_EQ(crank->GetAngle(), 90.0);
    EXPECT_TRUE(IsKnob(wxPoint(70, 39)));
    // Docking hides the knob but keeps the angle: undocking shows it at the same point with no new
    // SetAngle.
    crank->SetDocked(true);
    EXPECT_FALSE(IsKnob(wxPoint(70, 39)));
    crank->SetDocked(false);
    EXPECT_TRUE(IsKnob(wxPoint(70, 39)));
}

} // namespace
