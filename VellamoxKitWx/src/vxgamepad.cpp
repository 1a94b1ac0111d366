/*
 * Wraps an SDL game controller and translates between SDL button values, fixed identifiers and the
 * labels shown to the user. Create picks a class by vendor and product id, and the constructor
 * records the buttons SDL reports for the device; the lookups then read that map instead of asking
 * SDL again. A button missing from the map has neither identifier nor label. The pad owns the
 * controller handle, and once it is closed the queries that need it answer zero or false, while
 * the map keeps its entries.
 */
#include "vxgamepad.h"

#include "vxgamepadconfiguration.h"

namespace VLK {

// These strings are both the keys that ButtonForIdentifier compares and the labels shown where a
// pad has no wording of its own, so editing one changes both.
const char* const GamePadButtonA = "A";
const char* const GamePadButtonB = "B";
const char* const GamePadButtonX = "X";
const char* const GamePadButtonY = "Y";
const char* const GamePadButtonBack = "Back";
const char* const GamePadButtonGuide = "Guide";
const char* const GamePadButtonStart = "Start";
const char* const GamePadButtonLeftStick = "Left Stick";
const char* const GamePadButtonRightStick = "Right Stick";
const char* const GamePadButtonLeftShoulder = "L1";
const char* const GamePadButtonRightShoulder = "R1";
const char* const GamePadButtonDPadUp = "D-Pad Up";
const char* const GamePadButtonDPadDown = "D-Pad Down";
const char* const GamePadButtonDPadLeft = "D-Pad Left";
const char* const GamePadButtonDPadRight = "D-Pad Right";
const char* const GamePadButtonMisc1 = "Misc";
const char* const GamePadButtonPaddle1 = "Paddle 1";
const char* const GamePadButtonPaddle2 = "Paddle 2";
const char* const GamePadButtonPaddle3 = "Paddle 3";
const char* const GamePadButtonPaddle4 = "Paddle 4";
const char* const GamePadButtonTouchpad = "Touchpad";
const char* const GamePadLeftDeadZone = "Left Dead Zone";
const char* const GamePadRightDeadZone = "Right Dead Zone";
const char* const GamePadDPad = "D-Pad";

// Takes over the controller, which the destructor closes. A null controller is accepted and gives
// a pad without buttons.
GamePad::GamePad(SDL_GameController* controller, const wxString& name) : _name(name), _controller(controller)
{
    FindButtons();
}

GamePad::~GamePad()
{
    // The configuration first: it may still refer to the pad's ids.
    _configuration.reset();
    CloseController();
}

// Clearing the pointer makes a second call harmless, including the one from the destructor after
// an earlier close, and switches the queries below to their empty answers.
void GamePad::CloseController()
{
    if (_controller) {
        SDL_GameControllerClose(_controller);
        _controller = nullptr;
    }
}

// The ids have to match exactly, and a device that matches no pair becomes a plain GamePad. The
// conditions exclude one another, so their order does not matter.
std::unique_ptr<GamePad> GamePad::Create(SDL_GameController* controller, const wxString& name)
{
    const uint16_t vendor = controller ? SDL_GameControllerGetVendor(controller) : 0;
    const uint16_t product = controller ? SDL_GameControllerGetProduct(controller) : 0;
    // Three product ids of this vendor share one set of labels.
    if (vendor == 0x054C && (product == 0x05C4 || product == 0x09CC || product == 0x0CE6)) {
        return std::make_unique<PS4GamePad>(controller, name);
    }
    if (vendor == 0x0111 && product == 0x1420) {
        return std::make_unique<NimbusGamePad>(controller, name);
    }
    if (vendor == 0x045E && product == 0x02FD) {
        return std::make_unique<XboxGamePad>(controller, name);
    }
    // SDL gives 0 for an id it does not know, and a null controller gives 0 for both as well, so
    // either case ends up here.
    if (vendor == 0 && product == 0) {
        return std::make_unique<NintendoProPad>(controller, name);
    }
    return std::make_unique<GamePad>(controller, name);
}

void GamePad::FindButtons()
{
    // The D-pad directions are not in this table, so this method gives them no identifier; HasDPad
    // asks SDL directly instead.
    static const struct
    {
        SDL_GameControllerButton button;
        const char* identifier;
    } kButtons[] = {
        {SDL_CONTROLLER_BUTTON_A, GamePadButtonA},
        {SDL_CONTROLLER_BUTTON_B, GamePadButtonB},
        {SDL_CONTROLLER_BUTTON_X, GamePadButtonX},
        {SDL_CONTROLLER_BUTTON_Y, GamePadButtonY},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, GamePadButtonLeftShoulder},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, GamePadButtonRightShoulder},
        {SDL_CONTROLLER_BUTTON_START, GamePadButtonStart},
        {SDL_CONTROLLER_BUTTON_BACK, GamePadButtonBack},
        {SDL_CONTROLLER_BUTTON_GUIDE, GamePadButtonGuide},
        {SDL_CONTROLLER_BUTTON_MISC1, GamePadButtonMisc1},
        {SDL_CONTROLLER_BUTTON_PADDLE1, GamePadButtonPaddle1},
        {SDL_CONTROLLER_BUTTON_PADDLE2, GamePadButtonPaddle2},
        {SDL_CONTROLLER_BUTTON_PADDLE3, GamePadButtonPaddle3},
        {SDL_CONTROLLER_BUTTON_PADDLE4, GamePadButtonPaddle4},
        {SDL_CONTROLLER_BUTTON_TOUCHPAD, GamePadButtonTouchpad},
    };
    if (!_controller) {
        return;
    }
    for (const auto& entry : kButtons) {
        // Only buttons in SDL's mapping for this device are recorded, which is why two pads of the
        // same class can offer different ones.
        if (SDL_GameControllerHasButton(_controller, entry.button)) {
            _buttonIdentifiers[entry.button] = entry.identifier;
        }
    }
}

