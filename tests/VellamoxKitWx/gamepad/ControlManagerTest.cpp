// The control manager on SDL's virtual controllers, driven by its own 5 ms
// poll in a real wx application.
#include "GamePadTestFixture.h"

#include "vxgamepadconfiguration.h"

#include <gmock/gmock.h>

#include <wx/app.h>
#include <wx/file.h>
#include <wx/stdpaths.h>

using namespace VLK;
using testing::ElementsAre;
using testing::UnorderedElementsAre;
using vlktest::PumpUntil;
using vlktest::RecordingHandler;
using vlktest::VirtualPadLayout;

namespace {

VirtualPadLayout ZeroIds(const std::string& name)
{
    VirtualPadLayout layout = VirtualPadLayout::Xbox(name);
    layout.vendor = 0;
    layout.product = 0;
    return layout;
}

/// The handler's InputChanged calls among all its calls.
std::vector<std::string> Inputs(const std::vector<std::string>& calls)
{
    std::vector<std::string> inputs;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(inputs),
                 [](const std::string& call) { return call.rfind("input ", 0) == 0; });
    return inputs;
}

} // namespace

TEST_F(GamePadManagerTest, SameNamedPadsShareTheStoredChoiceAcrossARestart)
{
    manager->SetHandler(&handler);
    GamePad* first = Connect(VirtualPadLayout::Xbox("Twin"));
    GamePad* second = Connect(VirtualPadLayout::Xbox("Twin"));
    ASSERT_TRUE(first && second);
    // SDL names controllers of one model after the first it saw in this run.
    const wxString name = first->Name();
    EXPECT_EQ(second->Name(), name + " 2");
    EXPECT_EQ(first->SerializeHeader("config"), "config[1118:765]");
    EXPECT_EQ(manager->CurrentGamePad(), nullptr) << "nothing stored matches 1118:765";
    ASSERT_TRUE(PumpUntil([&] { return events.size() == 2; }, 2000));
    EXPECT_THAT(events, ElementsAre("connected " + name, "connected " + name + " 2"));

    manager->SetCurrentGamePad(first, true);
    EXPECT_EQ(manager->CurrentGamePad(), first);
    const wxString stored = StoreText();
    EXPECT_NE(stored.Find("ControllerID=765"), wxNOT_FOUND) << stored;
    EXPECT_NE(stored.Find("ControllerVendor=1118"), wxNOT_FOUND) << stored;

    // A restart: the store is read from its file again and the pads come anew;
    // each matches the stored ids, so the one added last is current.
    manager->Shutdown();
    pads.clear();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    OpenStore();
    manager->SetHandler(&handler);
    Connect(VirtualPadLayout::Xbox("Twin"));
    GamePad* last = Connect(VirtualPadLayout::Xbox("Twin"));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(manager->CurrentGamePad(), last);

    manager->SetCurrentGamePad(nullptr, true);
    EXPECT_EQ(manager->CurrentGamePad(), nullptr);
    EXPECT_EQ(StoreText().Find("Controller"), wxNOT_FOUND) << StoreText();
}

TEST_F(GamePadManagerTest, WithNothingStoredAPadWithoutIdsBecomesCurrent)
{
    manager->SetHandler(&handler);
    GamePad* pad = Connect(ZeroIds("No Ids"));
    ASSERT_NE(pad, nullptr);
    EXPECT_NE(dynamic_cast<NintendoProPad*>(pad), nullptr);
    EXPECT_EQ(manager->CurrentGamePad(), pad);
}

