/*
 * Checks the device panel at three levels: sizes worked out without a window, the state of the
 * panel's controls, and the pixels that reach the screen. The panel fixture shares its theme with
 * the panel by address, so a test edits the theme before Make, or afterwards followed by
 * UpdateTheme. Pixel tests must show the window and wait until it has settled before grabbing an
 * image. Where the area around the frame matters, an image window is tested on its own.
 */
#include "DeviceInterfacePanel.h"

#include "CrankInput.h"
#include "DeviceButton.h"
#include "DeviceColors.h"
#include "DeviceSlider.h"
#include "FaceTestSupport.h"
#include "KXWxAdditions.h"
#include "ScreenTestSupport.h"
#include "VXDeviceFrame.h"
#include "VXLCDBox.h"
#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <wx/stattext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace VLK;
using facetest::Host;

namespace {

const wxSize kScreen(kDeviceFrameWidth, kDeviceFrameHeight);

DeviceInterfaceTheme TestTheme()
{
    DeviceInterfaceTheme theme;
    theme.background = Color_Device;
    theme.text = Color_DarkText;
    theme.screenBorder = wxColour(20, 40, 60);
    return theme;
}

TEST(DeviceInterfacePanelGeometry, ScreenBoxSizes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double scale;
        bool fullScreen;
        wxSize size;
    };
    // Each side is scaled, rounded to a whole pixel and widened by 18, 9 pixels of border on both
    // edges: 400 x 2 + 18 = 818 and 240 x 2 + 18 = 498. Full screen ignores both scale and border.
    // A scale that is not a number, infinite, zero or negative counts as 1.0.
    const Case cases[] = {
        {1.0, false, {418, 258}}, {2.0, false, {818, 498}},    {3.0, false, {1218, 738}},
        {1.5, false, {618, 378}}, {1.0025, false, {419, 259}}, // 401.0 and 240.6 round to 401 and 241
        {2.0, true, {400, 240}},  {nan, false, {418, 258}},    {inf, false, {418, 258}},
        {0.0, false, {418, 258}}, {-2.0, false, {418, 258}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << (c.fullScreen ? " full screen" : ""));
        EXPECT_EQ(DeviceInterfacePanel::ScreenBoxSize(kScreen, c.scale, c.fullScreen), c.size);
    }
    // Halves round away from zero: 3 x 0.5 = 1.5 -> 2.
    EXPECT_EQ(DeviceInterfacePanel::ScreenBoxSize(wxSize(3, 5), 0.5, false), wxSize(20, 21));
}

TEST(DeviceInterfacePanelGeometry, DoubleResolutionAboveOnePointOne)
{
    EXPECT_FALSE(DeviceInterfacePanel::UsesDoubleResolution(1.0));
    // The limit is exclusive: 1.1 itself keeps the single resolution.
    EXPECT_FALSE(DeviceInterfacePanel::UsesDoubleResolution(1.1));
    EXPECT_TRUE(DeviceInterfacePanel::UsesDoubleResolution(1.1000001));
    EXPECT_TRUE(DeviceInterfacePanel::UsesDoubleResolution(2.0));
}

// Holds one panel at a time inside a host frame. The window belongs to its wx parent; the fixture
// keeps only a plain pointer, which the next Make overwrites.
class PanelTest : public ::testing::Test
{
protected:
    // Creates the panel but does not show it, so tests that only read sizes and state need no
    // painting. The host panel has no sizer, which is why the size is set by hand.
    DeviceInterfacePanel* Make(long style, double scale = 1.0)
    {
        panel = new DeviceInterfacePanel(&theme, scale);
        EXPECT_TRUE(panel->Create(host.panel, kScreen, style));
        host.frame->SetClientSize(panel->GetBestSize());
        panel->SetSize(panel->GetBestSize());
        return panel;
    }
    // Takes the best size again, since it may have changed after Make, then waits for the panel to
    // appear.
    void Show()
    {
        host.frame->SetClientSize(panel->GetBestSize());
        panel->SetSize(panel->GetBestSize());
        host.ShowAndSettle(panel);
    }

    Host host{wxSize(900, 700)};
    DeviceInterfaceTheme theme = TestTheme();
    DeviceInterfacePanel* panel = nullptr;
};

