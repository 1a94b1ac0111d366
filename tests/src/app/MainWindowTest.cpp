// The main window in a real wx application: frame style, layout, menus, the
// in-memory log and its clipboard copy, the status light and the reset command
// without a device.
#include "AppTestSupport.h"
#include "KXWxAdditions.h"
#include "LogAccumulator.h"
#include "ScreenTestSupport.h"
#include "VXBox.h"
#include "WxTestSupport.h"

#include <gtk/gtk.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/thread.h>

#include <cstdlib>
#include <thread>

using apptest::MainFrameTest;

namespace {

// Returns an empty string when the clipboard cannot be opened, holds no Unicode text or fails to
// deliver it, so a comparison with expected text simply fails in those cases.
wxString ClipboardText()
{
    wxString text;
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data)) {
            text = data.GetText();
        }
        // Close belongs inside the branch because it may only follow a successful Open.
        wxTheClipboard->Close();
    }
    return text;
}

// ASSERT_TRUE needs a function returning void and leaves only this helper, not the calling test.
// The clipboard takes ownership of the data object, so it must not be deleted here.
void SetClipboardText(const wxString& text)
{
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxTextDataObject(text));
    wxTheClipboard->Close();
}

// The event is processed synchronously, so the handler has finished when this returns. No menu
// item takes part, which means a disabled item does not block the command; an event the window
// leaves unhandled travels on to the application object.
void SendMenuCommand(wxWindow* window, int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(window);
    window->ProcessWindowEvent(event);
}

} // namespace

TEST_F(MainFrameTest, FrameCanBeClosedAndMinimizedButNotResizedOrZoomed)
{
    const long style = m_frame->GetWindowStyleFlag();
    EXPECT_FALSE(style & wxRESIZE_BORDER);
    EXPECT_FALSE(style & wxMAXIMIZE_BOX);
    for (long kept : {wxCAPTION, wxSYSTEM_MENU, wxCLOSE_BOX, wxMINIMIZE_BOX, wxCLIP_CHILDREN}) {
        EXPECT_TRUE(style & kept) << "style bit " << kept;
    }
    // What GTK tells the window manager.
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(m_frame->GetHandle())));
}

// The expected order is spacer (16), button, spacer (8), button, light. The test of the
// maintenance commands finds its buttons by the same positions, 1 and 3, so a change of layout
// affects both.
TEST_F(MainFrameTest, LayoutHasTheTwoButtonsAndTheStatusLightInOrder)
{
    auto* sizer = wxDynamicCast(m_frame->GetSizer(), wxBoxSizer);
    ASSERT_NE(sizer, nullptr);
    ASSERT_EQ(sizer->GetOrientation(), wxVERTICAL);
    const wxSizerItemList& items = sizer->GetChildren();
    ASSERT_EQ(items.size(), 5u);

    auto item = [&](size_t index) { return items[index]; };
    EXPECT_TRUE(item(0)->IsSpacer());
    EXPECT_EQ(item(0)->GetMinSize().y, 16);
    EXPECT_TRUE(item(2)->IsSpacer());
    EXPECT_EQ(item(2)->GetMinSize().y, 8);

    const int border = wxSizerFlags::GetDefaultBorder();
    const struct
    {
        size_t index;
        const char* label;
    } buttons[] = {{1, "Upgrade Firmware..."}, {3, "Reset Vellamox..."}};
    for (const auto& expected : buttons) {
        auto* button = wxDynamicCast(item(expected.index)->GetWindow(), wxButton);
        ASSERT_NE(button, nullptr) << expected.label;
        EXPECT_EQ(button->GetLabel(), expected.label);
        EXPECT_EQ(item(expected.index)->GetProportion(), 0);
        // Masking with wxALL shows that the border applies to the left and right only: a top or
        // bottom flag would survive the mask and break the equality. The vertical gaps come from
        // the spacers.
        EXPECT_EQ(item(expected.index)->GetFlag() & (wxALL | wxALIGN_CENTRE_HORIZONTAL),
                  wxLEFT | wxRIGHT | wxALIGN_CENTRE_HORIZONTAL);
        EXPECT_EQ(item(expected.index)->GetBorder(), border);
    }

    auto* light = wxDynamicCast(item(4)->GetWindow(), VLK::VXBox);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light, m_frame->GetStatusBox());
    EXPECT_EQ(light->GetBoxType(), VLK::VXBoxTypeCustom);
    EXPECT_EQ(light->GetId(), 0);
    EXPECT_EQ(light->GetSize(), wxSize(16, 16));
    EXPECT_EQ(item(4)->GetFlag() & (wxALL | wxALIGN_RIGHT), wxALL | wxALIGN_RIGHT);
    EXPECT_EQ(item(4)->GetBorder(), 2 * border);

    // The sizer's minimum width is exactly 400, while the client area may be larger and is only
    // checked for a lower bound.
    EXPECT_EQ(sizer->GetMinSize().x, 400);
    EXPECT_GE(m_frame->GetClientSize().x, 400);
    EXPECT_GE(m_frame->GetClientSize().y, 50);
}

