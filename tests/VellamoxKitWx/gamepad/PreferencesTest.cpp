// The "Controllers" page and its configure dialog in a real wx application
// (under Xvfb), with SDL's virtual controllers coming and going.
#include "GamePadTestFixture.h"

#include "vxgamepadconfiguration.h"
#include "vxgamepadpreferencepanel.h"

#include <gmock/gmock.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/slider.h>

using namespace VLK;
using testing::ElementsAre;
using vlktest::PumpUntil;
using vlktest::RecordingHandler;
using vlktest::VirtualPadLayout;

namespace {

// Puts the preference page in a shown frame on top of the manager fixture. The tests act on real
// wx controls by sending them events and check the outcome in the controls, the manager, the
// recording handler and the store file.
class PreferencesTest : public GamePadManagerTest
{
protected:
    void SetUp() override
    {
        // Must come first: the base sets `manager`, which is null until then, and opens the fresh
        // store.
        GamePadManagerTest::SetUp();
        manager->SetHandler(&handler);
        frame = new wxFrame(nullptr, wxID_ANY, "Preferences");
        panel = new GamePadPreferencePanel(frame);
        frame->Show();
    }
    void TearDown() override
    {
        // wx deletes a top-level window later, from the event loop, so the pumping lets the frame
        // and its panel go while the manager's bindings and the store still exist.
        frame->Destroy();
        vlktest::PumpEvents(10);
        GamePadManagerTest::TearDown();
    }

    std::vector<wxString> Entries() const
    {
        // Entries keep the menu's order, and "None" counts as one: with two pads listed the size
        // is 3.
        std::vector<wxString> entries;
        for (unsigned index = 0; index < panel->GetControllerChoice()->GetCount(); ++index) {
            entries.push_back(panel->GetControllerChoice()->GetString(index));
        }
        return entries;
    }
    wxString Selected() const { return panel->GetControllerChoice()->GetStringSelection(); }

    /// As if the user picked an entry of the controller menu.
    void Pick(const wxString& text)
    {
        wxChoice* choice = panel->GetControllerChoice();
        choice->SetStringSelection(text);
        // Changing a selection from code sends no wxEVT_CHOICE, so the event is built by hand.
        // ProcessWindowEvent runs the handlers before it returns, so callers can check the result
        // at once.
        wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
        event.SetEventObject(choice);
        event.SetInt(choice->GetSelection());
        event.SetString(text);
        choice->ProcessWindowEvent(event);
    }

    void Click(wxWindow* button)
    {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }

    // The click is handled synchronously, so this relies on a dialog that is not modal: a modal
    // one would keep control here until it was closed. The result is whatever dialog the panel
    // holds afterwards, an already open one included.
    GamePadConfigureDialog* OpenDialog()
    {
        Click(panel->GetConfigureButton());
        return panel->GetConfigureDialog();
    }

    // Null means either that no control has this name or that the first one found is of another
    // type, such as a slider asked for as a wxChoice. The tests use the result unchecked, so a
    // wrong name crashes them.
    template <typename Control> Control* Row(GamePadConfigureDialog* dialog, const wxString& name)
    {
        for (wxControl* control : dialog->GetControls()) {
            if (control->GetName() == name) {
                return dynamic_cast<Control*>(control);
            }
        }
        return nullptr;
    }

    // Order matters, since the result is compared with the expected rows as a whole vector.
    std::vector<wxString> RowNames(GamePadConfigureDialog* dialog)
    {
        std::vector<wxString> names;
        for (wxControl* control : dialog->GetControls()) {
            names.push_back(control->GetName());
        }
        return names;
    }

    // wx owns both windows: the panel is a child of the frame and is deleted with it.
    wxFrame* frame = nullptr;
    GamePadPreferencePanel* panel = nullptr;
};

VirtualPadLayout Xbox(const std::string& name)
{
    return VirtualPadLayout::Xbox(name);
}

} // namespace