TEST_F(PanelTest, ScreenBoxFollowsTheScaleAndFullScreen)
{
    Make(DIP_SHOW_CRANK, 2.0);
    VXLCDBox* box = panel->GetScreenBox();
    EXPECT_EQ(box->GetMinSize(), wxSize(818, 498));
    EXPECT_EQ(box->GetImageWindow()->GetMinSize(), wxSize(818, 498));
    EXPECT_EQ(box->GetErrorOverlay()->GetMinSize(), wxSize(818, 498));
    EXPECT_EQ(box->GetImageWindow()->frameImage.GetSize(), kScreen) << "the frame stays at device resolution";

    // The scale stays 2.0 throughout. Full screen must still drop both the scaling and the 18
    // pixels of border, and leaving it must bring 818 x 498 back.
    panel->SetFullScreen(true, true);
    panel->SetDesiredLCDSize(kScreen);
    EXPECT_EQ(box->GetMinSize(), kScreen);
    EXPECT_FALSE(box->roundedCorners);
    panel->SetFullScreen(false, true);
    panel->SetDesiredLCDSize(kScreen);
    EXPECT_EQ(box->GetMinSize(), wxSize(818, 498));
    EXPECT_TRUE(box->roundedCorners);
}

TEST_F(PanelTest, ButtonsTakeTheSizesOfTheirArtworkAndTheirCodes)
{
    Make(DIP_SHOW_CRANK);
    struct Case
    {
        int code;
        const char* label;
        wxSize size;
    };
    // Left and Right are wider than high, Up and Down the reverse, so swapped artwork shows up as
    // a swapped size.
    const Case cases[] = {
        {DeviceButtonLeft, "Left", {44, 42}}, {DeviceButtonRight, "Right", {44, 42}},
        {DeviceButtonUp, "Up", {42, 44}},     {DeviceButtonDown, "Down", {42, 44}},
        {DeviceButtonB, "B", {61, 61}},       {DeviceButtonA, "A", {61, 61}},
        {DeviceButtonMenu, "Menu", {31, 31}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeviceButton* button = panel->GetButton(c.code);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetLabel(), c.label);
        EXPECT_EQ(button->GetSize(), c.size);
        EXPECT_EQ(button->GetButtonCode(), c.code);
    }
    EXPECT_EQ(panel->GetLockButton()->GetSize(), wxSize(32, 20));
    EXPECT_EQ(panel->GetLockButton()->GetButtonCode(), 0);
    EXPECT_EQ(panel->GetLockButton()->GetButtonStyle(), DEVICE_BUTTON_CLICK);
    EXPECT_EQ(panel->GetMiddleButton()->GetSize(), wxSize(42, 42));
    EXPECT_FALSE(panel->GetMiddleButton()->IsEnabled());
    EXPECT_EQ(panel->GetVolumeSlider()->GetSize(), wxSize(20, 130));
}

TEST_F(PanelTest, CrankAndItsNarrowerSpacing)
{
    struct Case
    {
        long style;
        bool crank;
        int dpadToB;
        int bLetterToA;
    };
    // The style alone decides whether a crank exists and how tightly the row is packed: with the
    // crank the two gaps shrink from 80 and 30 pixels to 25 and 11.
    for (const Case& c : {Case{0, false, 80, 30}, Case{DIP_SHOW_CRANK, true, 25, 11}}) {
        SCOPED_TRACE(c.style);
        Make(c.style);
        // The frame is not shown in this test, so the layout is run by hand before positions are
        // read.
        panel->Layout();
        EXPECT_EQ(panel->GetCrank() != nullptr, c.crank);
        const wxRect right = panel->GetButton(DeviceButtonRight)->GetRect();
        const wxRect b = panel->GetButton(DeviceButtonB)->GetRect();
        const wxRect a = panel->GetButton(DeviceButtonA)->GetRect();
        const wxRect bLetter = panel->GetBLabel()->GetRect();
        EXPECT_EQ(b.x - (right.x + right.width), c.dpadToB);
        EXPECT_EQ(a.x - (bLetter.x + bLetter.width), c.bLetterToA);
        if (c.crank) {
            EXPECT_EQ(panel->GetCrank()->GetSize(), wxSize(85, 85));
        }
        // The next pass builds another panel in the same host, so this one goes first.
        panel->Destroy();
    }
}