TEST_F(MainFrameTest, WindowIsCentredOnTheScreen)
{
    const wxRect screen = wxDisplay(wxDisplay::GetFromWindow(m_frame)).GetGeometry();
    const wxRect frame = m_frame->GetRect();
    // Positions are taken relative to the display's origin, so a display that does not start at
    // (0, 0) works too. The tolerance of 2 pixels covers rounding: a screen 1920 wide and a frame
    // 401 wide give 1519 / 2 = 759 in integer division.
    EXPECT_NEAR(frame.x - screen.x, (screen.width - frame.width) / 2, 2);
    EXPECT_NEAR(frame.y - screen.y, (screen.height - frame.height) / 2, 2);
}

TEST_F(MainFrameTest, MenusCarryTheStandardIdsAndLabels)
{
    wxMenuBar* bar = m_frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 2u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");
    EXPECT_EQ(bar->GetMenuLabel(1), "&Help");

    // Rows of the same menu must stand in the order of its items, separators included, because the
    // loop below walks each menu from top to bottom.
    const struct
    {
        size_t menu;
        int id;
        wxString text; // label without mnemonic and accelerator
        int accelKey;  // 0: none
        bool enabled;  // without a device
    } expected[] = {
        {0, MainFrame::ID_BackUp, "Back Up Games and Data...", 'B', false},
        {0, MainFrame::ID_Restore, "Restore Games and Data...", 'R', false},
        {0, wxID_SEPARATOR, "", 0, true},
        {0, wxID_CLOSE, "Close Window", 'W', true},
        {0, wxID_EXIT, "Exit", 'Q', true},
        {0, wxID_ABOUT, "About " + wxTheApp->GetAppDisplayName(), 0, true},
        {1, MainFrame::ID_CopyLog, "Copy Log Messages", 0, true},
    };
    // The next unread item of each menu, indexed by menu number. After the loop it equals the
    // number of rows for that menu, 6 and 1 here.
    size_t position[2] = {0, 0};
    for (const auto& e : expected) {
        const wxMenuItemList& items = bar->GetMenu(e.menu)->GetMenuItems();
        ASSERT_LT(position[e.menu], items.size());
        const wxMenuItem* item = items[position[e.menu]++];
        EXPECT_EQ(item->GetId(), e.id) << e.text;
        EXPECT_EQ(item->GetItemLabelText(), e.text);
        EXPECT_EQ(item->IsEnabled(), e.enabled) << e.text;
        // GetAccel creates a new object that the caller must delete, or returns null for an item
        // without a shortcut.
        std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
        if (e.accelKey) {
            ASSERT_TRUE(accel) << e.text;
            EXPECT_EQ(accel->GetKeyCode(), e.accelKey);
            EXPECT_EQ(accel->GetFlags(), wxACCEL_CTRL);
        } else {
            EXPECT_FALSE(accel) << e.text;
        }
    }
    // The loop only proves that the listed items exist; comparing the counts also catches an extra
    // item at the end of a menu.
    EXPECT_EQ(bar->GetMenu(0)->GetMenuItemCount(), position[0]);
    EXPECT_EQ(bar->GetMenu(1)->GetMenuItemCount(), position[1]);
    EXPECT_EQ(MainFrame::ID_CopyLog, 6001);
}

// The shortcuts reach the handlers even where a toolkit lets them through a
// disabled item: without a device they only ask for one.
TEST_F(MainFrameTest, BackUpAndRestoreWithoutADeviceOnlyAskToConnectOne)
{
    for (const int id : {MainFrame::ID_BackUp, MainFrame::ID_Restore}) {
        // Cleared for each command so that the count of exactly one message belongs to this
        // command alone.
        m_frame->messages.clear();
        SendMenuCommand(m_frame, id);
        ASSERT_EQ(m_frame->messages.size(), 1u) << id;
        EXPECT_EQ(m_frame->messages[0].message, "Please plug-in and unlock your Vellamox and try again.");
        EXPECT_TRUE(m_frame->backupChoices.empty());
    }
}

