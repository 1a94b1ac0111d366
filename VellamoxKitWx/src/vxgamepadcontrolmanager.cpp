/*
 * Polls SDL for game-controller events on a timer and turns them into calls on a single handler.
 * Each tick first repeats the held actions that repeat, then drains SDL's queue: device events add
 * or retire pads, while button and axis events of the current controller pass through its
 * configuration to an action and on through _held to _handler. Before the handler, the current
 * controller or the current pad's configuration is replaced, ReleaseHeldInput runs with the old
 * one still in place, because the releases travel the same path as the presses. Retired pads wait
 * in _departedPads until their disconnect event has been delivered.
 */
#include "vxgamepadcontrolmanager.h"

#include "KXWxAdditions.h"
#include "vxgamepadconfiguration.h"

#include <wx/config.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/module.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace VLK {

wxDEFINE_EVENT(vxEVENT_CONTROLLER_CONNECTED, wxCommandEvent);
wxDEFINE_EVENT(vxEVENT_CONTROLLER_DISCONNECTED, wxCommandEvent);

// Only the timer with kPollTimerId is routed here. The connect and disconnect events are posted to
// this same object, so listeners bind to the manager.
wxBEGIN_EVENT_TABLE(GamePadControlManager, wxEvtHandler)
    EVT_TIMER(GamePadControlManager::kPollTimerId, GamePadControlManager::OnPollTimer) wxEND_EVENT_TABLE()

        namespace
{

    // Guards the creation and deletion of g_instance only; the manager's own methods take no lock.
    std::mutex g_instanceLock;
    GamePadControlManager* g_instance = nullptr;

    // Together these two entries remember the chosen controller: SetCurrentGamePad writes or
    // deletes them, and AddGamePadController compares them with each new pad.
    const char* const kControllerIDKey = "ControllerID";
    const char* const kControllerVendorKey = "ControllerVendor";

} // namespace

// Deletes the manager while the toolkit is still up (its timer and pending
// events belong to the toolkit), not in the static destructors after it.
class GamePadControlManagerModule : public wxModule
{
public:
    // Nothing is created here, as sharedInstance builds the manager on first use; returning false
    // would make the toolkit's start-up fail.
    bool OnInit() override { return true; }
    void OnExit() override
    {
        // The lock is held while the destructor runs, and std::mutex is not recursive, so nothing
        // the destructor reaches may call sharedInstance.
        std::lock_guard<std::mutex> lock(g_instanceLock);
        delete g_instance;
        g_instance = nullptr;
    }

private:
    wxDECLARE_DYNAMIC_CLASS(GamePadControlManagerModule);
};
// The dynamic class information is how wxWidgets finds the module and creates it at start-up;
// without it OnExit would not be called.
wxIMPLEMENT_DYNAMIC_CLASS(GamePadControlManagerModule, wxModule);

GamePadControlManager* GamePadControlManager::sharedInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (!g_instance) {
        g_instance = new GamePadControlManager;
    }
    return g_instance;
}

// The timer is tied to this object but not started: polling begins with SetHandler or
// Pause(false).
GamePadControlManager::GamePadControlManager() : _pollTimer(this, kPollTimerId) {}

GamePadControlManager::~GamePadControlManager()
{
    // Unlike Shutdown, destruction sends no releases: the handler is dropped and the held inputs
    // are forgotten first, so nothing calls a handler that may already be gone.
    _handler = nullptr;
    _held.Forget();
    _pollTimer.Stop();
    // Pads close their SDL controllers; after SDL_Quit they must not, so an
    // application that quits SDL calls Shutdown first (which closes them all).
    _repeatingActions.clear();
    _departedPads.clear();
    _gamePads.clear();
}

void GamePadControlManager::Shutdown()
{
    // Has to come before the handler and the current controller are cleared, since the releases
    // need both.
    ReleaseHeldInput();
    _handler = nullptr;
    _pollTimer.Stop();
    _currentController = nullptr;
    // SDL_Quit drops every mapping: a later session needs ours again.
    _mappingsAdded = false;
    // SDL is about to stop, so every controller is closed now; the pads
    // themselves stay until their disconnect events have been delivered, so
    // that a listener (an open configure dialog) lets go of each of them.
    for (auto& pad : _departedPads) {
        pad->CloseController();
    }
    // Depart erases the element it is given, which ends the loop and invalidates iterators, so the
    // front is fetched anew each round. The controller is closed before its pad moves to the
    // departed ones.
    while (!_gamePads.empty()) {
        _gamePads.front()->CloseController();
        Depart(_gamePads.begin());
    }
}