uint16_t GamePad::VendorID() const
{
    return _controller ? SDL_GameControllerGetVendor(_controller) : 0;
}

uint16_t GamePad::ProductID() const
{
    return _controller ? SDL_GameControllerGetProduct(_controller) : 0;
}

// The ids are written in decimal: prefix "pad" with vendor 0x045E and product 0x02FD gives
// "pad[1118:765]". After CloseController the same pad gives "pad[0:0]", so the header has to be
// taken while the controller is open.
wxString GamePad::SerializeHeader(const wxString& prefix) const
{
    return wxString::Format("%s[%i:%i]", prefix, static_cast<int>(VendorID()), static_cast<int>(ProductID()));
}

// Both axes must be present; a stick with only one counts as missing.
bool GamePad::HasLeftStick() const
{
    return _controller && SDL_GameControllerHasAxis(_controller, SDL_CONTROLLER_AXIS_LEFTX) &&
           SDL_GameControllerHasAxis(_controller, SDL_CONTROLLER_AXIS_LEFTY);
}

bool GamePad::HasRightStick() const
{
    return _controller && SDL_GameControllerHasAxis(_controller, SDL_CONTROLLER_AXIS_RIGHTX) &&
           SDL_GameControllerHasAxis(_controller, SDL_CONTROLLER_AXIS_RIGHTY);
}

bool GamePad::HasDPad() const
{
    // One direction stands for the whole D-pad.
    return _controller && SDL_GameControllerHasButton(_controller, SDL_CONTROLLER_BUTTON_DPAD_UP);
}

// Returns a separate list in the map's own order, so the caller may change it without touching the
// pad.
std::vector<SDL_GameControllerButton> GamePad::Buttons() const
{
    std::vector<SDL_GameControllerButton> buttons;
    buttons.reserve(_buttonIdentifiers.size());
    for (const auto& entry : _buttonIdentifiers) {
        buttons.push_back(entry.first);
    }
    return buttons;
}

wxString GamePad::IdentifierForButtonType(SDL_GameControllerButton button) const
{
    const auto found = _buttonIdentifiers.find(button);
    // The empty string marks a button the pad lacks, and VariantLabel relies on that.
    return found == _buttonIdentifiers.end() ? wxString() : found->second;
}

// The reverse lookup, by a search through the map. The identifiers in the table are all different,
// so at most one entry matches. "L1" on a pad without a left shoulder button gives
// SDL_CONTROLLER_BUTTON_INVALID, just like an unknown text.
SDL_GameControllerButton GamePad::ButtonForIdentifier(const wxString& text) const
{
    for (const auto& entry : _buttonIdentifiers) {
        if (entry.second == text) {
            return entry.first;
        }
    }
    return SDL_CONTROLLER_BUTTON_INVALID;
}

