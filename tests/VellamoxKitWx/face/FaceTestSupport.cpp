/*
 * Runs the event loop on behalf of the tests, so that windows appear, posted events arrive and
 * closed frames really go away.
 */
#include "FaceTestSupport.h"

#include "ScreenTestSupport.h"
#include "WxTestSupport.h"

namespace facetest {

Host::Host(const wxSize& size)
{
    frame = new wxFrame(nullptr, wxID_ANY, "face test", wxPoint(30, 30), size);
    panel = new wxPanel(frame);
    auto record = [this](wxCommandEvent& event) {
        events.push_back(
            {event.GetEventType(), event.GetEventObject(), event.GetInt(), event.GetExtraLong()});
    };
    // Command events travel up from child to parent, so binding here catches those of the controls
    // placed in the panel.
    panel->Bind(wxEVT_BUTTON, record);
    panel->Bind(wxEVT_SLIDER, record);
}

Host::~Host()
{
    // Destroying a frame merely schedules its deletion; pumping events lets it happen before the
    // next test.
    frame->Destroy();
    vlktest::PumpEvents(20);
}

void Host::ShowAndSettle(wxWindow* window)
{
    frame->Show();
    frame->Raise();
    vlktest::PumpUntil([window] { return window->IsShownOnScreen(); }, 3000);
    vlktest::Settle(window);
}

bool Drain(wxWindow* window)
{
    bool done = false;
    window->CallAfter([&done] { done = true; });
    return vlktest::PumpUntil([&done] { return done; }, 3000);
}

} // namespace facetest