TEST_F(PanelTest, VolumeShowsTheMuteIconOnlyAtZero)
{
    Make(0);
    DeviceSlider* slider = panel->GetVolumeSlider();
    // The volume is a byte divided by 255, so 1 becomes about 0.0039 and 255 exactly 1. Just 0
    // counts as muted; the quietest step above it already has the normal icon.
    panel->UpdateVolume(0);
    EXPECT_FLOAT_EQ(slider->GetValue(), 0.0f);
    // IsSameAs compares the shared image data and not the pixels, so the slider must hold the
    // panel's own icon, not a look-alike.
    EXPECT_TRUE(slider->GetIconImage().IsSameAs(panel->GetMuteIcon()));
    panel->UpdateVolume(1);
    EXPECT_FLOAT_EQ(slider->GetValue(), 1.0f / 255.0f);
    EXPECT_TRUE(slider->GetIconImage().IsSameAs(panel->GetVolumeIcon()));
    panel->UpdateVolume(255);
    EXPECT_FLOAT_EQ(slider->GetValue(), 1.0f);
}

TEST_F(PanelTest, FullScreenKeepsItsBlackThroughThemeChangesAndLeavingRestoresTheRest)
{
    Make(DIP_SHOW_CRANK);
    panel->SetFullScreen(true, true);
    EXPECT_EQ(panel->GetBackgroundColour(), *wxBLACK);
    EXPECT_EQ(panel->GetScreenBox()->borderColour, *wxBLACK);
    EXPECT_FALSE(panel->GetButton(DeviceButtonA)->IsShown());
    EXPECT_FALSE(panel->GetVolumeSlider()->IsShown());

    // The desktop's colours change while in full screen: the surround stays black.
    theme.background = wxColour(30, 32, 34);
    theme.screenBorder = wxColour(90, 90, 90);
    panel->UpdateTheme();
    EXPECT_EQ(panel->GetBackgroundColour(), *wxBLACK);
    EXPECT_EQ(panel->GetScreenBox()->borderColour, *wxBLACK);
    EXPECT_EQ(panel->GetScreenBox()->GetImageWindow()->GetBackgroundColour(), *wxBLACK);

    // Leaving with the second argument false brings back the buttons and the crank, while the
    // volume slider and Lock stay hidden.
    panel->SetFullScreen(false, false);
    EXPECT_FALSE(panel->GetVolumeSlider()->IsShown());
    EXPECT_FALSE(panel->GetLockButton()->IsShown());
    EXPECT_TRUE(panel->GetButton(DeviceButtonA)->IsShown());
    EXPECT_TRUE(panel->GetCrank()->IsShown());
    // The theme now holds the colours set during full screen, so those must be applied and not the
    // ones the panel was created with.
    EXPECT_EQ(panel->GetBackgroundColour(), theme.background);
    EXPECT_EQ(panel->GetScreenBox()->borderColour, KXColorByAdjustingLightness(theme.screenBorder, 0.0, 0.0));
}

TEST_F(PanelTest, SideControlsAndLettersHideAndShow)
{
    Make(0);
    const int wide = panel->GetBestSize().x;
    panel->HideSideControls();
    EXPECT_FALSE(panel->GetButton(DeviceButtonMenu)->IsShown());
    // Hidden controls must also give up their room, so the best width has to shrink.
    EXPECT_LT(panel->GetBestSize().x, wide);
    panel->ShowSideControls();
    EXPECT_TRUE(panel->GetButton(DeviceButtonMenu)->IsShown());
    panel->HideABLabels();
    EXPECT_FALSE(panel->GetALabel()->IsShown());
    EXPECT_FALSE(panel->GetBLabel()->IsShown());
    panel->ShowABLabels();
    EXPECT_TRUE(panel->GetALabel()->IsShown());
}