void GamePadControlManager::AddSupplementalSDLControllerMappings()
{
    const wxString path =
        wxFileName(wxStandardPaths::Get().GetResourcesDir(), "gamecontrollerdb.txt").GetFullPath();
    if (!wxFileName::Exists(path)) {
        wxLogMessage("Warning: Failed to find %s", path);
        return;
    }
    if (!wxFileName::FileExists(path)) {
        // SDL takes a folder's size for the text's and asks for 8 EiB.
        wxLogMessage("Failed to read controller mappings: %s is not a file", path);
        return;
    }
    SDL_RWops* stream = SDL_RWFromFile(path.utf8_str(), "rb");
    // The 1 hands the stream to SDL, which closes it whether or not reading succeeds. A null
    // stream skips the call, and either failure leaves its reason in SDL_GetError.
    if (!stream || SDL_GameControllerAddMappingsFromRW(stream, 1) < 0) {
        wxLogMessage("Failed to read controller mappings: %s", wxString::FromUTF8(SDL_GetError()));
    }
}

// The releases go to the old handler because _handler is assigned only afterwards, so the old
// handler must still exist when it is replaced. Setting the same handler again releases nothing,
// but restarts a paused poll.
void GamePadControlManager::SetHandler(GamePadHandler* handler)
{
    if (handler != _handler) {
        ReleaseHeldInput();
    }
    _handler = handler;
    if (handler) {
        if (!_pollTimer.IsRunning()) {
            StartPolling();
        }
    } else {
        _pollTimer.Stop();
    }
}

void GamePadControlManager::Pause(bool pause)
{
    if (pause) {
        _pollTimer.Stop();
        // Nothing stays pressed while input is not read.
        ReleaseHeldInput();
    } else if (!_pollTimer.IsRunning()) {
        // This may start the poll with no handler set; device events are then still processed,
        // while ButtonAction and StickAxisAction drop their input.
        StartPolling();
    }
}

void GamePadControlManager::StartPolling()
{
    // Without a controller only a plug-in can happen, and SDL reports it
    // whenever it is next asked: a slow poll notices it soon enough and keeps
    // an idle application from waking 200 times a second.
    const int interval = _gamePads.empty() ? kIdlePollIntervalMs : kPollIntervalMs;
    // Starting a running timer begins its wait afresh, so it is restarted only when the period
    // changes, for example from 200 ms to 5 ms when the first pad connects.
    if (!_pollTimer.IsRunning() || _pollTimer.GetInterval() != interval) {
        _pollTimer.Start(interval);
    }
}

// Works in three steps: stop the repeats, centre the sticks through their actions, then let _held
// release whatever is still down. Directions released by a stick action have left _held by then,
// so they are not sent twice.
void GamePadControlManager::ReleaseHeldInput()
{
    _repeatingActions.clear();
    GamePad* pad = CurrentGamePad();
    if (_handler && pad && pad->Configuration()) {
        // Sticks through their actions, which thereby forget their own held
        // directions; the next motion of a stick still deflected is passed on.
        GamePadConfiguration* configuration = pad->Configuration();
        struct Stick
        {
            // References into the pad, so zeroing them below resets the pad's own stored axes.
            float& x;
            float& y;
            GamePadStickAction* action;
        } sticks[] = {
            {pad->_leftStickX, pad->_leftStickY, configuration->LeftStickAction()},
            {pad->_rightStickX, pad->_rightStickY, configuration->RightStickAction()},
        };
        for (Stick& stick : sticks) {
            if (stick.x == 0.0f && stick.y == 0.0f) {
                continue;
            }
            stick.x = 0.0f;
            stick.y = 0.0f;
            // A locked action gets no call, though its stored axes are already zero. The cast
            // holds because IsActionActive returns either the stick action it was given or null.
            if (auto* action =
                    static_cast<GamePadStickAction*>(configuration->IsActionActive(stick.action))) {
                action->StickMoved(0.0f, 0.0f, &_held);
            }
        }
    }
    // Runs even without a current pad or configuration, so no input stays recorded as down.
    _held.ReleaseAll();
}