TEST_F(PreferencesTest, ChoiceFollowsControllersAndTheStoredChoice)
{
    EXPECT_THAT(Entries(), ElementsAre("None"));
    EXPECT_FALSE(panel->GetConfigureButton()->IsEnabled());

    GamePad* pad = Connect(Xbox("Page Pad"));
    ASSERT_NE(pad, nullptr);
    // Connect waits only until the manager lists the pad. The page learns of it through an event
    // that may come later, so it needs a wait of its own before its entries are used.
    ASSERT_TRUE(PumpUntil([&] { return Entries().size() == 2; }, 2000));
    EXPECT_EQ(Selected(), "None") << "nothing stored matches it";

    // SDL names controllers of one model after the first it saw in this run.
    const wxString name = pad->Name();
    Pick(name);
    EXPECT_EQ(manager->CurrentGamePad(), pad);
    EXPECT_TRUE(panel->GetConfigureButton()->IsEnabled());
    // StoreText flushes and reads the file itself, so this shows that the pick was written, not
    // just held in memory.
    EXPECT_NE(StoreText().Find("ControllerVendor=1118"), wxNOT_FOUND);

    // Unplugged: the page falls back to "None" and the store keeps the choice.
    pads[0]->Detach();
    ASSERT_TRUE(PumpUntil([&] { return Entries().size() == 1; }, 2000));
    EXPECT_EQ(Selected(), "None");
    EXPECT_FALSE(panel->GetConfigureButton()->IsEnabled());
    EXPECT_NE(StoreText().Find("ControllerVendor=1118"), wxNOT_FOUND);

    // The remembered controller plugged in while the page shows "None" is selected.
    Connect(Xbox("Page Pad"));
    // Compared with the saved copy of the name, because `pad` belonged to the connection that has
    // ended.
    ASSERT_TRUE(PumpUntil([&] { return Selected() == name; }, 2000));

    // Picking "None" forgets the choice.
    Pick("None");
    EXPECT_EQ(manager->CurrentGamePad(), nullptr);
    // The search is for the common start of the key names, so any leftover key such as
    // ControllerVendor fails the test.
    EXPECT_EQ(StoreText().Find("Controller"), wxNOT_FOUND) << StoreText();

    // Loading the page again must not bring the forgotten choice back.
    panel->TransferDataToWindow();
    EXPECT_EQ(Selected(), "None");
}

TEST_F(PreferencesTest, DialogRowsFollowThePad)
{
    struct Case
    {
        VirtualPadLayout layout;
        std::vector<wxString> rows;
    };
    VirtualPadLayout bare;
    bare.name = "Bare";
    bare.vendor = 0x1234;
    bare.buttons = vlktest::ButtonMask({SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_START});
    // The full pad shows how inputs map to rows: the four D-pad buttons share one row, each stick
    // has a dead zone row, and the stick presses and triggers have none. The bare pad, given just
    // two buttons, gets two rows.
    const Case cases[] = {
        {Xbox("Full"),
         {"Left Stick", "Left Dead Zone", "Right Stick", "Right Dead Zone", "D-Pad", "A", "B", "X", "Y",
          "Back", "Guide", "Start", "L1", "R1"}},
        {bare, {"A", "Start"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout.name);
        GamePad* pad = Connect(c.layout);
        ASSERT_NE(pad, nullptr);
        // Pads stay attached from one case to the next, so the second round waits for 3 entries:
        // "None" and two pads.
        ASSERT_TRUE(PumpUntil([&] { return Entries().size() == manager->GamePads().size() + 1; }, 2000));
        Pick(pad->Name());
        GamePadConfigureDialog* dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->GetTitle(), "Configure " + pad->Name());
        EXPECT_EQ(RowNames(dialog), c.rows);
        // The dialog has to be gone before the next round, or OpenDialog would return this pad's
        // dialog again.
        Click(dialog->FindWindow(wxID_CANCEL));
        EXPECT_EQ(panel->GetConfigureDialog(), nullptr);
    }
}

