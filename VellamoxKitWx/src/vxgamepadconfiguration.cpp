/*
 * Holds which action each button, stick and D-pad of a controller triggers, and converts that set
 * to and from one line of text. Construction either picks defaults from the pad's USB ids or
 * parses stored text; both routes end in the same setters, which check the kind of action and take
 * ownership. Serialize writes the numbers that GamePadActionFromInput turns back into actions, so
 * the two must stay in step. The crank and accelerometer locks are run-time state that
 * PerformInput flips and IsActionActive consults; they are not written to the text.
 */
#include "vxgamepadconfiguration.h"

#include "vxgamepad.h"

#include <wx/debug.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

namespace VLK {

namespace {

template <typename Slot> void SetSlot(std::unique_ptr<Slot>& slot, std::unique_ptr<GamePadAction> action)
{
    // Only an action of the slot's own kind is installed; anything else empties it.
    auto* typed = dynamic_cast<Slot*>(action.get());
    if (!typed || typed->Input() == GamePadInputNone) {
        slot.reset();
        return;
    }
    // Both pointers refer to the same object, so ownership is given up before the slot takes it;
    // otherwise it would be deleted twice. The reset also deletes the action held before.
    action.release();
    slot.reset(typed);
}

// An integer from a stored number, truncated toward zero; `fallback` for a
// value no int holds (so that a hostile text cannot overflow the conversion).
int TruncatedNumber(double value, int fallback)
{
    // NaN passes both range comparisons, so it needs the separate finite test. Fractions are cut:
    // 2.9 becomes 2.
    if (!std::isfinite(value) || value <= -2147483648.0 || value >= 2147483648.0) {
        return fallback;
    }
    return static_cast<int>(value);
}

// Splits an element list ":key,number:key,number" into key and number pairs;
// pieces without a convertible number are skipped.
template <typename Callback> void ForEachElement(const wxString& value, Callback callback)
{
    // The leading ":" yields an empty first piece, which has no comma and is skipped below.
    wxStringTokenizer pieces(value, ":");
    while (pieces.HasMoreTokens()) {
        const wxString piece = pieces.GetNextToken();
        // Splitting at the first comma keeps a decimal comma inside the number: "l_d,0,250000"
        // gives the key "l_d" and the number text "0,250000".
        const int comma = piece.Find(',');
        if (comma == wxNOT_FOUND) {
            continue;
        }
        double number = 0.0;
        if (!GamePadReadNumber(piece.Mid(static_cast<size_t>(comma) + 1), &number)) {
            continue;
        }
        callback(piece.Left(static_cast<size_t>(comma)), number);
    }
}

// Six decimals with "." whatever the locale (printf and wx's own formatting
// follow LC_NUMERIC), so that the text reads back after a change of language.
wxString FormatDeadZone(float value)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(6) << static_cast<double>(value);
    return wxString::FromUTF8(text.str());
}

bool IsValidDeadZone(double value)
{
    return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

} // namespace

bool GamePadReadNumber(const wxString& text, double* value)
{
    // Stored text is written with "."; a comma form written under another
    // locale by an older build is still understood.
    return text.ToCDouble(value) || text.ToDouble(value);
}

// Defaults apply only to empty text. With stored text, a slot that the text does not mention is
// not filled from the defaults, so a control the user cleared stays cleared after a reload.
GamePadConfiguration::GamePadConfiguration(const GamePad& pad, const wxString& text)
    : _vendorID(pad.VendorID()), _productID(pad.ProductID())
{
    if (text.empty()) {
        if (_vendorID == 0x12BD && _productID == 0xD015) {
            ConfigureTomeeClassicNES(pad);
        } else if (_vendorID == 0 && _productID == 0) {
            ConfigureNintendoPro(pad);
        } else {
            ConfigureDefaults(pad);
        }
        return;
    }
    // Braces only separate here, so nesting is lost: "root{buttons{:0,3}sticks{" becomes "root",
    // "buttons", ":0,3", "sticks". An empty section still yields an empty token between its
    // braces, which keeps names and values paired.
    wxStringTokenizer tokenizer(text, "{}");
    if (tokenizer.HasMoreTokens()) {
        const wxString first = tokenizer.GetNextToken();
        ParseRootElements(tokenizer, first);
    }
}

GamePadConfiguration::~GamePadConfiguration() = default;

namespace {

// The left stick tilts the device only if a D-pad is there to give directions; without one the
// stick takes over the directions. The right stick turns the crank in both cases.
void ConfigureSticksAndDPad(GamePadConfiguration& configuration, const GamePad& pad)
{
    if (pad.HasDPad()) {
        configuration.SetDPadAction(std::make_unique<GamePadDPadAction>());
    }
    if (pad.HasLeftStick()) {
        if (pad.HasDPad()) {
            configuration.SetLeftStickAction(std::make_unique<GamePadAccelerometerStickAction>());
        } else {
            configuration.SetLeftStickAction(std::make_unique<GamePadDirectionalStickAction>());
        }
    }
    if (pad.HasRightStick()) {
        configuration.SetRightStickAction(std::make_unique<GamePadCrankStickAction>());
    }
}

// Asks SDL about the open controller; once CloseController has run there is none, and the answer
// is false.
bool PadHasButton(const GamePad& pad, SDL_GameControllerButton button)
{
    return pad.Controller() && SDL_GameControllerHasButton(pad.Controller(), button);
}

} // namespace

// For pads without a layout of their own. A pad with two buttons maps A to A and B to B; from
// three buttons on, the pad's A triggers the device's B and the other way round.
void GamePadConfiguration::ConfigureDefaults(const GamePad& pad)
{
    ConfigureSticksAndDPad(*this, pad);
    // With three or more buttons the device's A sits where the pad's B is.
    const bool swapped = pad.NumberOfButtons() >= 3;
    if (PadHasButton(pad, SDL_CONTROLLER_BUTTON_A)) {
        // The explicit type on one branch gives the conditional a common type; two unique_ptrs to
        // different action classes have none.
        SetButtonAction(swapped ? std::unique_ptr<GamePadAction>(std::make_unique<GamePadBButtonAction>())
                                : std::make_unique<GamePadAButtonAction>(),
                        SDL_CONTROLLER_BUTTON_A);
    }
    if (PadHasButton(pad, SDL_CONTROLLER_BUTTON_B)) {
        SetButtonAction(swapped ? std::unique_ptr<GamePadAction>(std::make_unique<GamePadAButtonAction>())
                                : std::make_unique<GamePadBButtonAction>(),
                        SDL_CONTROLLER_BUTTON_B);
    }
    // Menu goes to one button: Back gets it only when Start is absent.
    if (PadHasButton(pad, SDL_CONTROLLER_BUTTON_START)) {
        SetButtonAction(std::make_unique<GamePadMenuButtonAction>(), SDL_CONTROLLER_BUTTON_START);
    } else if (PadHasButton(pad, SDL_CONTROLLER_BUTTON_BACK)) {
        SetButtonAction(std::make_unique<GamePadMenuButtonAction>(), SDL_CONTROLLER_BUTTON_BACK);
    }
}

// Used for ids 0:0. A and B map straight across whatever the number of buttons, and Menu sits on
// Guide.
void GamePadConfiguration::ConfigureNintendoPro(const GamePad& pad)
{
    ConfigureSticksAndDPad(*this, pad);
    if (PadHasButton(pad, SDL_CONTROLLER_BUTTON_A)) {
        SetButtonAction(std::make_unique<GamePadAButtonAction>(), SDL_CONTROLLER_BUTTON_A);
    }
    if (PadHasButton(pad, SDL_CONTROLLER_BUTTON_B)) {
        SetButtonAction(std::make_unique<GamePadBButtonAction>(), SDL_CONTROLLER_BUTTON_B);
    }
    if (PadHasButton(pad, SDL_CONTROLLER_BUTTON_GUIDE)) {
        SetButtonAction(std::make_unique<GamePadMenuButtonAction>(), SDL_CONTROLLER_BUTTON_GUIDE);
    }
}

// Binds three fixed buttons without asking the pad what it has, and sets no stick or D-pad action.
void GamePadConfiguration::ConfigureTomeeClassicNES(const GamePad&)
{
    SetButtonAction(std::make_unique<GamePadAButtonAction>(), SDL_CONTROLLER_BUTTON_A);
    SetButtonAction(std::make_unique<GamePadBButtonAction>(), SDL_CONTROLLER_BUTTON_B);
    SetButtonAction(std::make_unique<GamePadMenuButtonAction>(), SDL_CONTROLLER_BUTTON_BACK);
}

// Takes ownership in every case. A button out of range changes nothing and the action is
// destroyed; a null action, a "None" entry or one that is not a button action removes the existing
// binding. Rebinding deletes the previous action, so a pointer obtained earlier from
// GetButtonAction must not be kept across this call.
void GamePadConfiguration::SetButtonAction(std::unique_ptr<GamePadAction> action,
                                           SDL_GameControllerButton button)
{
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) {
        return;
    }
    auto* typed = dynamic_cast<GamePadButtonAction*>(action.get());
    if (!typed || typed->Input() == GamePadInputNone) {
        RemoveButtonAction(button);
        return;
    }
    action.release();
    _buttonActions[button].reset(typed);
}

