// The one object that ties SDL's game controllers to the kit: the connected
// pads and their configurations, the current controller (the only one whose
// input is acted on), the stored choice and configurations, the 5 ms poll that
// hands input to the configured actions, and the connect and disconnect events.
// SDL's game-controller subsystem is initialised and shut down by the
// embedding application; the manager only uses it.
#pragma once

#include "vlk_gamepad_export.h"

#include "vxgamepad.h"
#include "vxgamepadaction.h"

#include <wx/event.h>
#include <wx/timer.h>

#include <SDL.h>

#include <memory>
#include <vector>

namespace VLK_GAMEPAD_EXPORT VLK {

/// Posted to the manager; the event object is the GamePad concerned.
wxDECLARE_EVENT(vxEVENT_CONTROLLER_CONNECTED, wxCommandEvent);
/// Posted to the manager; the event object is the pad that went. It stays
/// valid until the event has been delivered, but is no longer in the list.
wxDECLARE_EVENT(vxEVENT_CONTROLLER_DISCONNECTED, wxCommandEvent);

class GamePadControlManager : public wxEvtHandler
{
public:
    static constexpr int kPollTimerId = 100;
    static constexpr int kPollIntervalMs = 5;

    static GamePadControlManager* sharedInstance();

    /// A handler starts the 5 ms poll, none stops it.
    void SetHandler(GamePadHandler* handler);
    GamePadHandler* GetHandler() const { return _handler; }
    /// Stops (true) or starts (false) the poll.
    void Pause(bool pause);
    bool IsPolling() const { return _pollTimer.IsRunning(); }
    /// Stops polling and closes every controller; called by the embedding
    /// application before it shuts SDL down (for example in OnExit).
    void Shutdown();

    void OnPollTimer(wxTimerEvent& event);
    void ButtonAction(bool pressed, SDL_GameControllerButton button);
    void StickAxisAction(const SDL_ControllerAxisEvent& event);

    void AddGamePadController(SDL_GameController* controller);
    void RemoveGamePadController(SDL_GameController* controller);
    std::unique_ptr<GamePad> CreateGamePad(SDL_GameController* controller);
    wxString UniqueNameForController(SDL_GameController* controller) const;
    GamePad* GamePadForController(SDL_GameController* controller) const;
    /// The connected pad of this name, or null.
    GamePad* GamePadNamed(const wxString& name) const;

    /// Chooses the controller whose input is acted on (none: no controller);
    /// `store` remembers the choice (or forgets it).
    void SetCurrentGamePad(GamePad* pad, bool store);
    GamePad* CurrentGamePad() const;
    SDL_GameController* CurrentController() const { return _currentController; }

    void LoadConfigurationForGamePad(GamePad* pad);
    void SaveConfigurationForGamePad(GamePad* pad);
    /// Forgets held repeating buttons (their actions are about to change or go).
    void ReleaseHeldActions() { _repeatingActions.clear(); }
    size_t HeldActionCount() const { return _repeatingActions.size(); }

    /// New action lists for the configure dialog's menus, owned by the caller.
    static std::vector<std::unique_ptr<GamePadAction>> ButtonActions();
    static std::vector<std::unique_ptr<GamePadAction>> StickActions();
    static std::vector<std::unique_ptr<GamePadAction>> DPadActions();

    static bool IsDPadButton(SDL_GameControllerButton button);
    static bool IsConfigurationAction(const GamePadAction* action);
    static bool IsAxisEqualFloats(float a, float b);

    /// Adds SDL mappings from "gamecontrollerdb.txt" in the application's resources directory.
    void AddSupplementalSDLControllerMappings();

    /// The connected pads in order of connection.
    const std::vector<std::unique_ptr<GamePad>>& GamePads() const { return _gamePads; }

private:
    GamePadControlManager();
    ~GamePadControlManager() override;
    friend class GamePadControlManagerModule;

    void ForgetDepartedPad(GamePad* pad);

    std::vector<std::unique_ptr<GamePad>> _gamePads;
    SDL_GameController* _currentController = nullptr;
    GamePadHandler* _handler = nullptr;
    wxTimer _pollTimer;
    std::vector<GamePadButtonAction*> _repeatingActions;
    /// Pads whose disconnect event has not been delivered yet.
    std::vector<std::unique_ptr<GamePad>> _departedPads;

    wxDECLARE_EVENT_TABLE();
};

} // namespace VLK
