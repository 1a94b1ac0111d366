// One game controller opened through SDL's game-controller layer: which
// buttons, sticks and D-pad it has, the identifier under which each button is
// stored and the label under which it is shown, and its configuration.
#pragma once

#include "vlk_gamepad_base_export.h"

#include <wx/object.h>
#include <wx/string.h>

#include <SDL.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace VLK VLK_GAMEPAD_BASE_EXPORT {

class GamePadConfiguration;

// The fixed, untranslated names of buttons and dialog rows.
extern const char* const GamePadButtonA;
extern const char* const GamePadButtonB;
extern const char* const GamePadButtonX;
extern const char* const GamePadButtonY;
extern const char* const GamePadButtonBack;
extern const char* const GamePadButtonGuide;
extern const char* const GamePadButtonStart;
extern const char* const GamePadButtonLeftStick;
extern const char* const GamePadButtonRightStick;
extern const char* const GamePadButtonLeftShoulder;
extern const char* const GamePadButtonRightShoulder;
extern const char* const GamePadButtonDPadUp;
extern const char* const GamePadButtonDPadDown;
extern const char* const GamePadButtonDPadLeft;
extern const char* const GamePadButtonDPadRight;
extern const char* const GamePadButtonMisc1;
extern const char* const GamePadButtonPaddle1;
extern const char* const GamePadButtonPaddle2;
extern const char* const GamePadButtonPaddle3;
extern const char* const GamePadButtonPaddle4;
extern const char* const GamePadButtonTouchpad;
extern const char* const GamePadLeftDeadZone;
extern const char* const GamePadRightDeadZone;
extern const char* const GamePadDPad;

class GamePad : public wxObject
{
public:
    /// Takes over the opened `controller` (closed when the pad goes).
    GamePad(SDL_GameController* controller, const wxString& name);
    ~GamePad() override;
    GamePad(const GamePad&) = delete;
    GamePad& operator=(const GamePad&) = delete;

    /// The class that suits the controller's USB ids (PS4, Nimbus, Xbox,
    /// Nintendo Pro for ids 0:0, else the plain pad).
    static std::unique_ptr<GamePad> Create(SDL_GameController* controller, const wxString& name);

    virtual wxString LabelForButtonType(SDL_GameControllerButton button) const;

    uint16_t VendorID() const;
    uint16_t ProductID() const;
    /// "prefix[vendor:product]", the storage key of the pad's configuration.
    wxString SerializeHeader(const wxString& prefix) const;
    bool HasLeftStick() const;
    bool HasRightStick() const;
    bool HasDPad() const;
    int32_t NumberOfButtons() const { return static_cast<int32_t>(_buttonIdentifiers.size()); }
    /// The buttons found at creation, ascending by button number.
    std::vector<SDL_GameControllerButton> Buttons() const;
    /// Empty for a button the pad lacks.
    wxString IdentifierForButtonType(SDL_GameControllerButton button) const;
    /// INVALID when no button of the pad has exactly this identifier.
    SDL_GameControllerButton ButtonForIdentifier(const wxString& text) const;

    const wxString& Name() const { return _name; }
    SDL_GameController* Controller() const { return _controller; }
    /// Closes the SDL controller ahead of the pad's end (SDL is about to
    /// stop); the pad then has no controller and reports no ids or parts.
    void CloseController();
    GamePadConfiguration* Configuration() const { return _configuration.get(); }
    void SetConfiguration(std::unique_ptr<GamePadConfiguration> configuration);
    /// The value of an axis last passed on to its stick action.
    float LastStickValue(SDL_GameControllerAxis axis) const;

private:
    friend class GamePadControlManager;
    void FindButtons();

    std::unique_ptr<GamePadConfiguration> _configuration;
    float _leftStickX = 0.0f;
    float _leftStickY = 0.0f;
    float _rightStickX = 0.0f;
    float _rightStickY = 0.0f;
    wxString _name;
    SDL_GameController* _controller;
    std::map<SDL_GameControllerButton, wxString> _buttonIdentifiers;
};

class NimbusGamePad : public GamePad
{
public:
    using GamePad::GamePad;
    wxString LabelForButtonType(SDL_GameControllerButton button) const override;
};

class PS4GamePad : public GamePad
{
public:
    using GamePad::GamePad;
    wxString LabelForButtonType(SDL_GameControllerButton button) const override;
};

class XboxGamePad : public GamePad
{
public:
    using GamePad::GamePad;
    wxString LabelForButtonType(SDL_GameControllerButton button) const override;
};

class NintendoProPad : public GamePad
{
public:
    using GamePad::GamePad;
    wxString LabelForButtonType(SDL_GameControllerButton button) const override;
};

} // namespace VLK