// The plain pad shows its identifiers unchanged; the variants further down put their own wording
// in place of some of them.
wxString GamePad::LabelForButtonType(SDL_GameControllerButton button) const
{
    return IdentifierForButtonType(button);
}

// The pad becomes the owner. The configuration held before is destroyed here, so pointers to it
// end with this call; passing null just removes it.
void GamePad::SetConfiguration(std::unique_ptr<GamePadConfiguration> configuration)
{
    _configuration = std::move(configuration);
}

// Answers from the values stored in the pad, without asking SDL. Any axis that is not part of a
// stick, such as a trigger, gives 0.
float GamePad::LastStickValue(SDL_GameControllerAxis axis) const
{
    switch (axis) {
    case SDL_CONTROLLER_AXIS_LEFTX:
        return _leftStickX;
    case SDL_CONTROLLER_AXIS_LEFTY:
        return _leftStickY;
    case SDL_CONTROLLER_AXIS_RIGHTX:
        return _rightStickX;
    case SDL_CONTROLLER_AXIS_RIGHTY:
        return _rightStickY;
    default:
        return 0.0f;
    }
}

namespace {

// A variant's label where it has one of its own; the identifier otherwise
// (empty for a button the pad lacks, as for the plain pad).
wxString VariantLabel(const GamePad& pad, SDL_GameControllerButton button, const char* own)
{
    const wxString identifier = pad.IdentifierForButtonType(button);
    // The identifier is tested first, so a variant never labels a button its device lacks: without
    // a Back button the result is empty, not "Share".
    return identifier.empty() || !own ? identifier : wxString::FromUTF8(own);
}

} // namespace

wxString NimbusGamePad::LabelForButtonType(SDL_GameControllerButton button) const
{
    // Only the guide button has its own wording here; null makes VariantLabel fall back to the
    // identifier.
    return VariantLabel(*this, button, button == SDL_CONTROLLER_BUTTON_GUIDE ? "Menu" : nullptr);
}

// The switch only proposes a wording, and VariantLabel decides whether it is used. The start
// button becomes "Options", while the left shoulder has no case and stays "L1".
wxString PS4GamePad::LabelForButtonType(SDL_GameControllerButton button) const
{
    const char* own = nullptr;
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A:
        // VariantLabel decodes these literals as UTF-8, so the compiler's execution character set
        // has to be UTF-8 for the symbols to come out right.
        own = "\u2715";
        break;
    case SDL_CONTROLLER_BUTTON_B:
        own = "\u25CB";
        break;
    case SDL_CONTROLLER_BUTTON_X:
        own = "\u25A2";
        break;
    case SDL_CONTROLLER_BUTTON_Y:
        own = "\u25B3";
        break;
    case SDL_CONTROLLER_BUTTON_BACK:
        own = "Share";
        break;
    case SDL_CONTROLLER_BUTTON_START:
        own = "Options";
        break;
    default:
        break;
    }
    return VariantLabel(*this, button, own);
}

// Renames the three middle buttons only; A, B, X and Y already carry the right letters as
// identifiers. "Menu" is the start button here but the guide button on NimbusGamePad, so a label
// alone does not identify a button across pads.
wxString XboxGamePad::LabelForButtonType(SDL_GameControllerButton button) const
{
    const char* own = nullptr;
    switch (button) {
    case SDL_CONTROLLER_BUTTON_BACK:
        own = "View";
        break;
    case SDL_CONTROLLER_BUTTON_GUIDE:
        own = "Xbox";
        break;
    case SDL_CONTROLLER_BUTTON_START:
        own = "Menu";
        break;
    default:
        break;
    }
    return VariantLabel(*this, button, own);
}

// Back and start are shown as a minus and a plus sign, and guide as a house symbol. The other
// buttons keep their identifiers, so the letters follow SDL's button values.
wxString NintendoProPad::LabelForButtonType(SDL_GameControllerButton button) const
{
    const char* own = nullptr;
    switch (button) {
    case SDL_CONTROLLER_BUTTON_BACK:
        own = "\u2212";
        break;
    case SDL_CONTROLLER_BUTTON_GUIDE:
        own = "\u2302";
        break;
    case SDL_CONTROLLER_BUTTON_START:
        own = "+";
        break;
    default:
        break;
    }
    return VariantLabel(*this, button, own);
}

} // namespace VLK