TEST_F(GamePadManagerTest, InputOfTheCurrentPadReachesTheHandler)
{
    manager->SetHandler(&handler);
    GamePad* pad = Connect(ZeroIds("Current"));
    GamePad* other = Connect(VirtualPadLayout::Xbox("Other"));
    ASSERT_TRUE(pad && other);
    ASSERT_EQ(manager->CurrentGamePad(), pad);
    vlktest::VirtualPad& device = *pads[0];
    vlktest::VirtualPad& otherDevice = *pads[1];
    auto waitFor = [&](size_t count) {
        return PumpUntil([&] { return handler.calls.size() >= count; }, 2000);
    };

    // Defaults of ids 0:0: A acts as A, the D-pad as directions.
    device.SetButton(SDL_CONTROLLER_BUTTON_A, true);
    ASSERT_TRUE(waitFor(1));
    device.SetButton(SDL_CONTROLLER_BUTTON_A, false);
    device.SetButton(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    ASSERT_TRUE(waitFor(3));
    EXPECT_THAT(handler.calls, ElementsAre("input 2 down", "input 2 up", "input 4 down"));

    // The right stick is the crank; the dead zone keeps small deflections out.
    handler.calls.clear();
    device.SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    ASSERT_TRUE(waitFor(1));
    EXPECT_THAT(handler.calls, ElementsAre("crank 0.2500"));
    device.SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, 32767 - 300); // less than 0.02 of a change
    device.SetAxis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000);  // triggers are not sticks
    device.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 4000);         // 0.122, inside the 0.16 dead zone
    otherDevice.SetButton(SDL_CONTROLLER_BUTTON_A, true);    // not the current pad
    device.SetButton(SDL_CONTROLLER_BUTTON_B, true);         // a marker that the rest was polled
    ASSERT_TRUE(waitFor(2));
    EXPECT_THAT(handler.calls, ElementsAre("crank 0.2500", "input 3 down"));
    EXPECT_EQ(pad->LastStickValue(SDL_CONTROLLER_AXIS_LEFTX), 0.0f);
    device.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 19660); // 0.6
    ASSERT_TRUE(waitFor(3));
    EXPECT_EQ(handler.calls.back(), "accel 0.60 0.00 0.80");
    device.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 4000);
    ASSERT_TRUE(waitFor(4));
    EXPECT_EQ(handler.calls.back(), "accel 0.00 0.00 1.00") << "inside the dead zone counts as centred";

    // A lock button: the crank stick sends nothing while locked.
    pad->Configuration()->SetButtonAction(std::make_unique<GamePadCrankLockButtonAction>(),
                                          SDL_CONTROLLER_BUTTON_X);
    handler.calls.clear();
    device.SetButton(SDL_CONTROLLER_BUTTON_X, true);
    ASSERT_TRUE(PumpUntil([&] { return pad->Configuration()->IsCrankLocked(); }, 2000));
    device.SetButton(SDL_CONTROLLER_BUTTON_X, false);
    device.SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, 0);
    device.SetAxis(SDL_CONTROLLER_AXIS_RIGHTY, 32767);
    device.SetButton(SDL_CONTROLLER_BUTTON_B, false);
    ASSERT_TRUE(waitFor(1));
    EXPECT_THAT(handler.calls, ElementsAre("input 3 up")) << "the lock input never reaches the handler";
    vlktest::PumpEvents(20); // the release seen, so that the next press is one
    device.SetButton(SDL_CONTROLLER_BUTTON_X, true);
    ASSERT_TRUE(PumpUntil([&] { return !pad->Configuration()->IsCrankLocked(); }, 2000));
    device.SetAxis(SDL_CONTROLLER_AXIS_RIGHTY, 0);
    device.SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, -32767);
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(handler.calls[1], "crank 0.7497");
}

