// A clean manager for each test: no pads, no handler (a recording one at hand),
// a fresh wxFileConfig file as the application's store, and SDL's queue
// emptied of earlier tests' events.
#pragma once

#include "VirtualPad.h"
#include "WxTestSupport.h"

#include "vxgamepadcontrolmanager.h"

#include <gtest/gtest.h>

#include <wx/file.h>
#include <wx/fileconf.h>
#include <wx/filename.h>

#include <memory>
#include <vector>

class GamePadManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vlktest::InitSDLGameControllers();
        manager = VLK::GamePadControlManager::sharedInstance();
        manager->Shutdown();
        ASSERT_TRUE(vlktest::PumpUntil([&] { return !manager->HasDepartingPads(); }, 2000));
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        storePath = wxFileName::CreateTempFileName("vlk-gamepad");
        OpenStore();
        manager->Bind(VLK::vxEVENT_CONTROLLER_CONNECTED, &GamePadManagerTest::OnEvent, this);
        manager->Bind(VLK::vxEVENT_CONTROLLER_DISCONNECTED, &GamePadManagerTest::OnEvent, this);
    }

    void TearDown() override
    {
        manager->Shutdown();
        // The pads' disconnect events are delivered here, not in the next test.
        EXPECT_TRUE(vlktest::PumpUntil([&] { return !manager->HasDepartingPads(); }, 2000));
        manager->Unbind(VLK::vxEVENT_CONTROLLER_CONNECTED, &GamePadManagerTest::OnEvent, this);
        manager->Unbind(VLK::vxEVENT_CONTROLLER_DISCONNECTED, &GamePadManagerTest::OnEvent, this);
        pads.clear();
        delete wxConfigBase::Set(nullptr);
        wxRemoveFile(storePath);
    }

    /// The store as the application opens it at start-up (a restart reads the file again).
    void OpenStore()
    {
        delete wxConfigBase::Set(nullptr);
        wxConfigBase::Set(new wxFileConfig("", "", storePath, "", wxCONFIG_USE_LOCAL_FILE));
    }

    vlktest::VirtualPad& Attach(const vlktest::VirtualPadLayout& layout)
    {
        pads.push_back(std::make_unique<vlktest::VirtualPad>(layout));
        return *pads.back();
    }

    /// Attaches a pad and polls until the manager lists it.
    VLK::GamePad* Connect(const vlktest::VirtualPadLayout& layout)
    {
        const size_t before = manager->GamePads().size();
        Attach(layout);
        const bool listed = vlktest::PumpUntil([&] { return manager->GamePads().size() > before; }, 5000);
        return listed ? manager->GamePads().back().get() : nullptr;
    }

    void OnEvent(wxCommandEvent& event)
    {
        auto* pad = static_cast<VLK::GamePad*>(event.GetEventObject());
        // Still readable when the event arrives, also for a pad that has gone.
        events.push_back(wxString(event.GetEventType() == VLK::vxEVENT_CONTROLLER_CONNECTED
                                      ? "connected "
                                      : "disconnected ") +
                         pad->Name());
        event.Skip();
    }

    wxString StoreText() const
    {
        wxConfigBase::Get()->Flush();
        wxFile file(storePath);
        wxString text;
        file.ReadAll(&text);
        return text;
    }

    VLK::GamePadControlManager* manager = nullptr;
    /// Lives past the test's end: Shutdown releases what is still held down.
    vlktest::RecordingHandler handler;
    wxString storePath;
    std::vector<std::unique_ptr<vlktest::VirtualPad>> pads;
    std::vector<wxString> events;
};
