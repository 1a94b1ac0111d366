// Game-pad actions: each turns one kind of controller input (a button, the
// D-pad, an analog stick) into input for the handheld, delivered to a
// GamePadHandler. A GamePadConfiguration owns the actions bound to a pad.
#pragma once

#include "vlk_gamepad_base_export.h"

#include <wx/clntdata.h>
#include <wx/string.h>

#include <SDL.h>

#include <cstdint>

namespace VLK VLK_GAMEPAD_BASE_EXPORT {

/// What an action produces. The numbers are stored in configuration text.
enum GamePadInput : int
{
    GamePadInputNone = 0,
    GamePadInputDPad = 1,
    GamePadInputA = 2,
    GamePadInputB = 3,
    GamePadInputUp = 4,
    GamePadInputDown = 5,
    GamePadInputLeft = 6,
    GamePadInputRight = 7,
    GamePadInputPause = 8,
    GamePadInputMenu = 9,
    GamePadInputCrank = 12,
    GamePadInputAccelerometer = 13,
    GamePadInputDirectionalStick = 14,
    GamePadInputCrankCounterClockwise = 15,
    GamePadInputCrankClockwise = 16,
    /// The directional stick's own marker for "no direction held"; never stored.
    GamePadInputNoDirection = 17,
    GamePadInputDockCrank = 18,
    GamePadInputCrankLock = 19,
    GamePadInputAccelerometerLock = 20,
};

/// Receives game-pad input as device input; implemented by the embedding
/// application. Called on the GUI thread only.
class GamePadHandler
{
public:
    virtual ~GamePadHandler() = default;
    /// Absolute crank position, a fraction of a turn clockwise from the top in
    /// [0, 1); exactly 1.0 when the stick is centred.
    virtual void CrankPositionChanged(float position) = 0;
    /// One crank step; `amount` is the current gear (0.03, 0.06 or 0.12).
    virtual void CrankTurned(GamePadInput direction, float amount) = 0;
    virtual void AccelerometerChanged(float x, float y, float z) = 0;
    virtual void InputChanged(GamePadInput input, bool pressed) = 0;
};

class GamePadAction : public wxClientData
{
public:
    /// The translated display name.
    virtual wxString Name() const;
    virtual GamePadInput Input() const;
    /// The stored form: the input number in decimal.
    wxString Serialize() const;
};

class GamePadButtonAction : public GamePadAction
{
public:
    /// Called once per press and release; repeating actions also on every poll tick while held.
    virtual void ButtonAction(bool pressed, GamePadHandler* handler);
    virtual bool Repeats() const { return false; }
};

/// Crank steps while the button is held, faster with quick re-presses.
class GamePadRepeatingButtonAction : public GamePadButtonAction
{
public:
    void ButtonAction(bool pressed, GamePadHandler* handler) override;
    bool Repeats() const override { return true; }
    float gear1() const { return 0.03f; }
    float gear2() const { return 0.06f; }
    float gear3() const { return 0.12f; }
    float Rate() const { return _rate; }

private:
    int64_t _lastFireTime = 0;
    int64_t _releaseTime = -1;
    float _rate = 0.0f;
};

class GamePadDPadAction : public GamePadAction
{
public:
    wxString Name() const override;
    GamePadInput Input() const override { return GamePadInputDPad; }
    virtual void DirectionChanged(SDL_GameControllerButton button, bool pressed, GamePadHandler* handler);
};

class GamePadStickAction : public GamePadAction
{
public:
    /// x grows to the right and y downward, each about -1 to 1, after the dead zone.
    virtual void StickMoved(float x, float y, GamePadHandler* handler) = 0;
};

class GamePadAccelerometerStickAction : public GamePadStickAction
{
public:
    wxString Name() const override;
    GamePadInput Input() const override { return GamePadInputAccelerometer; }
    void StickMoved(float x, float y, GamePadHandler* handler) override;
};

class GamePadCrankStickAction : public GamePadStickAction
{
public:
    wxString Name() const override;
    GamePadInput Input() const override { return GamePadInputCrank; }
    void StickMoved(float x, float y, GamePadHandler* handler) override;
};

class GamePadDirectionalStickAction : public GamePadStickAction
{
public:
    wxString Name() const override;
    GamePadInput Input() const override { return GamePadInputDirectionalStick; }
    void StickMoved(float x, float y, GamePadHandler* handler) override;

private:
    GamePadInput _horizontal = GamePadInputNoDirection;
    GamePadInput _vertical = GamePadInputNoDirection;
};

/// The "None" entry of the configure dialog's menus: clears a slot.
class GamePadNoneAction : public GamePadAction
{
public:
    wxString Name() const override;
    GamePadInput Input() const override { return GamePadInputNone; }
};

#define VLK_GAMEPAD_BUTTON_ACTION(Class, Base, InputValue)                                                   \
    class Class : public Base                                                                                \
    {                                                                                                        \
    public:                                                                                                  \
        wxString Name() const override;                                                                      \
        GamePadInput Input() const override { return InputValue; }                                           \
    };

VLK_GAMEPAD_BUTTON_ACTION(GamePadAButtonAction, GamePadButtonAction, GamePadInputA)
VLK_GAMEPAD_BUTTON_ACTION(GamePadBButtonAction, GamePadButtonAction, GamePadInputB)
VLK_GAMEPAD_BUTTON_ACTION(GamePadUpButtonAction, GamePadButtonAction, GamePadInputUp)
VLK_GAMEPAD_BUTTON_ACTION(GamePadDownButtonAction, GamePadButtonAction, GamePadInputDown)
VLK_GAMEPAD_BUTTON_ACTION(GamePadLeftButtonAction, GamePadButtonAction, GamePadInputLeft)
VLK_GAMEPAD_BUTTON_ACTION(GamePadRightButtonAction, GamePadButtonAction, GamePadInputRight)
VLK_GAMEPAD_BUTTON_ACTION(GamePadPauseButtonAction, GamePadButtonAction, GamePadInputPause)
VLK_GAMEPAD_BUTTON_ACTION(GamePadMenuButtonAction, GamePadButtonAction, GamePadInputMenu)
VLK_GAMEPAD_BUTTON_ACTION(GamePadCrankCounterClockwiseButtonAction, GamePadRepeatingButtonAction,
                          GamePadInputCrankCounterClockwise)
VLK_GAMEPAD_BUTTON_ACTION(GamePadCrankClockwiseButtonAction, GamePadRepeatingButtonAction,
                          GamePadInputCrankClockwise)
VLK_GAMEPAD_BUTTON_ACTION(GamePadDockCrankButtonAction, GamePadButtonAction, GamePadInputDockCrank)
VLK_GAMEPAD_BUTTON_ACTION(GamePadCrankLockButtonAction, GamePadButtonAction, GamePadInputCrankLock)
VLK_GAMEPAD_BUTTON_ACTION(GamePadAccelerometerLockButtonAction, GamePadButtonAction,
                          GamePadInputAccelerometerLock)

#undef VLK_GAMEPAD_BUTTON_ACTION

} // namespace VLK