TEST_F(PreferencesTest, DialogSavesItsRowsAndCancelChangesNothing)
{
    GamePad* pad = Connect(Xbox("Edited"));
    ASSERT_NE(pad, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Entries().size() == 2; }, 2000));
    Pick(pad->Name());
    // Falls between two slider steps on purpose of the check below: the slider shows 25 and OK
    // stores 0.250000, which proves that the saved value is taken from the row.
    pad->Configuration()->SetLeftDeadZone(0.255f);

    GamePadConfigureDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    // Its labels show the Xbox names; the actions show the current bindings.
    EXPECT_EQ(Row<wxChoice>(dialog, "A")->GetStringSelection(), "B");
    EXPECT_EQ(Row<wxChoice>(dialog, "X")->GetStringSelection(), "None");
    EXPECT_EQ(Row<wxChoice>(dialog, "Left Stick")->GetStringSelection(), "Accelerometer");
    EXPECT_EQ(Row<wxSlider>(dialog, "Left Dead Zone")->GetValue(), 25);
    EXPECT_EQ(Row<wxSlider>(dialog, "Right Dead Zone")->GetValue(), 16);
    EXPECT_EQ(dialog->FindWindow(wxID_OK) != nullptr, true);

    // A second "Configure..." raises the open dialog instead of making another.
    EXPECT_EQ(OpenDialog(), dialog);

    // The edits cover clearing a button, giving two buttons the same action, clearing the D-pad
    // and moving its role to a stick.
    Row<wxChoice>(dialog, "Start")->SetStringSelection("None");
    Row<wxChoice>(dialog, "X")->SetStringSelection("Crank Clockwise");
    Row<wxChoice>(dialog, "Y")->SetStringSelection("Crank Clockwise");
    Row<wxChoice>(dialog, "D-Pad")->SetStringSelection("None");
    Row<wxChoice>(dialog, "Right Stick")->SetStringSelection("D-Pad");
    Click(dialog->FindWindow(wxID_OK));
    EXPECT_EQ(panel->GetConfigureDialog(), nullptr);
    // Buttons are listed as SDL number and action: A (0) keeps 3, B (1) keeps 2, X (2) and Y (3)
    // both get 16, and the cleared Start has no entry. The right stick now has 14, the left stick
    // keeps 13, and the cleared D-pad leaves its braces empty.
    const wxString saved =
        "root{buttons{:0,3:1,2:2,16:3,16}sticks{:r,14:r_d,0.160000:l,13:l_d,0.250000}dpad{}}";
    EXPECT_EQ(pad->Configuration()->Serialize(), saved);
    EXPECT_EQ(wxConfigBase::Get()->Read("config[1118:765]", ""), saved);
    // In the file: read back by a store opened anew, as after a restart.
    wxConfigBase::Get()->Flush();
    EXPECT_EQ(wxFileConfig("", "", storePath, "", wxCONFIG_USE_LOCAL_FILE).Read("config[1118:765]", ""),
              saved);

    // The new bindings act on the next input.
    pads[0]->SetButton(SDL_CONTROLLER_BUTTON_X, true);
    ASSERT_TRUE(PumpUntil([&] { return !handler.calls.empty(); }, 2000));
    // 16 is the action just saved for X. Only the first call is compared, as more may have arrived
    // while the button is held.
    EXPECT_EQ(handler.calls.front(), "turn 16 0.03");
    pads[0]->SetButton(SDL_CONTROLLER_BUTTON_X, false);

    dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    // One row of each kind is changed, so that Cancel is shown to drop both choices and sliders.
    Row<wxChoice>(dialog, "A")->SetStringSelection("None");
    Row<wxSlider>(dialog, "Left Dead Zone")->SetValue(90);
    Click(dialog->FindWindow(wxID_CANCEL));
    EXPECT_EQ(panel->GetConfigureDialog(), nullptr);
    EXPECT_EQ(pad->Configuration()->Serialize(), saved);
    EXPECT_EQ(wxConfigBase::Get()->Read("config[1118:765]", ""), saved);
}

TEST_F(PreferencesTest, ControllersComingAndGoingWhileTheDialogIsOpen)
{
    GamePad* pad = Connect(Xbox("Leaving"));
    ASSERT_NE(pad, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Entries().size() == 2; }, 2000));
    const wxString name = pad->Name();
    Pick(name);
    GamePadConfigureDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    // Destroy events are command events and travel up from child windows, so the handler counts
    // only the one sent by the dialog itself.
    bool destroyed = false;
    dialog->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
        destroyed = destroyed || event.GetEventObject() == dialog;
        event.Skip();
    });

    // Another controller comes: the dialog stays with its pad.
    Connect(Xbox("Arriving"));
    ASSERT_TRUE(PumpUntil([&] { return Entries().size() == 3; }, 2000));
    EXPECT_EQ(panel->GetConfigureDialog(), dialog);
    EXPECT_EQ(dialog->GetGamePad(), pad);
    // The selection must stay on the same pad although the list has been filled with one more
    // entry.
    EXPECT_EQ(Selected(), name);

    // Its own controller goes: the dialog is destroyed without saving.
    Row<wxChoice>(dialog, "A")->SetStringSelection("None");
    pads[0]->Detach();
    // Once this holds, `dialog` points to a deleted window and must not be used again.
    ASSERT_TRUE(PumpUntil([&] { return destroyed; }, 2000));
    EXPECT_EQ(panel->GetConfigureDialog(), nullptr);
    EXPECT_EQ(Selected(), "None");
    EXPECT_EQ(wxConfigBase::Get()->Read("config[1118:765]", ""), "");
}

