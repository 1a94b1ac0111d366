// Shared by the device-face tests: a shown frame to put controls in, the
// events they post, and waiting until the events posted so far have arrived.
#pragma once

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <vector>

namespace facetest {

/// One command event as it arrived at the parent.
struct ReceivedEvent
{
    wxEventType type;
    wxObject* object;
    int integer;
    long extraLong;
};

/// A frame with a plain panel; command events from the panel's children are recorded.
class Host
{
public:
    Host(const wxSize& size = wxSize(400, 300));
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    wxFrame* frame;
    wxPanel* panel;
    std::vector<ReceivedEvent> events;

    /// Shows the frame and waits until `window` is on screen and painted.
    void ShowAndSettle(wxWindow* window);
};

/// Waits until the events queued for `window` so far have been handled
/// (a call queued behind them has run).
bool Drain(wxWindow* window);

} // namespace facetest