// Repeats come before new events, so a button pressed in this poll acts once now and repeats from
// the next poll on.
void GamePadControlManager::OnPollTimer(wxTimerEvent&)
{
    // A copy: a step may not change the list, but a handler may pause or
    // change the controller in between.
    const auto held = _repeatingActions;
    for (GamePadButtonAction* action : held) {
        if (!_handler) {
            break;
        }
        // An earlier action's handler call may have led to ReleaseHeldInput and even to a new
        // configuration. The pointer is used only while it is still in the live list, as it may
        // otherwise point to a deleted action.
        if (std::find(_repeatingActions.begin(), _repeatingActions.end(), action) !=
            _repeatingActions.end()) {
            action->ButtonAction(true, &_held);
        }
    }
    // SDL may be initialised long after the manager exists, so this is checked at each poll until
    // it succeeds once.
    if (!_mappingsAdded && SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
        // Once in each SDL session, before this poll opens a controller.
        AddSupplementalSDLControllerMappings();
        _mappingsAdded = true;
    }
    SDL_Event event;
    // Takes every waiting event from SDL's queue; types not handled below are discarded.
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_CONTROLLERAXISMOTION:
            // The null check matters: SDL returns null for an instance it has not open, which
            // would otherwise equal an unset current controller.
            if (_currentController &&
                SDL_GameControllerFromInstanceID(event.caxis.which) == _currentController) {
                StickAxisAction(event.caxis);
            }
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            if (_currentController &&
                SDL_GameControllerFromInstanceID(event.cbutton.which) == _currentController) {
                ButtonAction(event.type == SDL_CONTROLLERBUTTONDOWN,
                             static_cast<SDL_GameControllerButton>(event.cbutton.button));
            }
            break;
        case SDL_CONTROLLERDEVICEADDED:
            // For an added device, which is a device index; for a removed one it is an instance
            // id, hence the different lookups. A failed open yields null, which
            // AddGamePadController ignores.
            AddGamePadController(SDL_GameControllerOpen(event.cdevice.which));
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            RemoveGamePadController(SDL_GameControllerFromInstanceID(event.cdevice.which));
            break;
        default:
            break;
        }
    }
}

void GamePadControlManager::ButtonAction(bool pressed, SDL_GameControllerButton button)
{
    GamePad* pad = CurrentGamePad();
    // Input without a handler goes nowhere (polling may run while none is set).
    if (!pad || !pad->Configuration() || !_handler) {
        return;
    }
    GamePadConfiguration* configuration = pad->Configuration();
    // D-pad buttons end here even when no D-pad action is set, so a binding made for one through
    // SetButtonAction is not consulted.
    if (IsDPadButton(button)) {
        if (GamePadDPadAction* dpad = configuration->DPadAction()) {
            dpad->DirectionChanged(button, pressed, &_held);
        }
        return;
    }
    GamePadButtonAction* action = configuration->GetButtonAction(button);
    if (!action) {
        return;
    }
    // Lock actions change only the configuration's flags; they send the handler nothing and are
    // not recorded in _held.
    if (IsConfigurationAction(action)) {
        configuration->PerformInput(action->Input(), pressed);
        return;
    }
    action->ButtonAction(pressed, &_held);
    if (action->Repeats()) {
        if (pressed) {
            _repeatingActions.push_back(action);
        } else {
            // After ReleaseHeldInput the list is already empty, and the physical release that
            // follows finds nothing to erase.
            _repeatingActions.erase(std::remove(_repeatingActions.begin(), _repeatingActions.end(), action),
                                    _repeatingActions.end());
        }
    }
}

