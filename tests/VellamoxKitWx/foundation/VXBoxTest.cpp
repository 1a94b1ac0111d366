/*
 * Checks what a box control really puts on the screen by grabbing its pixels and comparing them
 * with expected colours. The fixture builds a frame with a red panel; a test adds boxes, sets
 * their fill or callback, and then calls ShowAndPaint, which returns after a first paint event has
 * been seen. The tests cover the fill of each box type, a one-pixel divider that follows light and
 * dark themes, painting handed over to a callback, and keeping out of keyboard focus.
 */
#include "VXBox.h"

#include "KXWxAdditions.h"
#include "ScreenTestSupport.h"
#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <optional>

using namespace VLK;

namespace {

// A shown frame whose panel has a red background, so that anything a box
// leaves unpainted shows red.
class BoxFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vlktest::UseAdwaita(false);
        frame = new wxFrame(nullptr, wxID_ANY, "box", wxPoint(40, 40), wxSize(300, 200));
        panel = new wxPanel(frame);
        panel->SetBackgroundColour(*wxRED);
        sizer = new wxBoxSizer(wxVERTICAL);
        panel->SetSizer(sizer);
    }
    void TearDown() override
    {
        // Destroy on a frame defers the deletion, so events are pumped to let it happen before the
        // next test.
        frame->Destroy();
        vlktest::PumpEvents(20);
    }

    VXBox* AddBox(VXBoxType type, const wxSize& size, int flags = 0)
    {
        auto* box = new VXBox(panel, type, wxID_ANY, wxDefaultPosition, size);
        // A handler bound this way runs before the box's own event table. Skip passes the event
        // on; without it the box would never paint itself.
        box->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
            ++paints;
            event.Skip();
        });
        sizer->Add(box, 0, flags | wxALL, 10);
        return box;
    }

    void ShowAndPaint()
    {
        panel->Layout();
        frame->Show();
        // Any box's paint event ends the wait, as they share one counter.
        ASSERT_TRUE(vlktest::PumpUntil([this] { return paints > 0; }, 3000)) << "the box was never painted";
    }

    // How many pixels of the box's client area differ from `color`.
    int PixelsNotOf(VXBox* box, const wxColour& color)
    {
        const wxImage image = vlktest::GrabClientArea(box);
        int wrong = 0;
        for (int y = 0; y < image.GetHeight(); ++y) {
            for (int x = 0; x < image.GetWidth(); ++x) {
                // Adds 1 for each pixel that differs.
                wrong += vlktest::PixelAt(image, x, y) != color;
            }
        }
        // A failed grab gives -1, so it can't pass for a box with no wrong pixels.
        return image.IsOk() ? wrong : -1;
    }

    wxFrame* frame = nullptr;
    wxPanel* panel = nullptr;
    wxBoxSizer* sizer = nullptr;
    int paints = 0;
};

// Drops the alpha value, since the colour is compared with opaque pixels read from the screen.
wxColour Opaque(const wxColour& c)
{
    return wxColour(c.Red(), c.Green(), c.Blue());
}

TEST_F(BoxFixture, EachTypePaintsItsOwnFill)
{
    struct Case
    {
        const char* name;
        // A plain int, so that the table can hold 7, which is not one of the named types.
        int type;
        std::optional<wxColour> fill;
        bool divider; // expects the divider colour; otherwise the fill, or red when there is none
    };
    const Case cases[] = {
        {"divider", VXBoxTypeDivider, std::nullopt, true},
        {"custom is transparent", VXBoxTypeCustom, std::nullopt, false},
        {"custom ignores a fill", VXBoxTypeCustom, *wxBLUE, false},
        {"colour without fill is transparent", VXBoxTypeColor, std::nullopt, false},
        {"colour", VXBoxTypeColor, wxColour(0, 128, 255), false},
        {"unknown type paints a divider", 7, std::nullopt, true},
    };
    std::vector<VXBox*> boxes;
    for (const Case& c : cases) {
        VXBox* box = AddBox(static_cast<VXBoxType>(c.type), wxSize(60, 12));
        if (c.fill) {
            box->fillColor = *c.fill;
        }
        boxes.push_back(box);
    }
    ShowAndPaint();
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Case& c = cases[i];
        // Red is the panel showing through. The fill replaces it just for the colour type, so a
        // custom box given a fill is still expected to be red.
        wxColour expected = *wxRED;
        if (c.divider) {
            expected = Opaque(KXDividerLineColor());
        } else if (c.fill && c.type == VXBoxTypeColor) {
            expected = *c.fill;
        }
        // A box laid out with no area would have no wrong pixels, so the size is checked first.
        ASSERT_EQ(boxes[i]->GetClientSize(), wxSize(60, 12)) << c.name;
        EXPECT_EQ(PixelsNotOf(boxes[i], expected), 0) << c.name;
    }
}