TEST_F(PanelTest, ThemeReachesEveryPart)
{
    // The theme is filled in before Make, so the colours must arrive during creation, without a
    // call to UpdateTheme.
    theme.useLightImages = true;
    theme.background = wxColour(30, 30, 30);
    theme.text = wxColour(230, 230, 230);
    theme.screenBorderLightness = 0.2;
    Make(0);
    const wxColour border = panel->GetScreenBox()->borderColour;
    // TestTheme gives the border a red of 20, which a lightness adjustment of 0.2 must raise.
    EXPECT_GT(border.Red(), 20) << "lightness moved up";
    EXPECT_EQ(panel->GetScreenBox()->GetImageWindow()->GetBackgroundColour(), border);
    for (int code : {DeviceButtonUp, DeviceButtonDown, DeviceButtonLeft, DeviceButtonRight}) {
        EXPECT_TRUE(panel->GetButton(code)->GetUseAlternateDeviceImage()) << code;
        EXPECT_EQ(panel->GetButton(code)->GetForegroundColour(), theme.text) << code;
    }
    EXPECT_TRUE(panel->GetMiddleButton()->GetUseAlternateDeviceImage());
    // A, B, Lock and Menu have no light artwork and keep their own.
    EXPECT_FALSE(panel->GetButton(DeviceButtonA)->GetUseAlternateDeviceImage());
    EXPECT_FALSE(panel->GetLockButton()->GetUseAlternateDeviceImage());
    EXPECT_EQ(panel->GetALabel()->GetForegroundColour(), theme.text);
    EXPECT_EQ(panel->GetVolumeSlider()->GetBackgroundColour(), theme.background);
}

TEST_F(PanelTest, SharedAndSeparateABArtwork)
{
    for (long style : {0L, static_cast<long>(DIP_SEPARATE_AB_IMAGES)}) {
        SCOPED_TRACE(style);
        Make(style);
        Show();
        const wxImage a = vlktest::GrabClientArea(panel->GetButton(DeviceButtonA));
        const wxImage b = vlktest::GrabClientArea(panel->GetButton(DeviceButtonB));
        ASSERT_TRUE(a.IsOk() && b.IsOk());
        // With both buttons 61 x 61, this compares 61 x 61 x 3 = 11163 bytes of RGB data.
        const bool same =
            memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.GetWidth() * a.GetHeight() * 3)) == 0;
        EXPECT_EQ(same, style == 0);
        panel->Destroy();
        host.frame->Hide();
    }
}

// What reached the screen of the panel's display.
class ScreenTest : public PanelTest
{
protected:
    // Builds a frame of one bit per pixel with the given points lit. The leftmost pixel of a byte
    // is its highest bit: (9, 0) lands in byte 1 as 0x80 >> 1 = 0x40, and (399, 239) in byte 49 of
    // the last row as 0x01. Points are not checked and must lie inside the frame.
    static std::vector<unsigned char> Frame(std::initializer_list<wxPoint> lit)
    {
        std::vector<unsigned char> frame(kDeviceFrameBytes, 0);
        for (const wxPoint& p : lit) {
            frame[static_cast<size_t>(p.y * kDeviceFrameRowBytes + p.x / 8)] |=
                static_cast<unsigned char>(0x80 >> (p.x % 8));
        }
        return frame;
    }
};