void GamePadControlManager::StickAxisAction(const SDL_ControllerAxisEvent& event)
{
    GamePad* pad = CurrentGamePad();
    if (!pad || !pad->Configuration() || !_handler) {
        return;
    }
    GamePadConfiguration* configuration = pad->Configuration();
    const auto axis = static_cast<SDL_GameControllerAxis>(event.axis);
    const bool left = axis == SDL_CONTROLLER_AXIS_LEFTX || axis == SDL_CONTROLLER_AXIS_LEFTY;
    const bool right = axis == SDL_CONTROLLER_AXIS_RIGHTX || axis == SDL_CONTROLLER_AXIS_RIGHTY;
    // The triggers are axes too, and are ignored.
    if (!left && !right) {
        return;
    }
    auto* action = static_cast<GamePadStickAction*>(configuration->IsActionActive(
        left ? configuration->LeftStickAction() : configuration->RightStickAction()));
    // Returns before the value is stored, so motion during a lock leaves the pad's axes as they
    // were.
    if (!action) {
        return;
    }
    const float deadZone = left ? configuration->LeftDeadZone() : configuration->RightDeadZone();
    // SDL's range is -32768 to 32767, so full negative deflection comes out slightly below -1. The
    // dead zone applies to each axis alone and does not rescale the rest: at 0.16, a raw 5000
    // (0.153) becomes 0, while 6000 (0.183) passes as it is.
    float v = static_cast<float>(event.value) / 32767.0f;
    if (std::fabs(v) < deadZone) {
        v = 0.0f;
    }
    float* stored = nullptr;
    switch (axis) {
    case SDL_CONTROLLER_AXIS_LEFTX:
        stored = &pad->_leftStickX;
        break;
    case SDL_CONTROLLER_AXIS_LEFTY:
        stored = &pad->_leftStickY;
        break;
    case SDL_CONTROLLER_AXIS_RIGHTX:
        stored = &pad->_rightStickX;
        break;
    default:
        stored = &pad->_rightStickY;
        break;
    }
    // The comparison is with the last value passed on, not the last one read, so slow motion adds
    // up: after 0.50, a reading of 0.51 is skipped, but 0.53 is sent.
    if (IsAxisEqualFloats(*stored, v)) {
        return;
    }
    *stored = v;
    // An SDL event carries one axis, but the action gets the pair, with the other axis taken from
    // its stored value.
    if (left) {
        action->StickMoved(pad->_leftStickX, pad->_leftStickY, &_held);
    } else {
        action->StickMoved(pad->_rightStickX, pad->_rightStickY, &_held);
    }
}

// Takes over the caller's open of the controller: it goes to a new pad, or is closed again when a
// pad already holds that controller.
void GamePadControlManager::AddGamePadController(SDL_GameController* controller)
{
    if (!controller) {
        return;
    }
    if (GamePadForController(controller)) {
        // SDL counts opens; the pad holds one already.
        SDL_GameControllerClose(controller);
        return;
    }
    // The pad is created before it joins the list, so its unique name is not checked against
    // itself.
    _gamePads.push_back(CreateGamePad(controller));
    GamePad* pad = _gamePads.back().get();

    wxConfigBase* config = wxConfigBase::Get();
    const long product = config->ReadLong(kControllerIDKey, 0);
    const long vendor = config->ReadLong(kControllerVendorKey, 0);
    // The match is by model, not by single device: any pad with the stored vendor and product
    // numbers becomes current when it connects.
    if (pad->VendorID() == static_cast<uint16_t>(vendor) &&
        pad->ProductID() == static_cast<uint16_t>(product)) {
        // What the controller that was current holds down is released first.
        ReleaseHeldInput();
        _currentController = controller;
        config->Flush();
    }
    // Switches an idle poll to the fast period, but leaves a paused one stopped.
    if (_pollTimer.IsRunning()) {
        StartPolling();
    }
    wxCommandEvent event(vxEVENT_CONTROLLER_CONNECTED, 0);
    event.SetEventObject(pad);
    AddPendingEvent(event);
}

void GamePadControlManager::RemoveGamePadController(SDL_GameController* controller)
{
    if (!controller) {
        return;
    }
    const auto found = std::find_if(_gamePads.begin(), _gamePads.end(), [controller](const auto& pad) {
        return pad->Controller() == controller;
    });
    if (found == _gamePads.end()) {
        return;
    }
    if (_currentController == controller) {
        // SDL releases a removed controller's buttons itself; whatever it did
        // not is released here, while the pad's actions are still there.
        ReleaseHeldInput();
        _currentController = nullptr;
    }
    // The list must shrink before StartPolling looks at it, so that losing the last pad slows the
    // poll down.
    Depart(found);
    if (_pollTimer.IsRunning()) {
        StartPolling();
    }
}

// Ownership moves out of the list before the erase, which would otherwise destroy the pad. Its
// address stays the same, so the event and the deferred call can both carry the raw pointer.
void GamePadControlManager::Depart(std::vector<std::unique_ptr<GamePad>>::iterator found)
{
    std::unique_ptr<GamePad> pad = std::move(*found);
    _gamePads.erase(found);
    GamePad* departed = pad.get();
    _departedPads.push_back(std::move(pad));

    wxCommandEvent event(vxEVENT_CONTROLLER_DISCONNECTED, 0);
    event.SetEventObject(departed);
    AddPendingEvent(event);
    // Queued behind the event: the pad goes once every listener has seen it.
    CallAfter([this, departed] { ForgetDepartedPad(departed); });
}