TEST_F(BoxFixture, ExpandedDividerIsAFullWidthLineThatFollowsTheTheme)
{
    sizer->AddSpacer(20);
    VXBox* line = AddBox(VXBoxTypeDivider, wxDefaultSize, wxEXPAND);
    sizer->AddSpacer(20);
    ShowAndPaint();
    // The border of 10 on either side takes 20 off the panel's width. The height of 1 comes from
    // the box itself, as it was added with the default size.
    EXPECT_EQ(line->GetSize(), wxSize(panel->GetClientSize().x - 20, 1));

    const wxColour light = Opaque(KXDividerLineColor());
    EXPECT_EQ(PixelsNotOf(line, light), 0);
    // The rows just above and below belong to the panel.
    const wxPoint origin = line->ClientToScreen(wxPoint(0, 0));
    // Three rows, starting one above the line: row 0 is panel, row 1 the line and row 2 panel
    // again.
    const wxImage around = vlktest::GrabScreen(wxRect(origin.x, origin.y - 1, line->GetSize().x, 3));
    EXPECT_EQ(vlktest::PixelAt(around, 5, 0), *wxRED);
    EXPECT_EQ(vlktest::PixelAt(around, 5, 1), light);
    EXPECT_EQ(vlktest::PixelAt(around, 5, 2), *wxRED);

    vlktest::UseAdwaita(true);
    const wxColour dark = Opaque(KXDividerLineColor());
    // If both themes gave the same colour, the check below could not tell a repainted line from a
    // stale one.
    ASSERT_NE(dark, light);
    EXPECT_EQ(PixelsNotOf(line, dark), 0) << "the line kept its light shade";
    vlktest::UseAdwaita(false);
    EXPECT_EQ(PixelsNotOf(line, light), 0);
}

TEST_F(BoxFixture, CallbackDoesAllThePainting)
{
    struct Seen
    {
        VXBox* box = nullptr;
        wxRect rect;
    };
    std::vector<VXBox*> boxes;
    // Sized before the callbacks are made, because they hold a reference to it and write to their
    // own index.
    std::vector<Seen> seen(3);
    const VXBoxType types[] = {VXBoxTypeDivider, VXBoxTypeCustom, VXBoxTypeColor};
    for (size_t i = 0; i < 3; ++i) {
        VXBox* box = AddBox(types[i], wxSize(40, 16));
        box->fillColor = *wxBLUE;
        box->paintCallback = [&seen, i](VXBox* painted, const wxRect& rect) {
            seen[i] = Seen{painted, rect};
            // Only the left half: the rest must stay as the parent left it.
            wxPaintDC dc(painted);
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(*wxGREEN);
            // Half of 40 is 20, so the sample at x = 5 must be green and the one at x = 35 must
            // still show the panel's red.
            dc.DrawRectangle(0, 0, rect.width / 2, rect.height);
        };
        boxes.push_back(box);
    }
    ShowAndPaint();
    for (size_t i = 0; i < 3; ++i) {
        // The callback gets the box it was set on and the full client rectangle, whatever the box
        // type.
        EXPECT_EQ(seen[i].box, boxes[i]) << i;
        EXPECT_EQ(seen[i].rect, wxRect(0, 0, 40, 16)) << i;
        const wxImage image = vlktest::GrabClientArea(boxes[i]);
        EXPECT_EQ(vlktest::PixelAt(image, 5, 8), *wxGREEN) << i;
        EXPECT_EQ(vlktest::PixelAt(image, 35, 8), *wxRED) << i;
    }
}

TEST_F(BoxFixture, NeverTakesKeyboardFocus)
{
    auto* before = new wxButton(panel, wxID_ANY, "before");
    sizer->Add(before);
    VXBox* box = AddBox(VXBoxTypeColor, wxSize(80, 30));
    box->fillColor = *wxBLUE;
    auto* after = new wxButton(panel, wxID_ANY, "after");
    sizer->Add(after);
    ShowAndPaint();
    EXPECT_FALSE(box->AcceptsFocus());
    EXPECT_FALSE(box->AcceptsFocusFromKeyboard());

    frame->Raise();
    before->SetFocus();
    ASSERT_TRUE(vlktest::PumpUntil([&] { return wxWindow::FindFocus() == before; }, 2000));
    before->Navigate(wxNavigationKeyEvent::IsForward);
    // The result is not checked here; the next expectation reports where the focus went.
    vlktest::PumpUntil([&] { return wxWindow::FindFocus() != before; }, 2000);
    // The box sits between the two buttons, so moving forward from the first has to pass over it.
    EXPECT_EQ(wxWindow::FindFocus(), after);

    wxUIActionSimulator mouse;
    // The middle of the 80 by 30 box. A click must not give it the focus either.
    mouse.MouseMove(box->ClientToScreen(wxPoint(40, 15)));
    mouse.MouseClick();
    vlktest::PumpEvents(200);
    EXPECT_NE(wxWindow::FindFocus(), box);
}

} // namespace