void GamePadConfiguration::RemoveButtonAction(SDL_GameControllerButton button)
{
    _buttonActions.erase(button);
}

// The configuration keeps ownership; null means the button is unbound.
GamePadButtonAction* GamePadConfiguration::GetButtonAction(SDL_GameControllerButton button) const
{
    const auto found = _buttonActions.find(button);
    return found == _buttonActions.end() ? nullptr : found->second.get();
}

// Accepts any kind of action, so parsed input can be handed over unchecked; SetSlot empties the
// slot if the kind does not fit.
void GamePadConfiguration::SetLeftStickAction(std::unique_ptr<GamePadAction> action)
{
    SetSlot(_leftStickAction, std::move(action));
}

void GamePadConfiguration::SetRightStickAction(std::unique_ptr<GamePadAction> action)
{
    SetSlot(_rightStickAction, std::move(action));
}

void GamePadConfiguration::SetDPadAction(std::unique_ptr<GamePadAction> action)
{
    SetSlot(_dpadAction, std::move(action));
}

// A value outside 0 to 1 is replaced by the default, not clamped: 1.5 does not become 1.
void GamePadConfiguration::SetLeftDeadZone(float deadZone)
{
    _leftDeadZone = IsValidDeadZone(deadZone) ? deadZone : kDefaultDeadZone;
}

