// The gallery's window in-process (under Xvfb, driven through the X server
// with wxUIActionSimulator): the face's colours, and the keyboard after a tab
// is clicked.
#include "FacePage.h"
#include "GalleryFrame.h"
#include "GamePadPage.h"
#include "ScreenTestSupport.h"
#include "WxTestSupport.h"

#include "CrankInput.h"
#include "vxSegmentedControl.h"

#include <gtest/gtest.h>

#include <wx/eventfilter.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/simplebook.h>
#include <wx/uiaction.h>

using namespace VLK;
using vlktest::PumpUntil;

namespace {

// Key presses that reach any window of one top-level window: what the
// gallery application offers its window first (GalleryApp::FilterEvent).
class KeyWatch : public wxEventFilter
{
public:
    explicit KeyWatch(wxWindow* topLevel) : m_topLevel(topLevel) { wxEvtHandler::AddFilter(this); }
    ~KeyWatch() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_KEY_DOWN) {
            auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
            if (window && wxGetTopLevelParent(window) == m_topLevel) {
                keys.push_back(static_cast<wxKeyEvent&>(event).GetKeyCode());
            }
        }
        return Event_Skip;
    }
    std::vector<int> keys;

private:
    wxWindow* m_topLevel;
};

class GalleryWindowTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { StartGameControllers(); }
    static void TearDownTestSuite() { StopGameControllers(); }

    void SetUp() override
    {
        storePath = wxFileName::CreateTempFileName("vlk-gallery-face");
        wxConfigBase::Set(new wxFileConfig("", "", storePath, "", wxCONFIG_USE_LOCAL_FILE));
        options.noDevice = true;
        options.still = true;
        options.renderer = "cpu";
    }
    void TearDown() override
    {
        if (frame) {
            frame->Close(true);
        }
        vlktest::PumpEvents(20);
        delete wxConfigBase::Set(nullptr);
        wxRemoveFile(storePath);
    }

    void Open()
    {
        frame = new GalleryFrame(options);
        frame->Show();
        frame->Raise();
        ASSERT_TRUE(PumpUntil([&] { return Face() && Face()->IsShownOnScreen(); }, 5000));
        vlktest::Settle(frame);
    }

    FacePage* Face() const
    {
        for (wxWindow* child : frame->GetPageParent()->GetChildren()) {
            if (auto* face = dynamic_cast<FacePage*>(child)) {
                return face;
            }
        }
        return nullptr;
    }

    GalleryOptions options;
    GalleryFrame* frame = nullptr;
    wxString storePath;
};

// The crank is not themed by the panel; in the dark face it must not keep
// the light face's yellow round it.
TEST_F(GalleryWindowTest, CrankTakesTheFacesBackground)
{
    options.theme = "dark";
    Open();
    FacePage* face = Face();
    CrankInput* crank = face->GetPanel()->GetCrank();
    ASSERT_NE(crank, nullptr);
    for (const FacePage::Theme theme :
         {FacePage::Theme::Dark, FacePage::Theme::Light, FacePage::Theme::Dark}) {
        face->SetTheme(theme);
        const wxColour background =
            (theme == FacePage::Theme::Dark ? FacePage::DarkTheme() : FacePage::LightTheme()).background;
        SCOPED_TRACE(background.GetAsString().ToStdString());
        vlktest::Settle(crank);
        // A corner of the crank's square lies outside its round rim.
        EXPECT_EQ(vlktest::PixelAt(vlktest::GrabClientArea(crank), 1, 1), background);
    }
}

// Clicking another tab and back with the mouse leaves the keyboard with the
// face: keys still reach the window (and so the face's buttons).
TEST_F(GalleryWindowTest, KeysReachTheFaceAfterItsTabIsClickedAgain)
{
    Open();
    ASSERT_GE(frame->GetPageCount(), 2u);
    SegmentedControl* tabs = frame->GetTabBar();
    auto* book = static_cast<wxSimplebook*>(frame->GetPageParent());
    KeyWatch watch(frame);
    wxUIActionSimulator input;
    auto pressB = [&] {
        const size_t before = watch.keys.size();
        input.Char('b');
        return PumpUntil([&] { return watch.keys.size() > before; }, 2000);
    };
    auto clickTab = [&](size_t index) {
        const wxPoint at = tabs->ClientToScreen(tabs->GetSegmentRects()[index].GetPosition() + wxPoint(6, 6));
        input.MouseMove(at);
        PumpUntil([&] { return wxGetMouseState().GetPosition() == at; }, 2000);
        input.MouseClick();
        PumpUntil([&] { return !wxGetMouseState().LeftIsDown(); }, 2000);
        return PumpUntil([&] { return book->GetSelection() == int(index); }, 2000);
    };

    // A click on the face itself (beside its controls) gives the window the keyboard.
    const wxPoint faceCorner = Face()->ClientToScreen(wxPoint(2, Face()->GetClientSize().y - 2));
    input.MouseMove(faceCorner);
    PumpUntil([&] { return wxGetMouseState().GetPosition() == faceCorner; }, 2000);
    input.MouseClick();
    ASSERT_TRUE(pressB()) << "no key reached the window before any tab was clicked";

    ASSERT_TRUE(clickTab(1));
    ASSERT_TRUE(clickTab(0));
    EXPECT_TRUE(pressB()) << "the keyboard went nowhere after the tab was clicked";
    wxWindow* focus = wxWindow::FindFocus();
    EXPECT_TRUE(focus && (focus == Face() || Face()->IsDescendant(focus)));
}

} // namespace