void GamePadControlManager::ForgetDepartedPad(GamePad* pad)
{
    _departedPads.erase(std::remove_if(_departedPads.begin(), _departedPads.end(),
                                       [pad](const auto& departed) { return departed.get() == pad; }),
                        _departedPads.end());
}

std::unique_ptr<GamePad> GamePadControlManager::CreateGamePad(SDL_GameController* controller)
{
    std::unique_ptr<GamePad> pad = GamePad::Create(controller, UniqueNameForController(controller));
    LoadConfigurationForGamePad(pad.get());
    return pad;
}

// A null controller or one without a name gets the translated fallback. Only connected pads count,
// so a controller plugged in again is not compared with its own departed pad.
wxString GamePadControlManager::UniqueNameForController(SDL_GameController* controller) const
{
    const char* sdlName = controller ? SDL_GameControllerName(controller) : nullptr;
    const wxString base = sdlName ? wxString::FromUTF8(sdlName) : _("Game Controller");
    wxArrayString names;
    for (const auto& pad : _gamePads) {
        names.Add(pad->Name());
    }
    return StringUniqueToArray(base, names);
}

GamePad* GamePadControlManager::GamePadForController(SDL_GameController* controller) const
{
    for (const auto& pad : _gamePads) {
        if (pad->Controller() == controller) {
            return pad.get();
        }
    }
    return nullptr;
}

GamePad* GamePadControlManager::GamePadNamed(const wxString& name) const
{
    for (const auto& pad : _gamePads) {
        if (pad->Name() == name) {
            return pad.get();
        }
    }
    return nullptr;
}

// Looked up in the list at each call, so a pad that has departed is never returned.
GamePad* GamePadControlManager::CurrentGamePad() const
{
    return _currentController ? GamePadForController(_currentController) : nullptr;
}

void GamePadControlManager::SetCurrentGamePad(GamePad* pad, bool store)
{
    wxConfigBase* config = wxConfigBase::Get();
    SDL_GameController* controller = pad ? pad->Controller() : nullptr;
    if (controller != _currentController) {
        // Must precede the assignment, because ReleaseHeldInput finds the sticks and actions
        // through the current controller.
        ReleaseHeldInput();
    }
    _currentController = controller;
    if (store) {
        if (pad) {
            config->Write(kControllerIDKey, static_cast<long>(pad->ProductID()));
            config->Write(kControllerVendorKey, static_cast<long>(pad->VendorID()));
        } else {
            // The second argument also removes the group if this leaves it empty.
            config->DeleteEntry(kControllerIDKey, true);
            config->DeleteEntry(kControllerVendorKey, true);
        }
    }
    config->Flush();
}

void GamePadControlManager::LoadConfigurationForGamePad(GamePad* pad)
{
    if (!pad) {
        return;
    }
    // A missing entry reads as empty text, which gives the pad the defaults for its kind.
    const wxString text = wxConfigBase::Get()->Read(pad->SerializeHeader("config"), wxString());
    if (pad->Controller() == _currentController) {
        // _repeatingActions holds raw pointers into the configuration about to be replaced, so it
        // has to be emptied first.
        ReleaseHeldInput();
    }
    pad->SetConfiguration(std::make_unique<GamePadConfiguration>(*pad, text));
}

void GamePadControlManager::SaveConfigurationForGamePad(GamePad* pad)
{
    if (!pad || !pad->Configuration()) {
        return;
    }
    if (pad->Controller() == _currentController) {
        // The new bindings may have replaced an action whose button is held.
        ReleaseHeldInput();
    }
    wxConfigBase* config = wxConfigBase::Get();
    config->Write(pad->SerializeHeader("config"), pad->Configuration()->Serialize());
    config->Flush();
}

