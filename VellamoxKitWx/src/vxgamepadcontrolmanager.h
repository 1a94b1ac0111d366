// The one object that ties SDL's game controllers to the kit: the connected
// pads and their configurations, the current controller (the only one whose
// input is acted on), the stored choice and configurations, the poll that
// hands input to the configured actions (every 5 ms while a controller is
// connected, slowly while none is), and the connect and disconnect events.
// SDL's game-controller subsystem is initialised and shut down by the
// embedding application, possibly more than once; the manager only uses it.
#pragma once

#include "vlk_gamepad_export.h"

#include "vxgamepad.h"
#include "vxgamepadaction.h"

#include <wx/event.h>
#include <wx/timer.h>

#include <SDL.h>

#include <memory>
#include <set>
#include <vector>

namespace VLK VLK_GAMEPAD_EXPORT {

/// Posted to the manager; the event object is the GamePad concerned.
wxDECLARE_EVENT(vxEVENT_CONTROLLER_CONNECTED, wxCommandEvent);
/// Posted to the manager; the event object is the pad that went. It stays
/// valid until the event has been delivered, but is no longer in the list.
wxDECLARE_EVENT(vxEVENT_CONTROLLER_DISCONNECTED, wxCommandEvent);

class GamePadControlManager : public wxEvtHandler
{
public:
    static constexpr int kPollTimerId = 100;
    /// The poll's period while a controller is connected.
    static constexpr int kPollIntervalMs = 5;
    /// The period while none is: a controller plugged in is still noticed
    /// within a quarter of a second, and an idle application wakes up 5 times
    /// a second instead of 200 (each poll asks SDL to look for new devices,
    /// which costs more than the wake-up itself).
    static constexpr int kIdlePollIntervalMs = 200;

    static GamePadControlManager* sharedInstance();

    /// A handler starts the poll, none stops it. The handler that is
    /// replaced first gets the release of every input it holds down.
    void SetHandler(GamePadHandler* handler);
    GamePadHandler* GetHandler() const { return _handler; }
    /// Stops (true, releasing everything held down) or starts (false) the poll.
    void Pause(bool pause);
    bool IsPolling() const { return _pollTimer.IsRunning(); }
    /// The poll's period while it runs (5 ms with a controller, slower without).
    int PollIntervalMs() const { return _pollTimer.GetInterval(); }
    /// Releases everything held down, stops polling, closes every controller
    /// and posts a disconnect event for each pad (the pads stay until their
    /// events are delivered); called by the embedding application before it
    /// shuts SDL down (for example in OnExit).
    void Shutdown();
    /// True while pads that have gone wait for their disconnect events.
    bool HasDepartingPads() const { return !_departedPads.empty(); }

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

    /// Replaces the pad's configuration with the stored one (releasing what
    /// the current pad holds down first).
    void LoadConfigurationForGamePad(GamePad* pad);
    /// Stores the pad's configuration. Its bindings may have changed: what the
    /// current pad holds down is released (the physical release that follows
    /// sends nothing).
    void SaveConfigurationForGamePad(GamePad* pad);
    /// Sends the handler the release of every input it was told is down
    /// (buttons, D-pad, stick directions; tilted or turned sticks read as
    /// centred) and stops the crank buttons' repeat. Called before the current
    /// controller or its bindings change, so that nothing stays pressed.
    void ReleaseHeldInput();
    /// Crank buttons held down and repeating.
    size_t HeldActionCount() const { return _repeatingActions.size(); }
    /// Inputs the handler was told are down and not yet up.
    size_t HeldInputCount() const { return _held.DownCount(); }

    /// New action lists for the configure dialog's menus, owned by the caller.
    static std::vector<std::unique_ptr<GamePadAction>> ButtonActions();
    static std::vector<std::unique_ptr<GamePadAction>> StickActions();
    static std::vector<std::unique_ptr<GamePadAction>> DPadActions();

    static bool IsDPadButton(SDL_GameControllerButton button);
    static bool IsConfigurationAction(const GamePadAction* action);
    static bool IsAxisEqualFloats(float a, float b);

    /// Adds SDL mappings from "gamecontrollerdb.txt" in the application's
    /// resources directory. The poll does so once in each SDL session (SDL_Quit
    /// forgets them), before it opens any controller.
    void AddSupplementalSDLControllerMappings();

    /// The connected pads in order of connection.
    const std::vector<std::unique_ptr<GamePad>>& GamePads() const { return _gamePads; }

private:
    GamePadControlManager();
    ~GamePadControlManager() override;
    friend class GamePadControlManagerModule;

    /// Stands between the actions and the handler: passes every call on and
    /// keeps the inputs that are down, so that each press gets one release
    /// (a release of an input that is not down, such as the physical release
    /// of a button whose press was already released for it, goes nowhere).
    class HeldInput : public GamePadHandler
    {
    public:
        explicit HeldInput(GamePadControlManager& manager) : _manager(manager) {}
        void CrankPositionChanged(float position) override;
        void CrankTurned(GamePadInput direction, float amount) override;
        void AccelerometerChanged(float x, float y, float z) override;
        void InputChanged(GamePadInput input, bool pressed) override;
        /// Releases every input that is down.
        void ReleaseAll();
        void Forget() { _down.clear(); }
        size_t DownCount() const { return _down.size(); }

    private:
        GamePadControlManager& _manager;
        std::set<GamePadInput> _down;
    };

    void StartPolling();
    void ForgetDepartedPad(GamePad* pad);
    /// Moves the pad to the departed ones and posts its disconnect event.
    void Depart(std::vector<std::unique_ptr<GamePad>>::iterator pad);

    std::vector<std::unique_ptr<GamePad>> _gamePads;
    SDL_GameController* _currentController = nullptr;
    GamePadHandler* _handler = nullptr;
    wxTimer _pollTimer;
    std::vector<GamePadButtonAction*> _repeatingActions;
    HeldInput _held{*this};
    /// Pads whose disconnect event has not been delivered yet.
    std::vector<std::unique_ptr<GamePad>> _departedPads;
    /// The supplemental mappings are in SDL's list for the current session.
    bool _mappingsAdded = false;

    wxDECLARE_EVENT_TABLE();
};

} // namespace VLK