TEST_F(ScreenTest, FramePixelsLandmarksAtScaleTwo)
{
    Make(DIP_SHOW_CRANK, 2.0);
    Show();
    VXImageWindow* image = panel->GetScreenBox()->GetImageWindow();
    const std::vector<unsigned char> frame = Frame({{0, 0}, {399, 239}, {9, 0}});
    ASSERT_TRUE(image->ShowDeviceFrame(frame.data()));
    vlktest::Settle(image);
    // The box is held at 818 x 498, so the screen inside its 9-pixel border is
    // 800 x 480: device pixel (x, y) covers (2x, 2y) and its neighbours.
    const wxImage shot = vlktest::GrabClientArea(image);
    ASSERT_EQ(shot.GetSize(), wxSize(800, 480));
    struct Case
    {
        wxPoint at;
        wxColour colour;
    };
    // Lit pixel 9 of row 0 covers columns 18 and 19, while column 16 belongs to pixel 8 and stays
    // black. In the same way 798 and 799 show pixel 399, and 796 shows its dark neighbour 398.
    const Case cases[] = {
        {{0, 0}, Color_DisplayWhite},     {{1, 1}, Color_DisplayWhite},     {{2, 0}, Color_DisplayBlack},
        {{18, 0}, Color_DisplayWhite},    {{19, 1}, Color_DisplayWhite},    {{16, 0}, Color_DisplayBlack},
        {{798, 478}, Color_DisplayWhite}, {{799, 479}, Color_DisplayWhite}, {{796, 478}, Color_DisplayBlack},
        {{400, 240}, Color_DisplayBlack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
        EXPECT_EQ(vlktest::PixelAt(shot, c.at.x, c.at.y), c.colour);
    }
    const wxImage box = vlktest::GrabClientArea(panel->GetScreenBox());
    ASSERT_EQ(box.GetSize(), wxSize(818, 498));
    // (4, 200) lies within the 9-pixel border; (9, 9) is the first pixel of the screen and shows
    // device pixel (0, 0).
    EXPECT_EQ(vlktest::PixelAt(box, 4, 200), panel->GetScreenBox()->borderColour);
    EXPECT_EQ(vlktest::PixelAt(box, 9, 9), Color_DisplayWhite);
}

TEST_F(ScreenTest, BorderIsRoundedOnlyOutsideFullScreen)
{
    Make(0);
    Show();
    VXLCDBox* box = panel->GetScreenBox();
    // Repaints before grabbing, so the corner reflects the box's present mode and not an older
    // painting.
    auto corner = [&] {
        box->Refresh();
        vlktest::Settle(box);
        return vlktest::PixelAt(vlktest::GrabClientArea(box), 0, 0);
    };
    // The rounded border leaves the outermost corner pixel to the theme's background. At (4, 30)
    // the curve is over and the straight edge shows the border colour.
    EXPECT_EQ(corner(), theme.background);
    EXPECT_EQ(vlktest::PixelAt(vlktest::GrabClientArea(box), 4, 30), box->borderColour);
    panel->SetFullScreen(true, true);
    EXPECT_EQ(corner(), *wxBLACK);
}

TEST(ImageWindowGeometry, ScaleAndCentring)
{
    struct Case
    {
        wxSize client;
        double scale;
        wxRect destination;
    };
    // The scale is the smaller of width / 400 and height / 240, rounded to a tenth and lowered by
    // a tenth if the result would not fit. For 300 x 400 that is 0.75, rounded to 0.8; 320 is
    // wider than 300, so 0.7 is used. The frame is then 280 x 168, centred at ((300 - 280) / 2,
    // (400 - 168) / 2) = (10, 116). Very small windows end at 0.
    const Case cases[] = {
        {{1000, 600}, 2.5, {0, 0, 1000, 600}},
        {{830, 480}, 2.0, {15, 0, 800, 480}},
        {{418, 258}, 1.0, {9, 9, 400, 240}},
        {{818, 498}, 2.0, {9, 9, 800, 480}},
        {{400, 241}, 1.0, {0, 0, 400, 240}},
        {{1234, 720}, 3.0, {17, 0, 1200, 720}},
        // 1.25 and 3.05 round up to 1.3 and 3.1, which would not fit: a tenth down.
        {{500, 300}, 1.2, {10, 6, 480, 288}},
        {{1330, 732}, 3.0, {65, 6, 1200, 720}},
        // Full screen on 1600 x 1200 (the screen box 18 pixels smaller).
        {{1582, 1182}, 3.9, {11, 123, 1560, 936}},
        {{300, 400}, 0.7, {10, 116, 280, 168}},
        {{40, 24}, 0.1, {0, 0, 40, 24}},
        {{21, 13}, 0.0, {10, 6, 0, 0}},
        {{19, 11}, 0.0, {9, 5, 0, 0}},
        {{0, 0}, 0.0, {0, 0, 0, 0}},
        {{500, 0}, 0.0, {250, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.client.x << "x" << c.client.y);
        EXPECT_DOUBLE_EQ(VXImageWindow::ScaleFor(kScreen, c.client), c.scale);
        // At scale 0 no frame is drawn, so the destination is not compared.
        if (c.scale > 0) {
            EXPECT_EQ(VXImageWindow::DestinationFor(kScreen, c.client), c.destination);
        }
    }
}

// Puts an image window straight into the host, without the box around it, so a test can pick its
// size freely.
class LoneImageWindowTest : public ::testing::Test
{
protected:
    VXImageWindow* Make(const wxSize& size)
    {
        auto* window = new VXImageWindow(host.panel);
        // Red differs from both display colours, so it marks cleared background in a grab.
        window->SetBackgroundColour(*wxRED);
        window->SetSize(wxRect(wxPoint(10, 10), size));
        window->resetFrameImage(kScreen);
        host.ShowAndSettle(window);
        return window;
    }
    Host host{wxSize(900, 600)};
};

TEST_F(LoneImageWindowTest, BandBesideTheFrameIsClearedWhenOnlyOneOffsetIsNonZero)
{
    // 830 x 480 allows scale 2 with 30 spare columns and no spare rows: the offset is 15 across
    // and 0 down. Clearing must not depend on both being non-zero.
    VXImageWindow* window = Make(wxSize(830, 480));
    std::vector<unsigned char> frame(kDeviceFrameBytes, 0xFF);
    ASSERT_TRUE(window->ShowDeviceFrame(frame.data()));
    vlktest::Settle(window);
    const wxImage shot = vlktest::GrabClientArea(window);
    // r.x = 15 at scale 2 draws from trunc(15 / 2) x 2 = 14 to 813.
    EXPECT_EQ(vlktest::PixelAt(shot, 5, 200), *wxRED);
    EXPECT_EQ(vlktest::PixelAt(shot, 13, 200), *wxRED);
    EXPECT_EQ(vlktest::PixelAt(shot, 14, 0), Color_DisplayWhite);
    EXPECT_EQ(vlktest::PixelAt(shot, 813, 479), Color_DisplayWhite);
    // Starting at 14 instead of 15 leaves 14 columns in the left band and 16, from 814 to 829, in
    // the right one.
    EXPECT_EQ(vlktest::PixelAt(shot, 814, 200), *wxRED);
    EXPECT_EQ(vlktest::PixelAt(shot, 825, 200), *wxRED);
}

// Whatever the window's size, the whole frame shows in the device's shape:
// the four corner pixels of the frame, each a block of the same width and
// height, are the corners of what is lit.
TEST_F(LoneImageWindowTest, WholeFrameShowsInTheDevicesShapeAtAnySize)
{
    struct Case
    {
        wxSize client;
        int block; // pixels a device pixel covers at least (the scale, rounded down)
    };
    // For 879 x 527 the smaller ratio is about 2.196, rounded to 2.2; 880 columns would not fit,
    // so the scale is 2.1 and the block 2. For 640 x 480 the width limits the scale to 1.6, so the
    // block is 1.
    const Case cases[] = {
        {{500, 300}, 1}, {{418, 258}, 1}, {{830, 480}, 2}, {{640, 480}, 1}, {{879, 527}, 2}};
    std::vector<unsigned char> frame(kDeviceFrameBytes, 0);
    for (const wxPoint corner : {wxPoint(0, 0), wxPoint(399, 0), wxPoint(0, 239), wxPoint(399, 239)}) {
        frame[static_cast<size_t>(corner.y * kDeviceFrameRowBytes + corner.x / 8)] |=
            static_cast<unsigned char>(0x80 >> (corner.x % 8));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.client.x << "x" << c.client.y);
        VXImageWindow* window = Make(c.client);
        ASSERT_TRUE(window->ShowDeviceFrame(frame.data()));
        vlktest::Settle(window);
        const wxImage shot = vlktest::GrabClientArea(window);
        ASSERT_EQ(shot.GetSize(), c.client);
        // The bounds start inside out, so the first lit pixel sets all four. If none is lit, right
        // stays -1 and the assertion after the loops stops the case.
        int left = c.client.x, top = c.client.y, right = -1, bottom = -1;
        for (int y = 0; y < shot.GetHeight(); ++y) {
            for (int x = 0; x < shot.GetWidth(); ++x) {
                if (vlktest::PixelAt(shot, x, y) == Color_DisplayWhite) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        ASSERT_GE(right, 0) << "no corner of the frame is visible";
        const wxRect lit(wxPoint(left, top), wxPoint(right, bottom));
        // For 500 x 300 the scale is 1.2, so the lit area must be 480 x 288, give or take one
        // pixel for rounding.
        const double s = VXImageWindow::ScaleFor(kScreen, c.client);
        ASSERT_GT(s, 0.0);
        // The lit corners span the drawn frame, in the frame's 5:3 shape.
        EXPECT_NEAR(lit.width, 400 * s, 1.0);
        EXPECT_NEAR(lit.height, 240 * s, 1.0);
        // The bounding box could be right with its corners dark, so each corner is read as well.
        for (const wxPoint corner :
             {lit.GetTopLeft(), lit.GetTopRight(), lit.GetBottomLeft(), lit.GetBottomRight()}) {
            EXPECT_EQ(vlktest::PixelAt(shot, corner.x, corner.y), Color_DisplayWhite)
                << corner.x << "," << corner.y;
        }
        // The top-left device pixel is as wide as it is high.
        EXPECT_EQ(vlktest::PixelAt(shot, lit.x + c.block - 1, lit.y + c.block - 1), Color_DisplayWhite);
        // At a fractional scale a device pixel covers either block or block + 1 screen pixels, so
        // the one at offset block may have either colour. It is skipped, and the next one must
        // already be dark.
        EXPECT_NE(vlktest::PixelAt(shot, lit.x + c.block + 1, lit.y), Color_DisplayWhite);
        EXPECT_NE(vlktest::PixelAt(shot, lit.x, lit.y + c.block + 1), Color_DisplayWhite);
        // All cases share the host, so this window is removed before the next takes the same
        // position.
        window->Destroy();
    }
}

TEST_F(LoneImageWindowTest, TooSmallToDrawIsCleared)
{
    // 19 / 400 is 0.0475, which rounds to a scale of 0. Nothing is drawn although every pixel of
    // the frame is lit, and the centre must show the background.
    VXImageWindow* window = Make(wxSize(19, 11));
    std::vector<unsigned char> frame(kDeviceFrameBytes, 0xFF);
    ASSERT_TRUE(window->ShowDeviceFrame(frame.data()));
    vlktest::Settle(window);
    const wxImage shot = vlktest::GrabClientArea(window);
    EXPECT_EQ(vlktest::PixelAt(shot, 9, 5), *wxRED);
}

TEST(ErrorOverlayGeometry, StripCells)
{
    struct Case
    {
        int x;
        int width;
        int cell;
        std::vector<int> edges;
    };
    // A cell is a seventh of the width, rounded up, and the edges are the left sides of the seven
    // strips: 400 / 7 is about 57.1, so cells are 58 wide and the last starts at 348. Rounding up
    // can carry strips past the area, as with width 8, where the last starts at 12.
    const Case cases[] = {
        {0, 400, 58, {0, 58, 116, 174, 232, 290, 348}},
        {9, 400, 58, {9, 67, 125, 183, 241, 299, 357}},
        {0, 7, 1, {0, 1, 2, 3, 4, 5, 6}},
        {0, 8, 2, {0, 2, 4, 6, 8, 10, 12}},
        {0, 0, 0, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        int edges[7];
        int cell = -1;
        VXLCDBox::StripCells(c.x, c.width, edges, &cell);
        EXPECT_EQ(cell, c.cell);
        EXPECT_EQ(std::vector<int>(edges, edges + 7), c.edges);
    }
}

TEST_F(ScreenTest, ErrorCardCoversTheScreenWithItsStrips)
{
    Make(0);
    Show();
    VXLCDBox* box = panel->GetScreenBox();
    box->ShowError("No device", "Connect a Vellamox");
    VXBox* overlay = box->GetErrorOverlay();
    // The sample points are relative to the overlay, so it must first have taken the image
    // window's place and size.
    ASSERT_TRUE(
        vlktest::PumpUntil([&] { return overlay->GetRect() == box->GetImageWindow()->GetRect(); }, 2000));
    vlktest::Settle(overlay);
    const wxImage shot = vlktest::GrabClientArea(overlay);
    const int w = shot.GetWidth();
    const int h = shot.GetHeight();
    // Rounds up as StripCells does. At a width of 400, cell + 1 = 59 falls in the second strip and
    // w - 2 = 398 in the last.
    const int cell = static_cast<int>(std::ceil(w / 7.0));
    EXPECT_EQ(vlktest::PixelAt(shot, 1, 1), wxColour(252, 0, 56));
    EXPECT_EQ(vlktest::PixelAt(shot, cell + 1, 11), wxColour(98, 0, 254));
    EXPECT_EQ(vlktest::PixelAt(shot, w - 2, 1), wxColour(252, 108, 8));
    EXPECT_EQ(vlktest::PixelAt(shot, 1, h - 1), wxColour(0, 0, 0));
    EXPECT_EQ(vlktest::PixelAt(shot, w - 2, h - 12), wxColour(236, 236, 236));
    EXPECT_EQ(vlktest::PixelAt(shot, 2, h / 2), *wxWHITE);
    // The sampled area starts at row 14 and ends 14 rows above the bottom, clear of the strips
    // probed above. On a white card, an average below 254 then means something dark was drawn
    // there.
    EXPECT_LT(vlktest::MeanLuminance(shot.GetSubImage(wxRect(w / 4, 14, w / 2, h - 28))), 254.0)
        << "the text is drawn";
    box->HideError();
    EXPECT_FALSE(overlay->IsShown());
}

} // namespace
