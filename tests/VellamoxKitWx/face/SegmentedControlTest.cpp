/*
 * Tests the segmented control in two ways: its computed rectangles and hit testing without showing
 * it, and its selection, hover and drawing with a simulated mouse. Expected positions are built
 * from measured label sizes, so they hold for whatever font is in use. Mouse helpers return after
 * the pointer, the painting and the queued events have been waited for, which lets a test read the
 * state straight afterwards.
 */
#include "vxSegmentedControl.h"

#include "FaceTestSupport.h"
#include "ScreenTestSupport.h"
#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/uiaction.h>

using namespace VLK;
using facetest::Drain;
using facetest::Host;

namespace {

wxArrayString Labels(std::initializer_list<const char*> texts)
{
    wxArrayString labels;
    for (const char* text : texts) {
        labels.Add(text);
    }
    return labels;
}

// InitAlpha gives the image an opaque alpha channel, so the whole square counts as icon.
wxBitmap Square(int points, const wxColour& colour)
{
    wxImage image(points, points);
    image.SetRGB(wxRect(0, 0, points, points), colour.Red(), colour.Green(), colour.Blue());
    image.InitAlpha();
    return wxBitmap(image);
}

TEST(SegmentedControlLayout, SegmentsFollowTheirLabelsAndIcons)
{
    Host host;
    auto* control = new SegmentedControl(host.panel, wxID_ANY, Labels({"Device", "Pads", "Online"}),
                                         wxPoint(10, 10), wxSize(-1, 20));
    wxClientDC dc(control);
    dc.SetFont(control->GetFont());
    const wxSize a = dc.GetTextExtent("Device");
    const wxSize b = dc.GetTextExtent("Pads");
    const wxSize c = dc.GetTextExtent("Online");
    // The height is the label's plus 16, but at least the 20 that was asked for.
    const int h = std::max(20, a.y + 16);

    const std::vector<wxRect>& segments = control->GetSegmentRects();
    ASSERT_EQ(segments.size(), 3u);
    // A segment is its label plus 12 pixels on each side, and the next one starts where it ends.
    EXPECT_EQ(segments[0], wxRect(0, 0, a.x + 24, h));
    EXPECT_EQ(segments[1], wxRect(a.x + 24, 0, b.x + 24, h));
    EXPECT_EQ(segments[2], wxRect(a.x + b.x + 48, 0, c.x + 24, h));
    EXPECT_EQ(control->GetLabelRects()[1], wxRect(a.x + 24 + 12, (h - b.y) / 2, b.x + 24, b.y));
    EXPECT_EQ(control->GetBestSize(), wxSize(a.x + b.x + c.x + 72, h));

    // An icon on the middle segment only: it widens that segment by 22 and
    // moves its label; the first segment keeps no icon slot content.
    control->SetImages({wxBitmap(), Square(16, *wxRED)});
    const std::vector<wxRect>& icons = control->GetIconRects();
    // Two images were given for three segments; the list of icon rectangles still has an entry per
    // segment, empty where there is no icon.
    ASSERT_EQ(icons.size(), 3u);
    EXPECT_TRUE(icons[0].IsEmpty());
    EXPECT_EQ(icons[1], wxRect(a.x + 24 + 12, (h - 16) / 2, 16, 16));
    EXPECT_TRUE(icons[2].IsEmpty());
    // The 22 extra pixels are the 16 of the icon and a gap of 6, so the label starts at 12 + 22 =
    // 34 within its segment.
    EXPECT_EQ(control->GetSegmentRects()[1].width, b.x + 24 + 22);
    EXPECT_EQ(control->GetLabelRects()[1].x, a.x + 24 + 34);
    EXPECT_EQ(control->GetBestSize().x, a.x + b.x + c.x + 72 + 22);
}

TEST(SegmentedControlLayout, HitTestExcludesBoundaries)
{
    Host host;
    auto* control = new SegmentedControl(host.panel, wxID_ANY, Labels({"One", "Two"}));
    const wxRect first = control->GetSegmentRects()[0];
    const wxRect second = control->GetSegmentRects()[1];
    struct Case
    {
        int x;
        int segment;
    };
    // Both edges of a segment are excluded: x = 0 and x = first.width hit nothing, while one pixel
    // further in does. GetRight is the last column inside, so adding 1 reaches the closing
    // boundary.
    for (const Case& c :
         {Case{0, -1}, Case{1, 0}, Case{first.width - 1, 0}, Case{first.width, -1}, Case{first.width + 1, 1},
          Case{second.GetRight(), 1}, Case{second.GetRight() + 1, -1}, Case{-5, -1}}) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(control->HitTest(c.x), c.segment);
    }
}