void GamePadConfiguration::SetRightDeadZone(float deadZone)
{
    _rightDeadZone = IsValidDeadZone(deadZone) ? deadZone : kDefaultDeadZone;
}

// Flips a lock on the press alone; acting on the release too would undo it as soon as the button
// is let go. Other inputs are ignored.
void GamePadConfiguration::PerformInput(GamePadInput input, bool pressed)
{
    if (!pressed) {
        return;
    }
    if (input == GamePadInputCrankLock) {
        _crankLocked = !_crankLocked;
    } else if (input == GamePadInputAccelerometerLock) {
        _accelerometerLocked = !_accelerometerLocked;
    }
}

// Returns the action itself, or null while its lock is on, so a caller can use the result
// directly. The test goes by input number: the crank lock stops the crank stick but not the crank
// step buttons, and a directional stick is never blocked.
GamePadAction* GamePadConfiguration::IsActionActive(GamePadAction* action) const
{
    if (!action) {
        return nullptr;
    }
    if (action->Input() == GamePadInputAccelerometer && _accelerometerLocked) {
        return nullptr;
    }
    if (action->Input() == GamePadInputCrank && _crankLocked) {
        return nullptr;
    }
    return action;
}

// Writes, for a pad whose button 0 triggers B, "root{buttons{:0,3}sticks{...}dpad{...}}". Empty
// action slots are left out, while both dead zones are written regardless. The section names and
// keys must match those the Parse methods compare against.
wxString GamePadConfiguration::Serialize() const
{
    wxString text = "root{buttons{";
    for (const auto& entry : _buttonActions) {
        if (!entry.second) {
            wxFAIL_MSG("_buttonActions value is null, this is a bug.");
            continue;
        }
        text += wxString::Format(":%i,%s", static_cast<int>(entry.first), entry.second->Serialize());
    }
    text += "}sticks{";
    if (_rightStickAction) {
        text += ":r," + _rightStickAction->Serialize();
    }
    text += ":r_d," + FormatDeadZone(_rightDeadZone);
    if (_leftStickAction) {
        text += ":l," + _leftStickAction->Serialize();
    }
    text += ":l_d," + FormatDeadZone(_leftDeadZone);
    text += "}dpad{";
    if (_dpadAction) {
        text += ":d," + _dpadAction->Serialize();
    }
    text += "}}";
    return text;
}

// Walks the flat tokens as name and value pairs. A name without a value after it ends the walk.
void GamePadConfiguration::ParseRootElements(wxStringTokenizer& tokenizer, const wxString& firstKey)
{
    wxString key = firstKey;
    while (tokenizer.HasMoreTokens()) {
        const wxString value = tokenizer.GetNextToken();
        if (key == "root") {
            // "root" has no value of its own: the token just read is the name of the first
            // section, so it becomes the key and the next round fetches its value.
            key = value;
            continue;
        }
        if (key == "buttons") {
            ParseButtonElements(value);
        } else if (key == "sticks") {
            ParseStickElements(value);
        } else if (key == "dpad") {
            ParseDPadElement(value);
        } else {
            // An unknown section name ends parsing; sections already read stay in effect.
            return;
        }
        if (!tokenizer.HasMoreTokens()) {
            return;
        }
        key = tokenizer.GetNextToken();
    }
}

