// The permission notice as the user sees it: a window that does not block the
// main window, shown once however many notices arrive while it is open.
#include "SerialAccessNoticeWindow.h"
#include "SerialAccessNotice.h"

#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/stattext.h>

namespace {

// Drives the serial notice from event to window: a text is queued on the application object, the
// handler put in place by InstallSerialAccessNotice opens a dialog, and the tests read it back
// through GetSerialAccessNoticeWindow. That function gives null while no notice is open, so the
// tests use it as the condition to wait for. A queued event arrives only once the event loop runs,
// so checks come after PumpUntil. The fixture makes a frame the top window before it installs the
// handler.
wxString ShownText(wxWindow* window)
{
    for (wxWindow* child : window->GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child)) {
            return text->GetLabelText();
        }
    }
    return {};
}

size_t NoticeWindowCount()
{
    size_t count = 0;
    for (wxWindow* window : wxTopLevelWindows) {
        // Destroy() on a top-level window only schedules the deletion, so a closed dialog can stay
        // in this list for a while; it must not count as open.
        count += dynamic_cast<wxDialog*>(window) && !window->IsBeingDeleted() ? 1 : 0;
    }
    return count;
}

void Notify(const wxString& text)
{
    auto* event = new wxThreadEvent(EVT_SERIAL_ACCESS_PROBLEM);
    event->SetString(text);
    // wxQueueEvent takes ownership of the heap event, so it must not be deleted or touched after
    // this call.
    wxQueueEvent(wxTheApp, event);
}

class SerialAccessNoticeWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "main window");
        m_frame->Show();
        wxTheApp->SetTopWindow(m_frame);
        InstallSerialAccessNotice();
    }

    void TearDown() override
    {
        if (wxDialog* notice = GetSerialAccessNoticeWindow()) {
            notice->Destroy();
        }
        m_frame->Destroy();
        // The frame and a leftover notice are deleted later, from the event loop. Without this
        // wait the next test could start with old windows still listed.
        vlktest::PumpUntil([] { return wxTopLevelWindows.empty(); }, 2000);
    }

    wxFrame* m_frame = nullptr;
};

TEST_F(SerialAccessNoticeWindowTest, ShowsTheExplanationWithoutBlocking)
{
    Notify("You may not use the Vellamox's serial port /dev/ttyACM0.");
    ASSERT_TRUE(vlktest::PumpUntil([] { return GetSerialAccessNoticeWindow() != nullptr; }, 2000));
    wxDialog* notice = GetSerialAccessNoticeWindow();
    EXPECT_TRUE(notice->IsShown());
    EXPECT_FALSE(notice->IsModal());
    EXPECT_EQ(notice->GetParent(), m_frame);
    EXPECT_EQ(ShownText(notice), "You may not use the Vellamox's serial port /dev/ttyACM0.");
    // The main window keeps working: events still reach it while the notice is up.
    bool reached = false;
    m_frame->CallAfter([&] { reached = true; });
    EXPECT_TRUE(vlktest::PumpUntil([&] { return reached; }, 2000));
}

TEST_F(SerialAccessNoticeWindowTest, LaterNoticeReplacesTheTextOfTheOpenWindow)
{
    Notify("first");
    ASSERT_TRUE(vlktest::PumpUntil([] { return GetSerialAccessNoticeWindow() != nullptr; }, 2000));
    wxDialog* first = GetSerialAccessNoticeWindow();
    Notify("second");
    // Waits on the first dialog's own label, so a second dialog with the new text would not
    // satisfy it.
    ASSERT_TRUE(vlktest::PumpUntil([&] { return ShownText(first) == "second"; }, 2000));
    EXPECT_EQ(GetSerialAccessNoticeWindow(), first);
    EXPECT_EQ(NoticeWindowCount(), 1u);
}

TEST_F(SerialAccessNoticeWindowTest, OkClosesItAndTheNextNoticeOpensANewOne)
{
    Notify("first");
    ASSERT_TRUE(vlktest::PumpUntil([] { return GetSerialAccessNoticeWindow() != nullptr; }, 2000));
    auto* ok = dynamic_cast<wxButton*>(GetSerialAccessNoticeWindow()->FindWindow(wxID_OK));
    ASSERT_NE(ok, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(ok);
    ok->ProcessWindowEvent(click);
    ASSERT_TRUE(vlktest::PumpUntil([] { return GetSerialAccessNoticeWindow() == nullptr; }, 2000));
    EXPECT_EQ(NoticeWindowCount(), 0u);

    Notify("again");
    ASSERT_TRUE(vlktest::PumpUntil([] { return GetSerialAccessNoticeWindow() != nullptr; }, 2000));
    EXPECT_EQ(ShownText(GetSerialAccessNoticeWindow()), "again");
}

} // namespace