TEST(SegmentedControlLayout, SelectingWithoutAClick)
{
    Host host;
    auto* control = new SegmentedControl(host.panel, wxID_ANY, Labels({"One", "Two"}));
    EXPECT_EQ(control->GetSelectedSegment(), -1);
    // The result tells whether the selection changed: repeating the same index or passing one past
    // the last segment gives false and leaves it alone.
    EXPECT_TRUE(control->SetSelectedSegment(1));
    EXPECT_FALSE(control->SetSelectedSegment(1));
    EXPECT_FALSE(control->SetSelectedSegment(2));
    EXPECT_EQ(control->GetSelectedSegment(), 1);
    // An event posted by mistake could still be queued, so the queue is emptied before the list is
    // checked.
    ASSERT_TRUE(Drain(control));
    EXPECT_TRUE(host.events.empty());
}

class SegmentedMouseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vlktest::UseAdwaita(false);
        control =
            new SegmentedControl(host.panel, wxID_ANY, Labels({"One", "Two", "Three"}), wxPoint(20, 20));
        // Selecting the first segment up front makes a click on another one a real change, and
        // gives the bar a known place.
        control->SetSelectedSegment(0);
        host.ShowAndSettle(control);
    }
    void MoveTo(int x)
    {
        const wxPoint screen = control->ClientToScreen(wxPoint(x, 5));
        mouse.MouseMove(screen);
        vlktest::PumpUntil([&] { return wxGetMouseState().GetPosition() == screen; }, 2000);
        vlktest::Settle(control);
    }
    // Waits for the release and then drains the queue, so host.events is complete when this
    // returns.
    void ClickAt(int x)
    {
        MoveTo(x);
        mouse.MouseClick();
        vlktest::PumpUntil([&] { return !wxGetMouseState().LeftIsDown(); }, 2000);
        vlktest::Settle(control);
        ASSERT_TRUE(Drain(control));
    }
    int Middle(int segment) const
    {
        const wxRect& r = control->GetSegmentRects()[static_cast<size_t>(segment)];
        return r.x + r.width / 2;
    }

    Host host;
    SegmentedControl* control = nullptr;
    wxUIActionSimulator mouse;
};

TEST_F(SegmentedMouseTest, ClickSelectsAnotherSegmentAndPostsItsIndex)
{
    ClickAt(Middle(2));
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].type, wxEVT_BUTTON);
    EXPECT_EQ(host.events[0].object, control);
    EXPECT_EQ(host.events[0].integer, 2);
    EXPECT_EQ(control->GetSelectedSegment(), 2);

    // The selected segment again, then a boundary: nothing.
    ClickAt(Middle(2));
    ClickAt(control->GetSegmentRects()[1].x);
    EXPECT_EQ(host.events.size(), 1u);
    EXPECT_EQ(control->GetSelectedSegment(), 2);
}

TEST_F(SegmentedMouseTest, HoverStaysInGapsAndEndsWhenThePointerLeaves)
{
    MoveTo(Middle(1));
    EXPECT_EQ(control->GetHoveredSegment(), 1);
    // This is the shared boundary of segments 1 and 2, where HitTest finds nothing. Hover keeps
    // the last segment there, so it does not flicker between neighbours.
    MoveTo(control->GetSegmentRects()[2].x);
    EXPECT_EQ(control->GetHoveredSegment(), 1);
    const wxPoint away = control->ClientToScreen(wxPoint(Middle(1), 200));
    mouse.MouseMove(away);
    ASSERT_TRUE(vlktest::PumpUntil([&] { return control->GetHoveredSegment() == -1; }, 2000));
}

TEST_F(SegmentedMouseTest, SelectionBarIsDrawnInTheHighlightColour)
{
    const wxRect first = control->GetSegmentRects()[0];
    const wxImage image = vlktest::GrabClientArea(control);
    const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    // The bar reaches the bottom row of the selected segment; the same row under an unselected one
    // must have another colour.
    EXPECT_EQ(vlktest::PixelAt(image, first.x + first.width / 2, first.height - 1), highlight);
    const wxRect second = control->GetSegmentRects()[1];
    EXPECT_NE(vlktest::PixelAt(image, second.x + second.width / 2, second.height - 1), highlight);
}

TEST_F(SegmentedMouseTest, TintedIconStaysWithItsSegmentWhenAnEarlierOneHasNone)
{
    // The empty bitmaps hold the first two places, so the square keeps index 2. Dropping them
    // would move it to the first segment.
    control->SetImages({wxBitmap(), wxBitmap(), Square(12, *wxRED)});
    control->SetTintImages(true);
    host.frame->Layout();
    // The icon changes the best size, so the control is resized before the grab.
    control->SetSize(control->GetBestSize());
    vlktest::Settle(control);
    const wxRect icon = control->GetIconRects()[2];
    ASSERT_FALSE(icon.IsEmpty());
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    const wxColour drawn =
        vlktest::PixelAt(vlktest::GrabClientArea(control), icon.x + icon.width / 2, icon.y + icon.height / 2);
    // The red square must come out in the text colour. Rebuilding that colour from its three
    // channels leaves out any alpha, which the grabbed pixel does not carry.
    EXPECT_EQ(drawn, wxColour(text.Red(), text.Green(), text.Blue()));
}

} // namespace