TEST_F(GamePadManagerTest, HeldCrankButtonStepsUntilReleased)
{
    manager->SetHandler(&handler);
    GamePad* pad = Connect(ZeroIds("Crank Pad"));
    ASSERT_NE(pad, nullptr);
    pad->Configuration()->SetButtonAction(std::make_unique<GamePadCrankClockwiseButtonAction>(),
                                          SDL_CONTROLLER_BUTTON_Y);
    vlktest::VirtualPad& device = *pads[0];
    auto turns = [&] {
        return std::count_if(handler.calls.begin(), handler.calls.end(),
                             [](const std::string& call) { return call.rfind("turn 16", 0) == 0; });
    };
    device.SetButton(SDL_CONTROLLER_BUTTON_Y, true);
    ASSERT_TRUE(PumpUntil([&] { return turns() >= 3; }, 3000));
    EXPECT_EQ(handler.calls.front(), "turn 16 0.03");
    device.SetButton(SDL_CONTROLLER_BUTTON_Y, false);
    ASSERT_TRUE(PumpUntil([&] { return manager->HeldActionCount() == 0; }, 2000));
    const auto afterRelease = turns();
    vlktest::PumpEvents(150);
    EXPECT_EQ(turns(), afterRelease) << "no steps after the release";
}

// What the current pad holds down (a button, a D-pad direction, a stick
// direction, a repeating crank button) is released to the handler as soon as
// the controller, its bindings or the session change, so that nothing stays
// pressed on the device; the physical releases that follow send nothing.
TEST_F(GamePadManagerTest, HeldInputIsReleasedWhenTheControllerItsBindingsOrTheSessionChange)
{
    const VirtualPadLayout remembered = [] {
        VirtualPadLayout layout = VirtualPadLayout::Xbox("Remembered");
        layout.vendor = 0x1234;
        layout.product = 0x5678;
        return layout;
    }();
    struct Case
    {
        const char* what;
        std::function<void(GamePad*)> change;
        /// The pad is still there afterwards, and its physical releases can be checked.
        bool padStays;
    };
    const Case cases[] = {
        {"another controller chosen",
         [&](GamePad*) { manager->SetCurrentGamePad(Connect(VirtualPadLayout::Xbox("Chosen")), true); },
         true},
        {"no controller chosen", [&](GamePad*) { manager->SetCurrentGamePad(nullptr, true); }, true},
        {"remembered controller plugged in",
         [&](GamePad*) {
             wxConfigBase::Get()->Write("ControllerVendor", 0x1234L);
             wxConfigBase::Get()->Write("ControllerID", 0x5678L);
             ASSERT_NE(Connect(remembered), nullptr);
             ASSERT_EQ(manager->CurrentGamePad()->Name(), manager->GamePads().back()->Name());
         },
         true},
        {"binding saved",
         [&](GamePad* pad) {
             pad->Configuration()->SetButtonAction(std::make_unique<GamePadMenuButtonAction>(),
                                                   SDL_CONTROLLER_BUTTON_A);
             manager->SaveConfigurationForGamePad(pad);
         },
         true},
        {"configuration loaded again", [&](GamePad* pad) { manager->LoadConfigurationForGamePad(pad); },
         true},
        {"input paused", [&](GamePad*) { manager->Pause(true); }, true},
        {"session ended", [&](GamePad*) { manager->Shutdown(); }, false},
        {"pad unplugged",
         [&](GamePad*) {
             pads[0]->Detach();
             ASSERT_TRUE(PumpUntil([&] { return manager->GamePads().empty(); }, 2000));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager->Shutdown();
        ASSERT_TRUE(PumpUntil([&] { return !manager->HasDepartingPads(); }, 2000));
        pads.clear();
        wxConfigBase::Get()->DeleteAll();
        manager->SetHandler(&handler);
        // Nothing stored reads as ids 0:0, so this pad becomes current. Its A
        // acts as A, its D-pad as directions; the left stick gives directions
        // and Y turns the crank while held.
        GamePad* pad = Connect(ZeroIds("Holder"));
        ASSERT_NE(pad, nullptr);
        ASSERT_EQ(manager->CurrentGamePad(), pad);
        pad->Configuration()->SetLeftStickAction(std::make_unique<GamePadDirectionalStickAction>());
        pad->Configuration()->SetButtonAction(std::make_unique<GamePadCrankClockwiseButtonAction>(),
                                              SDL_CONTROLLER_BUTTON_Y);
        vlktest::VirtualPad& device = *pads[0];
        device.SetButton(SDL_CONTROLLER_BUTTON_A, true);
        device.SetButton(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
        device.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -32767);
        device.SetButton(SDL_CONTROLLER_BUTTON_Y, true);
        ASSERT_TRUE(PumpUntil(
            [&] { return manager->HeldInputCount() == 3 && manager->HeldActionCount() == 1; }, 2000));
        handler.calls.clear();

        c.change(pad);
        // (Crank steps may come while a case waits for a new pad.)
        EXPECT_THAT(Inputs(handler.calls), UnorderedElementsAre("input 2 up", "input 5 up", "input 4 up"));
        EXPECT_EQ(manager->HeldInputCount(), 0u);
        EXPECT_EQ(manager->HeldActionCount(), 0u);
        if (!c.padStays) {
            continue;
        }
        // Polling again with the pad current: its physical releases go
        // nowhere, the next press (B acts as B) is passed on as usual.
        handler.calls.clear();
        manager->Pause(false);
        manager->SetCurrentGamePad(pad, false);
        device.SetButton(SDL_CONTROLLER_BUTTON_A, false);
        device.SetButton(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
        device.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, 0);
        device.SetButton(SDL_CONTROLLER_BUTTON_Y, false);
        device.SetButton(SDL_CONTROLLER_BUTTON_B, true);
        ASSERT_TRUE(PumpUntil([&] { return !handler.calls.empty(); }, 2000));
        EXPECT_THAT(handler.calls, ElementsAre("input 3 down"));
    }
}

TEST_F(GamePadManagerTest, UnpluggingTheCurrentPadLeavesNoneCurrent)
{
    manager->SetHandler(&handler);
    const wxString gone = Connect(ZeroIds("Gone"))->Name();
    GamePad* stays = Connect(VirtualPadLayout::Xbox("Stays"));
    ASSERT_NE(stays, nullptr);
    ASSERT_NE(manager->CurrentGamePad(), nullptr);
    pads[0]->Detach();
    ASSERT_TRUE(PumpUntil([&] { return manager->GamePads().size() == 1; }, 2000));
    EXPECT_EQ(manager->CurrentGamePad(), nullptr);
    pads[1]->SetButton(SDL_CONTROLLER_BUTTON_A, true);
    ASSERT_TRUE(PumpUntil([&] { return events.size() == 3; }, 2000));
    vlktest::PumpEvents(30);
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_EQ(events.back(), "disconnected " + gone);
}

// With no controller the poll runs slowly (an idle application hardly wakes);
// a controller plugged in is still noticed, and from then on input is read
// every 5 ms until the last controller goes.
TEST_F(GamePadManagerTest, PollsSlowlyWhileNoControllerIsConnected)
{
    manager->SetHandler(&handler);
    ASSERT_TRUE(manager->IsPolling());
    EXPECT_EQ(manager->PollIntervalMs(), GamePadControlManager::kIdlePollIntervalMs);
    GamePad* pad = Connect(ZeroIds("Plugged In"));
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(manager->PollIntervalMs(), GamePadControlManager::kPollIntervalMs);
    pads[0]->SetButton(SDL_CONTROLLER_BUTTON_A, true);
    ASSERT_TRUE(PumpUntil([&] { return !handler.calls.empty(); }, 2000));

    pads[0]->Detach();
    ASSERT_TRUE(PumpUntil([&] { return manager->GamePads().empty(); }, 2000));
    EXPECT_EQ(manager->PollIntervalMs(), GamePadControlManager::kIdlePollIntervalMs);
    manager->Pause(true);
    manager->Pause(false);
    EXPECT_EQ(manager->PollIntervalMs(), GamePadControlManager::kIdlePollIntervalMs);
}

TEST_F(GamePadManagerTest, PollingWithoutAHandlerDropsInput)
{
    manager->Pause(false);
    EXPECT_TRUE(manager->IsPolling());
    GamePad* pad = Connect(ZeroIds("Unhandled"));
    ASSERT_NE(pad, nullptr);
    pad->Configuration()->SetButtonAction(std::make_unique<GamePadCrankClockwiseButtonAction>(),
                                          SDL_CONTROLLER_BUTTON_Y);
    pads[0]->SetButton(SDL_CONTROLLER_BUTTON_Y, true);
    pads[0]->SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    vlktest::PumpEvents(50);
    EXPECT_EQ(manager->HeldActionCount(), 0u);
    EXPECT_EQ(pad->LastStickValue(SDL_CONTROLLER_AXIS_RIGHTX), 0.0f);
    manager->Pause(true);
    EXPECT_FALSE(manager->IsPolling());
}

TEST_F(GamePadManagerTest, SupplementalMappingsFromTheResourcesDirectory)
{
    const wxString prefix = wxFileName::CreateTempFileName("vlk-prefix");
    wxRemoveFile(prefix);
    const wxString resources = prefix + "/share/" + wxTheApp->GetAppName();
    ASSERT_TRUE(wxFileName::Mkdir(resources, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    wxStandardPaths::Get().SetInstallPrefix(prefix);
    ASSERT_EQ(wxStandardPaths::Get().GetResourcesDir(), resources);
    const wxString path = resources + "/gamecontrollerdb.txt";

    {
        vlktest::LogCapture log;
        manager->AddSupplementalSDLControllerMappings();
        EXPECT_TRUE(log.Contains("Warning: Failed to find " + path));
    }

    // A line of our own for a made-up USB controller reaches SDL's mapping list.
    // (SDL maps virtual controllers itself, so the lookup goes by GUID.) Its
    // version field differs in each run of the test: SDL keeps mappings for
    // the whole session, and a repeated one replaces itself.
    static unsigned run = 0;
    const std::string guid =
        wxString::Format("03000000ad0b0000de0c0000%04x0000", ++run & 0xffff).ToStdString();
    const auto mappingText = [&]() -> std::string {
        char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid.c_str()));
        const std::string text = mapping ? mapping : "";
        SDL_free(mapping);
        return text;
    };
    {
        wxFile file(path, wxFile::write);
        file.Write(wxString::Format("# comment\n%s,Mapped From File,a:b0,b:b1,platform:Linux,\n", guid));
    }
    const int before = SDL_GameControllerNumMappings();
    {
        vlktest::LogCapture log;
        manager->AddSupplementalSDLControllerMappings();
        EXPECT_EQ(log.Messages().size(), 0u);
    }
    EXPECT_EQ(SDL_GameControllerNumMappings(), before + 1);
    EXPECT_NE(mappingText().find("Mapped From File,a:b0,b:b1"), std::string::npos) << mappingText();

    // SDL stopped and started again has forgotten it; the manager's next poll
    // gives it back before it opens any controller.
    manager->Shutdown();
    SDL_Quit();
    vlktest::InitSDLGameControllers();
    ASSERT_EQ(mappingText(), "");
    manager->Pause(false);
    EXPECT_TRUE(PumpUntil([&] { return !mappingText().empty(); }, 2000));
    manager->Pause(true);

    // A folder in the file's place cannot be read.
    wxRemoveFile(path);
    ASSERT_TRUE(wxFileName::Mkdir(path));
    {
        vlktest::LogCapture log;
        manager->AddSupplementalSDLControllerMappings();
        ASSERT_EQ(log.Messages().size(), 1u);
        EXPECT_TRUE(log.Messages()[0].StartsWith("Failed to read controller mappings: "))
            << log.Messages()[0];
    }
    wxFileName::Rmdir(prefix, wxPATH_RMDIR_RECURSIVE);
    wxStandardPaths::Get().SetInstallPrefix("");
}
