/*
 * Turns button, D-pad and stick events into calls on a GamePadHandler; the class of the action
 * decides which call is made. Events enter through ButtonAction, DirectionChanged or StickMoved,
 * and for buttons Input() supplies the number that is passed on. Repeating buttons and the
 * directional stick keep state between calls, so one instance has to see its events in order. A
 * null handler gets no call, but that state still advances.
 */
#include "vxgamepadaction.h"

#include "GamePadTestHooks.h"

#include <wx/translation.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace VLK {

namespace {

// The steady clock does not jump when the system time is changed, so the 150 ms and 50 ms windows
// of the repeating buttons hold.
int64_t SteadyMilliseconds()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 1000000;
}

#ifdef VLK_TEST_SEAMS
TestHooks::GamePadClock g_clock = nullptr;

int64_t Now()
{
    return g_clock ? g_clock() : SteadyMilliseconds();
}
#else
int64_t Now()
{
    return SteadyMilliseconds();
}
#endif

} // namespace

#ifdef VLK_TEST_SEAMS
namespace TestHooks {

void SetGamePadClock(GamePadClock clock)
{
    g_clock = clock;
}

} // namespace TestHooks
#endif

wxString GamePadAction::Name() const
{
    return "<<fix me, name not set>>";
}

GamePadInput GamePadAction::Input() const
{
    return static_cast<GamePadInput>(-1);
}

wxString GamePadAction::Serialize() const
{
    return wxString::Format("%i", static_cast<int>(Input()));
}

void GamePadButtonAction::ButtonAction(bool pressed, GamePadHandler* handler)
{
    if (handler) {
        handler->InputChanged(Input(), pressed);
    }
}

// The time since the last release picks the gear. With a release at 1000 and a press at 1100, 1100
// < 1150 moves 0.03 up to 0.06; another quick press gives 0.12, and one more wraps to 0.03.
void GamePadRepeatingButtonAction::ButtonAction(bool pressed, GamePadHandler* handler)
{
    const int64_t now = Now();
    if (!pressed) {
        _releaseTime = now;
        // Lets the next press fire at once instead of waiting out the 50 ms.
        _lastFireTime = 0;
        return;
    }
    if (now < _releaseTime + 150) {
        // Pressed again soon after a release: the next gear.
        _releaseTime = 0;
        // With the release time zeroed, later ticks of the same hold keep this gear instead of
        // shifting again.
        if (_rate == gear2()) {
            _rate = gear3();
        } else if (_rate == gear1()) {
            _rate = gear2();
        } else {
            _rate = gear1();
        }
    } else if (_releaseTime != 0) {
        _rate = gear1();
    }
    if (now > _lastFireTime + 50) {
        _lastFireTime = now;
        if (handler) {
            handler->CrankTurned(Input(), _rate);
        }
    }
}

wxString GamePadDPadAction::Name() const
{
    return _("D-Pad");
}

void GamePadDPadAction::DirectionChanged(SDL_GameControllerButton button, bool pressed,
                                         GamePadHandler* handler)
{
    // Checked before the subtraction below, which would turn another button into a wrong input
    // number.
    if (button < SDL_CONTROLLER_BUTTON_DPAD_UP || button > SDL_CONTROLLER_BUTTON_DPAD_RIGHT || !handler) {
        return;
    }
    // DPAD_UP (11) to DPAD_RIGHT (14) line up with Up (4) to Right (7).
    handler->InputChanged(static_cast<GamePadInput>(button - 7), pressed);
}

wxString GamePadAccelerometerStickAction::Name() const
{
    return _("Accelerometer");
}

void GamePadAccelerometerStickAction::StickMoved(float x, float y, GamePadHandler* handler)
{
    // Completes x and y to a vector of length 1: x = 0.6, y = 0 gives z = 0.8. In a corner the
    // squares add up to more than 1, and the clamp keeps the root from becoming NaN.
    const float z = std::sqrt(1.0f - std::min(x * x + y * y, 1.0f));
    if (handler) {
        handler->AccelerometerChanged(x, y, z);
    }
}

wxString GamePadCrankStickAction::Name() const
{
    return _("Crank");
}

void GamePadCrankStickAction::StickMoved(float x, float y, GamePadHandler* handler)
{
    float position = 1.0f;
    if (x != 0.0f || y != 0.0f) {
        float a = std::atan2(y, x);
        a = std::round(a * 100.0f) / 100.0f;
        // Moves the zero of atan2 from the right to the top and keeps the result from going
        // negative. Stick right: 0 + π/2 gives 0.25. Up and left: -2.36 + 2.5π is about 5.49, or
        // 0.87 of a turn.
        const float angle = a >= -1.5707964f ? a + 1.5707964f : a + 7.853982f;
        position = static_cast<float>(static_cast<double>(angle) / (2.0 * M_PI));
    }
    if (handler) {
        handler->CrankPositionChanged(position);
    }
}

wxString GamePadDirectionalStickAction::Name() const
{
    return _("D-Pad");
}

void GamePadDirectionalStickAction::StickMoved(float x, float y, GamePadHandler* handler)
{
    // Deflections that round to 0.000 count as centred.
    const float rx = std::round(x * 1000.0f) / 1000.0f;
    const float ry = std::round(y * 1000.0f) / 1000.0f;
    const GamePadInput horizontal =
        rx < 0 ? GamePadInputLeft : (rx > 0 ? GamePadInputRight : GamePadInputNoDirection);
    const GamePadInput vertical =
        ry < 0 ? GamePadInputUp : (ry > 0 ? GamePadInputDown : GamePadInputNoDirection);
    auto change = [handler](GamePadInput& held, GamePadInput now) {
        if (now == held) {
            return;
        }
        // The old direction is released before the new one is pressed, so a flick from left to
        // right never reports both as held.
        if (handler && held != GamePadInputNoDirection) {
            handler->InputChanged(held, false);
        }
        if (handler && now != GamePadInputNoDirection) {
            handler->InputChanged(now, true);
        }
        held = now;
    };
    change(_horizontal, horizontal);
    change(_vertical, vertical);
}

wxString GamePadNoneAction::Name() const
{
    return _("None");
}

wxString GamePadAButtonAction::Name() const
{
    return _("A");
}
wxString GamePadBButtonAction::Name() const
{
    return _("B");
}
wxString GamePadUpButtonAction::Name() const
{
    return _("Up");
}
wxString GamePadDownButtonAction::Name() const
{
    return _("Down");
}
wxString GamePadLeftButtonAction::Name() const
{
    return _("Left");
}
wxString GamePadRightButtonAction::Name() const
{
    return _("Right");
}
wxString GamePadPauseButtonAction::Name() const
{
    return _("Pause");
}
wxString GamePadMenuButtonAction::Name() const
{
    return _("Menu");
}
wxString GamePadCrankCounterClockwiseButtonAction::Name() const
{
    return _("Crank Counterclockwise");
}
wxString GamePadCrankClockwiseButtonAction::Name() const
{
    return _("Crank Clockwise");
}
wxString GamePadDockCrankButtonAction::Name() const
{
    return _("Dock Crank");
}
// This class only names and numbers the input; GamePadConfiguration::PerformInput does the
// toggling.
wxString GamePadCrankLockButtonAction::Name() const
{
    return _("Lock Crank Stick");
}
wxString GamePadAccelerometerLockButtonAction::Name() const
{
    return _("Lock Accelerometer Stick");
}

} // namespace VLK