// Each call builds new objects, so the caller may move one straight into a configuration. "None"
// leads all three lists and, once set, clears the binding.
std::vector<std::unique_ptr<GamePadAction>> GamePadControlManager::ButtonActions()
{
    std::vector<std::unique_ptr<GamePadAction>> actions;
    actions.push_back(std::make_unique<GamePadNoneAction>());
    actions.push_back(std::make_unique<GamePadAButtonAction>());
    actions.push_back(std::make_unique<GamePadBButtonAction>());
    actions.push_back(std::make_unique<GamePadUpButtonAction>());
    actions.push_back(std::make_unique<GamePadDownButtonAction>());
    actions.push_back(std::make_unique<GamePadLeftButtonAction>());
    actions.push_back(std::make_unique<GamePadRightButtonAction>());
    actions.push_back(std::make_unique<GamePadMenuButtonAction>());
    actions.push_back(std::make_unique<GamePadPauseButtonAction>());
    actions.push_back(std::make_unique<GamePadCrankClockwiseButtonAction>());
    actions.push_back(std::make_unique<GamePadCrankCounterClockwiseButtonAction>());
    actions.push_back(std::make_unique<GamePadDockCrankButtonAction>());
    actions.push_back(std::make_unique<GamePadCrankLockButtonAction>());
    actions.push_back(std::make_unique<GamePadAccelerometerLockButtonAction>());
    return actions;
}

std::vector<std::unique_ptr<GamePadAction>> GamePadControlManager::StickActions()
{
    std::vector<std::unique_ptr<GamePadAction>> actions;
    actions.push_back(std::make_unique<GamePadNoneAction>());
    actions.push_back(std::make_unique<GamePadCrankStickAction>());
    actions.push_back(std::make_unique<GamePadAccelerometerStickAction>());
    actions.push_back(std::make_unique<GamePadDirectionalStickAction>());
    return actions;
}

std::vector<std::unique_ptr<GamePadAction>> GamePadControlManager::DPadActions()
{
    std::vector<std::unique_ptr<GamePadAction>> actions;
    actions.push_back(std::make_unique<GamePadNoneAction>());
    actions.push_back(std::make_unique<GamePadDPadAction>());
    return actions;
}

// Analogue values are passed on without being recorded, so ReleaseAll has nothing to send for
// them. The handler is read from the manager at each call, so a change takes effect at once.
void GamePadControlManager::HeldInput::CrankPositionChanged(float position)
{
    if (GamePadHandler* handler = _manager._handler) {
        handler->CrankPositionChanged(position);
    }
}

void GamePadControlManager::HeldInput::CrankTurned(GamePadInput direction, float amount)
{
    if (GamePadHandler* handler = _manager._handler) {
        handler->CrankTurned(direction, amount);
    }
}

void GamePadControlManager::HeldInput::AccelerometerChanged(float x, float y, float z)
{
    if (GamePadHandler* handler = _manager._handler) {
        handler->AccelerometerChanged(x, y, z);
    }
}

// The set is updated before the handler is called, so a handler that calls back into the manager
// finds it current. A repeated press is passed on again but recorded once, so one release clears
// it.
void GamePadControlManager::HeldInput::InputChanged(GamePadInput input, bool pressed)
{
    if (pressed) {
        _down.insert(input);
    } else if (_down.erase(input) == 0) {
        return;
    }
    if (GamePadHandler* handler = _manager._handler) {
        handler->InputChanged(input, pressed);
    }
}

void GamePadControlManager::HeldInput::ReleaseAll()
{
    // Taken first: the handler may change the controller in between.
    const std::set<GamePadInput> down = std::move(_down);
    // A moved-from set has no guaranteed content, so it is emptied explicitly.
    _down.clear();
    for (GamePadInput input : down) {
        // Read anew for each input, since an earlier call may have removed the handler.
        if (GamePadHandler* handler = _manager._handler) {
            handler->InputChanged(input, false);
        }
    }
}

bool GamePadControlManager::IsDPadButton(SDL_GameControllerButton button)
{
    // Relies on SDL numbering up, down, left and right consecutively.
    return button >= SDL_CONTROLLER_BUTTON_DPAD_UP && button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
}

bool GamePadControlManager::IsConfigurationAction(const GamePadAction* action)
{
    return action &&
           (action->Input() == GamePadInputCrankLock || action->Input() == GamePadInputAccelerometerLock);
}

bool GamePadControlManager::IsAxisEqualFloats(float a, float b)
{
    // The tolerance is absolute: 0.50 and 0.51 count as equal, 0.50 and 0.53 do not.
    return static_cast<double>(std::fabs(a - b)) < 0.02;
}

} // namespace VLK