TEST_F(MainFrameTest, CloseCommandIsLeftToTheApplication)
{
    int reachedApp = 0;
    auto handler = [&](wxCommandEvent&) { ++reachedApp; };
    // The application's handler runs only if the frame lets the command pass. It stays in a named
    // variable because Unbind must be given the same functor, and it must be unbound before the
    // test ends since it refers to a local counter.
    wxTheApp->Bind(wxEVT_MENU, handler, wxID_CLOSE);
    SendMenuCommand(m_frame, wxID_CLOSE);
    wxTheApp->Unbind(wxEVT_MENU, handler, wxID_CLOSE);

    EXPECT_EQ(reachedApp, 1);
    EXPECT_TRUE(m_frame->IsShown());
    EXPECT_NE(m_frame->GetConnection(), nullptr);
}

// Closing happens in two stages: the connection is gone as soon as the command returns, while the
// window object still exists and is destroyed later.
TEST_F(MainFrameTest, ExitCommandClosesTheWindowAndDeletesTheConnection)
{
    SendMenuCommand(m_frame, wxID_EXIT);
    ASSERT_TRUE(m_frame);
    EXPECT_EQ(m_frame->GetConnection(), nullptr);
    // Top-level windows go at idle time, without any further close request.
    for (int i = 0; m_frame && i < 100; ++i) {
        wxTheApp->ProcessIdle();
        vlktest::PumpEvents(5);
    }
    EXPECT_FALSE(m_frame);
}

TEST_F(MainFrameTest, DestroyingTheWindowGivesTheLogBackToTheStandardOutputTarget)
{
    // Kept for comparing addresses only; it is not dereferenced after the frame is destroyed.
    wxLog* const chain = wxLog::GetActiveTarget();
    DestroyFrame();
    EXPECT_NE(wxLog::GetActiveTarget(), chain);
    // Emptied so that the search below can only find text written after the window was destroyed.
    m_stdout.str("");
    wxLogMessage("after the window");
    wxLog::FlushActive();
    EXPECT_NE(m_stdout.str().find("after the window"), std::string::npos);
}

TEST_F(MainFrameTest, LogAccumulatorKeepsEveryMessageInOrderWithoutDecoration)
{
    wxLogMessage("first");
    wxLogMessage("%d%% of %s", 50, wxString::FromUTF8("Ünïcode"));
    wxLogWarning("a warning");
    wxLogMessage("%s", "line one\nline two");
    wxLogMessage("first"); // repeated records are kept, not folded
    std::thread worker([] { wxLogMessage("from a thread"); });
    // Joining first guarantees that the worker has logged its message before the text is read.
    worker.join();

    // The warning carries no level prefix, and the line break inside a message is kept, so that
    // one record takes up two lines.
    EXPECT_EQ(LogText(), wxString::FromUTF8(
                             "first\n50% of Ünïcode\na warning\nline one\nline two\nfirst\nfrom a thread\n"));
    // The standard-output target still gets every record, before the accumulator.
    const std::string out = m_stdout.str();
    EXPECT_NE(out.find("first"), std::string::npos);
    EXPECT_NE(out.find("from a thread"), std::string::npos);
}

TEST_F(MainFrameTest, CopyLogMessagesPutsTheWholeLogOnTheClipboard)
{
    // A known text makes the difference visible between a clipboard left untouched and one
    // overwritten with an empty log.
    SetClipboardText("left alone");
    SendMenuCommand(m_frame, MainFrame::ID_CopyLog);
    EXPECT_EQ(ClipboardText(), "left alone") << "an empty log must not touch the clipboard";

    wxLogMessage("Device Connected: %s", "/dev/ttyACM0");
    wxLogMessage("second line");
    SendMenuCommand(m_frame, MainFrame::ID_CopyLog);
    // Every record ends with a line break, the last one included.
    EXPECT_EQ(ClipboardText(), "Device Connected: /dev/ttyACM0\nsecond line\n");
}

