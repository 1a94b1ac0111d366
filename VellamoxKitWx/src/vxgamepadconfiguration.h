// A controller's bindings: the action of each button, each stick and the
// D-pad, the sticks' dead zones and the two stick locks, built from defaults
// for the controller's kind or from the stored text form, and written back to it.
#pragma once

#include "vlk_gamepad_base_export.h"

#include "vxgamepadaction.h"

#include <wx/object.h>
#include <wx/string.h>

#include <SDL.h>

#include <cstdint>
#include <map>
#include <memory>

class wxStringTokenizer;

namespace VLK VLK_GAMEPAD_BASE_EXPORT {

class GamePad;

class GamePadConfiguration : public wxObject
{
public:
    static constexpr float kDefaultDeadZone = 0.16f;

    /// Empty `text`: the defaults for the pad's kind; otherwise the text is parsed.
    GamePadConfiguration(const GamePad& pad, const wxString& text);
    ~GamePadConfiguration() override;
    GamePadConfiguration(const GamePadConfiguration&) = delete;
    GamePadConfiguration& operator=(const GamePadConfiguration&) = delete;

    void ConfigureDefaults(const GamePad& pad);
    void ConfigureNintendoPro(const GamePad& pad);
    void ConfigureTomeeClassicNES(const GamePad& pad);

    /// Binds `action` to `button`. No action, the "None" action, an action that
    /// is not a button action or a button outside SDL's range clears the binding.
    void SetButtonAction(std::unique_ptr<GamePadAction> action, SDL_GameControllerButton button);
    void RemoveButtonAction(SDL_GameControllerButton button);
    GamePadButtonAction* GetButtonAction(SDL_GameControllerButton button) const;
    /// The stick and D-pad slots take only their own kind of action; anything
    /// else (none, "None", a wrong kind) leaves the slot empty.
    void SetLeftStickAction(std::unique_ptr<GamePadAction> action);
    void SetRightStickAction(std::unique_ptr<GamePadAction> action);
    void SetDPadAction(std::unique_ptr<GamePadAction> action);
    GamePadStickAction* LeftStickAction() const { return _leftStickAction.get(); }
    GamePadStickAction* RightStickAction() const { return _rightStickAction.get(); }
    GamePadDPadAction* DPadAction() const { return _dpadAction.get(); }

    float LeftDeadZone() const { return _leftDeadZone; }
    float RightDeadZone() const { return _rightDeadZone; }
    /// A value outside 0 to 1 (or not a number) sets the default instead.
    void SetLeftDeadZone(float deadZone);
    void SetRightDeadZone(float deadZone);

    /// Applies a lock input: each press flips its lock.
    void PerformInput(GamePadInput input, bool pressed);
    /// The action when it may act now; null when there is none or it is locked.
    GamePadAction* IsActionActive(GamePadAction* action) const;
    bool IsCrankLocked() const { return _crankLocked; }
    bool IsAccelerometerLocked() const { return _accelerometerLocked; }

    /// The text form; numbers always use "." as the decimal separator.
    wxString Serialize() const;

    void ParseRootElements(wxStringTokenizer& tokenizer, const wxString& key);
    void ParseButtonElements(const wxString& value);
    void ParseStickElements(const wxString& value);
    void ParseDPadElement(const wxString& value);

    /// A new action for a stored input number; null for 0 and (with a log
    /// record) for numbers no action has.
    static std::unique_ptr<GamePadAction> GamePadActionFromInput(int input);

    uint16_t VendorID() const { return _vendorID; }
    uint16_t ProductID() const { return _productID; }

private:
    uint16_t _vendorID;
    uint16_t _productID;
    float _leftDeadZone = kDefaultDeadZone;
    float _rightDeadZone = kDefaultDeadZone;
    std::unique_ptr<GamePadStickAction> _leftStickAction;
    std::unique_ptr<GamePadStickAction> _rightStickAction;
    std::unique_ptr<GamePadDPadAction> _dpadAction;
    bool _accelerometerLocked = false;
    bool _crankLocked = false;
    std::map<SDL_GameControllerButton, std::unique_ptr<GamePadButtonAction>> _buttonActions;
};

/// Reads a stored number: "." as the decimal separator first, then the
/// current locale's. False when the text is not a number.
bool GamePadReadNumber(const wxString& text, double* value);

} // namespace VLK