TEST_F(PreferencesTest, SavingReleasesWhatIsHeldThroughTheBindingsThatPressedIt)
{
    GamePad* pad = Connect(Xbox("Held"));
    ASSERT_NE(pad, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Entries().size() == 2; }, 2000));
    Pick(pad->Name());
    // The Xbox defaults: A acts as the device's B, B as its A.
    pads[0]->SetButton(SDL_CONTROLLER_BUTTON_A, true);
    ASSERT_TRUE(PumpUntil([&] { return !handler.calls.empty(); }, 2000));

    GamePadConfigureDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    Row<wxChoice>(dialog, "A")->SetStringSelection("Menu");
    // OK has to release the held button under its old action, 3, before the new binding applies.
    // Otherwise the later release would be sent for Menu and input 3 would stay down.
    Click(dialog->FindWindow(wxID_OK));
    EXPECT_THAT(handler.calls, ElementsAre("input 3 down", "input 3 up"));

    // Letting go of A sends nothing (no Menu release); B still acts as A.
    pads[0]->SetButton(SDL_CONTROLLER_BUTTON_A, false);
    pads[0]->SetButton(SDL_CONTROLLER_BUTTON_B, true);
    // A is released before B is pressed, so anything sent for A would take third place, where
    // "input 2 down" is expected.
    ASSERT_TRUE(PumpUntil([&] { return handler.calls.size() >= 3; }, 2000));
    EXPECT_THAT(handler.calls, ElementsAre("input 3 down", "input 3 up", "input 2 down"));
}

TEST_F(PreferencesTest, ShutdownClosesAnOpenDialog)
{
    GamePad* pad = Connect(Xbox("Ending"));
    ASSERT_NE(pad, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Entries().size() == 2; }, 2000));
    Pick(pad->Name());
    ASSERT_NE(OpenDialog(), nullptr);
    // The application stops SDL: the dialog lets go of the pad, the page lists none.
    manager->Shutdown();
    // The page follows through events, hence the wait. TearDown calls Shutdown again, so it must
    // also work with no pads left.
    ASSERT_TRUE(PumpUntil([&] { return panel->GetConfigureDialog() == nullptr; }, 2000));
    EXPECT_THAT(Entries(), ElementsAre("None"));
}

TEST_F(PreferencesTest, ADialogWhosePadWentBeforeItsEventSavesNothing)
{
    GamePad* pad = Connect(Xbox("Racing"));
    ASSERT_NE(pad, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Entries().size() == 2; }, 2000));
    Pick(pad->Name());
    GamePadConfigureDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    // The removal is handled, but its event not yet delivered when OK is pressed.
    manager->Pause(true);
    // Called directly, with no pumping before the click, so the panel still holds a dialog for a
    // pad that the manager has already dropped.
    manager->RemoveGamePadController(pad->Controller());
    Click(dialog->FindWindow(wxID_OK));
    EXPECT_EQ(panel->GetConfigureDialog(), nullptr);
    EXPECT_EQ(wxConfigBase::Get()->Read("config[1118:765]", ""), "");
    // A pick of the row of a pad that is gone acts on no pad and keeps the store.
    manager->SetCurrentGamePad(nullptr, false);
    // Row 0 is "None" and row 1 is still the removed pad, as the page has not yet handled the
    // event. SetSelection sends no event, so SaveChanges is called by hand.
    panel->GetControllerChoice()->SetSelection(1);
    panel->SaveChanges();
    EXPECT_EQ(manager->CurrentGamePad(), nullptr);
    EXPECT_NE(StoreText().Find("ControllerVendor=1118"), wxNOT_FOUND);
    // Lets the delayed disconnect event arrive while the page still exists.
    vlktest::PumpEvents(20);
}

TEST(GamePadPreferencePage, IsTheControllersPage)
{
    GamePadPreferencePage page;
    EXPECT_EQ(page.GetName(), "Controllers");
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Page");
    // The panel becomes a child of the frame, so destroying the frame disposes of both.
    wxWindow* window = page.CreateWindow(frame);
    EXPECT_NE(dynamic_cast<GamePadPreferencePanel*>(window), nullptr);
    frame->Destroy();
}