TEST_F(MainFrameTest, StatusLightShowsDisconnectedWithoutADevice)
{
    VLK::VXBox* light = m_frame->GetStatusBox();
    ASSERT_TRUE(light->paintCallback);
    int paints = 0;
    // The original callback is copied before it is replaced; the wrapper counts the paint and then
    // passes it on, so the light still draws itself.
    auto paint = light->paintCallback;
    light->paintCallback = [&](VLK::VXBox* box, const wxRect& rect) {
        ++paints;
        paint(box, rect);
    };
    // Refresh only schedules a repaint, so events must be pumped until the callback has run.
    light->Refresh();
    ASSERT_TRUE(vlktest::PumpUntil([&] { return paints > 0; }, 3000));
    EXPECT_EQ(light->GetToolTipText(), "Vellamox is disconnected");
    // A red disc of 14 pixels at (1, 1) with a 1-pixel outline in the red's
    // contrast colour; the box's edge stays background.
    const wxImage image = vlktest::GrabClientArea(light);
    ASSERT_TRUE(image.IsOk());
    auto pixel = [&](int x, int y) {
        return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
    };
    // Allows a difference of 2 per colour channel; it is used for the outline, while the fill and
    // the background are compared exactly.
    auto near = [](const wxColour& a, const wxColour& b) {
        return std::abs(a.Red() - b.Red()) <= 2 && std::abs(a.Green() - b.Green()) <= 2 &&
               std::abs(a.Blue() - b.Blue()) <= 2;
    };
    const wxColour outline = VLK::KXColorWithEffect(wxColour(255, 0, 0), VLK::KXColorEffectContrast);
    // The background is sampled from a corner outside the disc rather than fixed, and the other
    // corners are compared with it.
    const wxColour background = pixel(0, 0);
    // If the contrast colour were close to red, the outline checks below could not tell outline
    // from fill.
    EXPECT_FALSE(near(outline, wxColour(255, 0, 0)));
    EXPECT_EQ(pixel(8, 8), wxColour(255, 0, 0));
    EXPECT_EQ(pixel(4, 8), wxColour(255, 0, 0));
    // The outline's extremes follow from the geometry: the disc starts at 1 and reaches 1 + 14 =
    // 15 on both axes, with its centre at 8.
    for (const wxPoint& edge : {wxPoint(1, 8), wxPoint(8, 1), wxPoint(15, 8), wxPoint(8, 15)}) {
        EXPECT_TRUE(near(pixel(edge.x, edge.y), outline))
            << edge.x << "," << edge.y << ": " << pixel(edge.x, edge.y).GetAsString(wxC2S_HTML_SYNTAX);
    }
    // (1, 1) is the corner of the disc's bounding square, so background there shows that the shape
    // is round; (8, 0) lies just above the outline.
    for (const wxPoint& corner :
         {wxPoint(15, 0), wxPoint(0, 15), wxPoint(15, 15), wxPoint(1, 1), wxPoint(8, 0)}) {
        EXPECT_EQ(pixel(corner.x, corner.y), background) << corner.x << "," << corner.y;
    }

    // A state change repaints the light; the light asks the connection, not the
    // argument.
    paints = 0;
    m_frame->DeviceStateChanged(true);
    // With the counter reset before the call, only a new paint can end this wait.
    ASSERT_TRUE(vlktest::PumpUntil([&] { return paints > 0; }, 3000));
    EXPECT_EQ(light->GetToolTipText(), "Vellamox is disconnected");
}

TEST_F(MainFrameTest, MaintenanceCommandsWithoutADeviceOnlyAskToConnectOne)
{
    wxSizer* sizer = m_frame->GetSizer();
    for (size_t index : {1u, 3u}) {
        m_frame->messages.clear();
        auto* button = wxDynamicCast(sizer->GetItem(index)->GetWindow(), wxButton);
        ASSERT_NE(button, nullptr);
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);

        ASSERT_EQ(m_frame->messages.size(), 1u) << button->GetLabel();
        const auto& shown = m_frame->messages[0];
        EXPECT_EQ(shown.message, "Please plug-in and unlock your Vellamox and try again.");
        EXPECT_EQ(shown.caption, "Connect a Vellamox");
        // The mask keeps just the button and icon bits, so other style bits, such as centring, do
        // not affect the comparison.
        EXPECT_EQ(shown.style & (wxOK | wxYES_NO | wxCANCEL | wxICON_MASK), wxOK | wxICON_INFORMATION);
        EXPECT_TRUE(m_frame->fileRequests.empty()) << button->GetLabel();
    }
    // Nothing was written to the (closed) port, which would have logged a failure.
    EXPECT_EQ(LogText(), "");
}
