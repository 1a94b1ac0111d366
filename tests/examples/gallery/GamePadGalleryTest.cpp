// The gallery's game-pad parts in-process (under Xvfb): the virtual controller
// of --virtual-pad, chosen on the Controllers page, presses the face's buttons
// and turns its crank; Edit > Preferences shows the page.
#include "FacePage.h"
#include "GalleryFrame.h"
#include "GalleryLogPane.h"
#include "GamePadPage.h"
#include "WxTestSupport.h"

#include "CrankInput.h"
#include "DeviceButton.h"
#include "vxgamepadconfiguration.h"
#include "vxgamepadcontrolmanager.h"
#include "vxgamepadpreferencepanel.h"

#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/menu.h>

#include <cmath>

using namespace VLK;
using vlktest::PumpUntil;

namespace {

/// The gallery's start of SDL, with only the virtual controllers: SDL_Quit
/// forgets every hint, so the machine's own controllers are kept out anew each time.
bool StartVirtualControllersOnly()
{
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    return StartGameControllers();
}

GamePadPreferencePanel* FindPanel(wxWindow* window)
{
    if (auto* panel = dynamic_cast<GamePadPreferencePanel*>(window)) {
        return panel;
    }
    for (wxWindow* child : window->GetChildren()) {
        if (GamePadPreferencePanel* panel = FindPanel(child)) {
            return panel;
        }
    }
    return nullptr;
}

class GalleryGamePadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartVirtualControllersOnly());
        storePath = wxFileName::CreateTempFileName("vlk-gallery-pad");
        wxConfigBase::Set(new wxFileConfig("", "", storePath, "", wxCONFIG_USE_LOCAL_FILE));
        GalleryOptions options;
        options.noDevice = true;
        options.virtualPad = true;
        options.still = true;
        options.renderer = "cpu";
        frame = new GalleryFrame(options);
        frame->Show();
    }
    void TearDown() override
    {
        frame->Close(true);
        vlktest::PumpEvents(20);
        StopGameControllers();
        delete wxConfigBase::Set(nullptr);
        wxRemoveFile(storePath);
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

    GalleryFrame* frame = nullptr;
    wxString storePath;
};

} // namespace

TEST_F(GalleryGamePadTest, VirtualPadDrivesTheFaceOnceChosen)
{
    GamePadControlManager* manager = GamePadControlManager::sharedInstance();
    ASSERT_TRUE(PumpUntil([&] { return manager->GamePads().size() == 1; }, 3000));
    GamePad* pad = manager->GamePads().front().get();
    EXPECT_NE(dynamic_cast<XboxGamePad*>(pad), nullptr);
    EXPECT_EQ(manager->CurrentGamePad(), nullptr) << "nothing chosen yet";

    // Edit > Preferences shows the Controllers page, which lists the pad.
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetMenuLabelText(0), "Edit");
    wxCommandEvent show(wxEVT_MENU, wxID_PREFERENCES);
    frame->ProcessWindowEvent(show);
    GamePadPreferencePanel* panel = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (wxWindow* window : wxTopLevelWindows) {
                if (window != frame && window->IsShown() && (panel = FindPanel(window))) {
                    return true;
                }
            }
            return false;
        },
        3000));
    wxChoice* choice = panel->GetControllerChoice();
    ASSERT_EQ(choice->GetCount(), 2u);
    EXPECT_EQ(choice->GetString(1), pad->Name());

    // Chosen there, the pad drives the face: its A acts as the device's B.
    choice->SetSelection(1);
    wxCommandEvent pick(wxEVT_CHOICE, choice->GetId());
    pick.SetEventObject(choice);
    pick.SetString(choice->GetString(1));
    choice->ProcessWindowEvent(pick);
    ASSERT_EQ(manager->CurrentGamePad(), pad);

    FacePage* face = Face();
    ASSERT_NE(face, nullptr);
    DeviceButton* b = face->GetPanel()->GetButton(DeviceButtonB);
    SDL_Joystick* joystick =
        SDL_JoystickFromInstanceID(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad->Controller())));
    ASSERT_NE(joystick, nullptr);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
    ASSERT_TRUE(PumpUntil([&] { return b->IsPressed(); }, 2000));
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 0);
    ASSERT_TRUE(PumpUntil([&] { return !b->IsPressed(); }, 2000));

    // The right stick is the crank: pushed to the right, the crank stands at 90 degrees.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    CrankInput* crank = face->GetPanel()->GetCrank();
    ASSERT_TRUE(PumpUntil([&] { return std::fabs(crank->GetAngle() - 90.0) < 0.01; }, 2000))
        << crank->GetAngle();
    EXPECT_TRUE(
        PumpUntil([&] { return frame->GetLogPane()->GetText().Contains("Game pad: crank at 90.0"); }, 2000));

    // A held while "None" is picked: the face's B does not stay down.
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
    ASSERT_TRUE(PumpUntil([&] { return b->IsPressed(); }, 2000));
    choice->SetSelection(0);
    pick.SetString(choice->GetString(0));
    choice->ProcessWindowEvent(pick);
    EXPECT_EQ(manager->CurrentGamePad(), nullptr);
    EXPECT_FALSE(b->IsPressed());
}

TEST_F(GalleryGamePadTest, ChoiceAndBindingSurviveARestart)
{
    GamePadControlManager* manager = GamePadControlManager::sharedInstance();
    ASSERT_TRUE(PumpUntil([&] { return manager->GamePads().size() == 1; }, 3000));
    GamePad* pad = manager->GamePads().front().get();
    manager->SetCurrentGamePad(pad, true);
    pad->Configuration()->SetButtonAction(std::make_unique<GamePadMenuButtonAction>(),
                                          SDL_CONTROLLER_BUTTON_A);
    manager->SaveConfigurationForGamePad(pad);
    const wxString saved = pad->Configuration()->Serialize();
    EXPECT_TRUE(saved.Contains(":0,9")) << saved;

    // The gallery ends and starts again: SDL, the store and the window anew.
    frame->Close(true);
    vlktest::PumpEvents(20);
    StopGameControllers();
    delete wxConfigBase::Set(new wxFileConfig("", "", storePath, "", wxCONFIG_USE_LOCAL_FILE));
    ASSERT_TRUE(StartVirtualControllersOnly());
    GalleryOptions options;
    options.noDevice = true;
    options.virtualPad = true;
    options.still = true;
    options.renderer = "cpu";
    frame = new GalleryFrame(options);
    frame->Show();

    ASSERT_TRUE(PumpUntil([&] { return manager->GamePads().size() == 1; }, 3000));
    pad = manager->GamePads().front().get();
    EXPECT_EQ(manager->CurrentGamePad(), pad);
    EXPECT_EQ(pad->Configuration()->Serialize(), saved);
}

// SDL has no comments: it takes every line with this system's platform field as
// a mapping, a leading "#" or not. The file the gallery ships holds only notes.
TEST(GalleryMappingsFile, SDLFindsNoMappingInIt)
{
    ASSERT_TRUE(StartGameControllers());
    const int before = SDL_GameControllerNumMappings();
    EXPECT_EQ(SDL_GameControllerAddMappingsFromFile(VLK_GALLERY_MAPPINGS), 0) << SDL_GetError();
    EXPECT_EQ(SDL_GameControllerNumMappings(), before);
    StopGameControllers();
}