// Each key is an SDL button number and each value an input number, so ":0,3" binds B to button 0.
// For a repeated key the last entry wins, and ":0,2:0,0" leaves button 0 unbound.
void GamePadConfiguration::ParseButtonElements(const wxString& value)
{
    ForEachElement(value, [this](const wxString& key, double number) {
        double buttonNumber = 0.0;
        if (!GamePadReadNumber(key, &buttonNumber)) {
            return;
        }
        const int button = TruncatedNumber(buttonNumber, -1);
        if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) {
            return;
        }
        // An unusable action number becomes -1, which yields a null action and so clears the
        // button.
        SetButtonAction(GamePadActionFromInput(TruncatedNumber(number, -1)),
                        static_cast<SDL_GameControllerButton>(button));
    });
}

void GamePadConfiguration::ParseStickElements(const wxString& value)
{
    ForEachElement(value, [this](const wxString& key, double number) {
        if (key == "r") {
            SetRightStickAction(GamePadActionFromInput(TruncatedNumber(number, -1)));
        } else if (key == "l") {
            SetLeftStickAction(GamePadActionFromInput(TruncatedNumber(number, -1)));
        } else if (key == "r_d") {
            // Tested while still a double, because a number such as 1e300 does not fit a float and
            // must not reach the cast.
            SetRightDeadZone(IsValidDeadZone(number) ? static_cast<float>(number) : kDefaultDeadZone);
        } else if (key == "l_d") {
            SetLeftDeadZone(IsValidDeadZone(number) ? static_cast<float>(number) : kDefaultDeadZone);
        }
    });
}

void GamePadConfiguration::ParseDPadElement(const wxString& value)
{
    ForEachElement(value, [this](const wxString& key, double number) {
        if (key == "d") {
            SetDPadAction(GamePadActionFromInput(TruncatedNumber(number, -1)));
        }
    });
}

// The inverse of GamePadAction::Serialize. A new action class needs a case here, or its stored
// number is logged as invalid and its slot comes back empty. The caller owns the result; whether
// its kind suits the slot is left to the setters.
std::unique_ptr<GamePadAction> GamePadConfiguration::GamePadActionFromInput(int input)
{
    switch (input) {
    // A stored 0 is a valid way to say "nothing bound", so it returns null without the log
    // message.
    case GamePadInputNone:
        return nullptr;
    case GamePadInputDPad:
        return std::make_unique<GamePadDPadAction>();
    case GamePadInputA:
        return std::make_unique<GamePadAButtonAction>();
    case GamePadInputB:
        return std::make_unique<GamePadBButtonAction>();
    case GamePadInputUp:
        return std::make_unique<GamePadUpButtonAction>();
    case GamePadInputDown:
        return std::make_unique<GamePadDownButtonAction>();
    case GamePadInputLeft:
        return std::make_unique<GamePadLeftButtonAction>();
    case GamePadInputRight:
        return std::make_unique<GamePadRightButtonAction>();
    case GamePadInputPause:
        return std::make_unique<GamePadPauseButtonAction>();
    case GamePadInputMenu:
        return std::make_unique<GamePadMenuButtonAction>();
    case GamePadInputCrank:
        return std::make_unique<GamePadCrankStickAction>();
    case GamePadInputAccelerometer:
        return std::make_unique<GamePadAccelerometerStickAction>();
    case GamePadInputDirectionalStick:
        return std::make_unique<GamePadDirectionalStickAction>();
    case GamePadInputCrankCounterClockwise:
        return std::make_unique<GamePadCrankCounterClockwiseButtonAction>();
    case GamePadInputCrankClockwise:
        return std::make_unique<GamePadCrankClockwiseButtonAction>();
    case GamePadInputDockCrank:
        return std::make_unique<GamePadDockCrankButtonAction>();
    case GamePadInputCrankLock:
        return std::make_unique<GamePadCrankLockButtonAction>();
    case GamePadInputAccelerometerLock:
        return std::make_unique<GamePadAccelerometerLockButtonAction>();
    // Also reached by 17, the directional stick's internal marker, and by the -1 that stands for
    // an unusable number.
    default:
        wxLogMessage("Invalid serialized GamePad configuration.");
        return nullptr;
    }
}

} // namespace VLK
