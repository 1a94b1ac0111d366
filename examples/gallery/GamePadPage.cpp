/*
 * Connects game controllers to the device face, in both directions of a test loop. Input arrives
 * at a handler registered with the shared controller manager, which moves the face's crank or
 * presses its buttons and logs what happened. With the virtual pad switched on, a page of ordinary
 * controls feeds an SDL virtual joystick, whose state comes back through SDL like that of a real
 * device. SDL has to be started before the virtual pad is attached, and the manager shut down
 * before SDL quits.
 */
#include "GamePadPage.h"

#include "CrankInput.h"
#include "DeviceButton.h"
#include "DeviceInterfacePanel.h"
#include "FacePage.h"
#include "vxgamepadcontrolmanager.h"
#include "vxgamepadpreferencepanel.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/cmdline.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/preferences.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <cmath>

using namespace VLK;

namespace {

// Names are for the log only; inputs without a case, such as the crank directions, come out as a
// question mark.
const char* InputName(GamePadInput input)
{
    switch (input) {
    case GamePadInputA:
        return "A";
    case GamePadInputB:
        return "B";
    case GamePadInputUp:
        return "Up";
    case GamePadInputDown:
        return "Down";
    case GamePadInputLeft:
        return "Left";
    case GamePadInputRight:
        return "Right";
    case GamePadInputPause:
        return "Pause";
    case GamePadInputMenu:
        return "Menu";
    case GamePadInputDockCrank:
        return "Dock Crank";
    default:
        return "?";
    }
}

// Brings an angle into the range from 0 up to 360. std::fmod keeps the sign of its first argument,
// so a negative remainder needs one more turn: 440 gives 80, while -80 stays -80 and becomes 280.
double WrapDegrees(double degrees)
{
    degrees = std::fmod(degrees, 360.0);
    return degrees < 0 ? degrees + 360.0 : degrees;
}

} // namespace

void DescribeGamePadCommandLine(wxCmdLineParser& parser)
{
    parser.AddSwitch("", "virtual-pad",
                     "attach a virtual game controller (Xbox-like) with a page that drives it");
}

void ReadGamePadCommandLine(const wxCmdLineParser& parser, GalleryOptions& options)
{
    options.virtualPad = parser.Found("virtual-pad");
}

bool StartGameControllers()
{
    // SDL would otherwise take over SIGINT and SIGTERM (turning them into an
    // SDL_QUIT event nobody reads), so the gallery could no longer be stopped.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Only the game-controller subsystem (joysticks and events): the gallery
    // draws with wx, not with SDL's video.
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
        wxLogMessage("Game pads: SDL could not start: %s", wxString::FromUTF8(SDL_GetError()));
        return false;
    }
    return true;
}

void StopGameControllers()
{
    // Makes the call harmless when SDL's controller subsystem never started, for instance after
    // StartGameControllers returned false.
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
        return;
    }
    // Closes every controller while SDL is still up.
    GamePadControlManager::sharedInstance()->Shutdown();
    SDL_Quit();
}

// ---------------------------------------------------------------------------

FaceGamePadHandler::FaceGamePadHandler(GalleryFrame* frame, FacePage* face) : m_frame(frame), m_face(face)
{
    // The manager is given a bare pointer to this object, so the object must stay alive while it
    // is registered; AddGamePadSupport hands it to the frame for that.
    GamePadControlManager::sharedInstance()->SetHandler(this);
}

FaceGamePadHandler::~FaceGamePadHandler()
{
    // Unregisters before the object goes, so that the manager does not call a destroyed handler.
    GamePadControlManager::sharedInstance()->SetHandler(nullptr);
}

// Maps only the inputs that have a button on the face. Zero means there is none, as for Pause and
// the crank inputs, and InputChanged then presses nothing.
int FaceGamePadHandler::ButtonCodeForInput(GamePadInput input)
{
    switch (input) {
    case GamePadInputA:
        return DeviceButtonA;
    case GamePadInputB:
        return DeviceButtonB;
    case GamePadInputUp:
        return DeviceButtonUp;
    case GamePadInputDown:
        return DeviceButtonDown;
    case GamePadInputLeft:
        return DeviceButtonLeft;
    case GamePadInputRight:
        return DeviceButtonRight;
    case GamePadInputMenu:
        return DeviceButtonMenu;
    default:
        return 0;
    }
}

void FaceGamePadHandler::CrankPositionChanged(float position)
{
    // Positions below 1 are a fraction of a full turn, so 0.25 sets the crank to 90 degrees. A
    // value of 1 or more is not an angle but the sign that the stick was let go.
    if (position >= 1.0f) {
        // A centred stick leaves the crank where it is.
        m_frame->LogLine("Game pad: crank stick centred");
        return;
    }
    CrankInput* crank = m_face->GetPanel()->GetCrank();
    crank->SetAngle(position * 360.0);
    m_frame->LogLine(wxString::Format("Game pad: crank at %.1f", crank->GetAngle()));
}

void FaceGamePadHandler::CrankTurned(GamePadInput direction, float amount)
{
    CrankInput* crank = m_face->GetPanel()->GetCrank();
    // The amount is a fraction of a turn and carries no direction; any direction but clockwise
    // counts as backwards. Starting at 350 degrees, 0.25 clockwise gives 350 + 90 = 440, wrapped
    // to 80. Starting at 10, the same amount the other way gives -80, wrapped to 280.
    const double step = amount * 360.0 * (direction == GamePadInputCrankClockwise ? 1.0 : -1.0);
    crank->SetAngle(WrapDegrees(crank->GetAngle() + step));
    // Logs the angle read back from the crank, not the one computed here, so the line shows what
    // the control really holds.
    m_frame->LogLine(wxString::Format("Game pad: crank turned to %.1f", crank->GetAngle()));
}

void FaceGamePadHandler::AccelerometerChanged(float x, float y, float z)
{
    // The face has no accelerometer to show; the log does.
    m_frame->LogLine(wxString::Format("Game pad: accelerometer %.2f %.2f %.2f", x, y, z));
}

void FaceGamePadHandler::InputChanged(GamePadInput input, bool pressed)
{
    m_frame->LogLine(wxString::Format("Game pad: %s %s", InputName(input), pressed ? "down" : "up"));
    // Docking is a toggle and acts on the press alone. If the release counted too, letting go
    // would undo what the press did.
    if (input == GamePadInputDockCrank) {
        if (pressed) {
            CrankInput* crank = m_face->GetPanel()->GetCrank();
            crank->SetDocked(!crank->IsDocked());
            m_frame->LogLine(crank->IsDocked() ? "Crank: docked" : "Crank: undocked");
        }
        return;
    }
    // The lookup is skipped for code 0, and a null button is passed over, so an input the face
    // does not have is logged and otherwise ignored.
    const int code = ButtonCodeForInput(input);
    if (DeviceButton* button = code ? m_face->GetPanel()->GetButton(code) : nullptr) {
        // The face's own button event follows and is logged like a click.
        button->SetMouseState(pressed);
    }
}

// ---------------------------------------------------------------------------

VirtualGamePad::VirtualGamePad()
{
    SDL_VirtualJoystickDesc desc;
    // Clears the whole descriptor first, so that the fields not set below, the optional callbacks
    // among them, are zero and not stack garbage.
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.vendor_id = 0x045E;
    desc.product_id = 0x02FD;
    desc.name = kName;
    // Every button up to the D-pad, every axis: SDL builds the mapping from the masks.
    desc.nbuttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
    // Sets one bit for each button. SDL numbers the right D-pad button 14, so there are 15 buttons
    // and the mask is (1 << 15) - 1 = 0x7FFF. The axis mask is made the same way: 6 axes give
    // 0x3F.
    desc.button_mask = (1u << desc.nbuttons) - 1;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.axis_mask = (1u << desc.naxes) - 1;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        wxLogMessage("Game pads: could not attach the virtual controller: %s",
                     wxString::FromUTF8(SDL_GetError()));
        return;
    }
    // A device index can shift when other controllers come or go, while the instance id stays the
    // same. The id is kept so that the destructor can find this device again.
    m_instance = SDL_JoystickGetDeviceInstanceID(index);
    m_joystick = SDL_JoystickOpen(index);
}

VirtualGamePad::~VirtualGamePad()
{
    if (!m_joystick) {
        return;
    }
    SDL_JoystickClose(m_joystick);
    // Detaching takes a device index, so the current one is looked up by instance id. The loop
    // ends at once after the detach, because the device list has just changed.
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == m_instance) {
            SDL_JoystickDetachVirtual(index);
            break;
        }
    }
}

void VirtualGamePad::SetButton(SDL_GameControllerButton button, bool down)
{
    // All buttons up to the D-pad are present, so button n is joystick button n.
    if (m_joystick) {
        SDL_JoystickSetVirtualButton(m_joystick, button, down ? 1 : 0);
    }
}

void VirtualGamePad::SetAxis(SDL_GameControllerAxis axis, int16_t value)
{
    // Does nothing without an open joystick. The axis number can be passed on unchanged because
    // every controller axis is declared in the constructor's mask.
    if (m_joystick) {
        SDL_JoystickSetVirtualAxis(m_joystick, axis, value);
    }
}

// ---------------------------------------------------------------------------

GamePadPage::GamePadPage(GalleryFrame* frame, std::shared_ptr<VirtualGamePad> pad)
    : wxPanel(frame->GetPageParent(), wxID_ANY), m_frame(frame), m_pad(std::move(pad))
{
    // The page shares ownership of the pad with the frame. The frame lets go of its kept objects
    // before the pages are destroyed, so the page's own reference keeps the pad valid for the
    // button and slider handlers.
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_status = new wxStaticText(this, wxID_ANY, "");
    sizer->Add(m_status, 0, wxALL, 8);
    sizer->Add(
        new wxStaticText(this, wxID_ANY,
                         "Press the virtual controller's buttons here (hold the mouse button to hold one);\n"
                         "choose it in Edit > Preferences > Controllers, then watch the Device page."),
        0, wxLEFT | wxRIGHT | wxBOTTOM, 8);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    AddButton(this, buttons, "A", SDL_CONTROLLER_BUTTON_A);
    AddButton(this, buttons, "B", SDL_CONTROLLER_BUTTON_B);
    AddButton(this, buttons, "X", SDL_CONTROLLER_BUTTON_X);
    AddButton(this, buttons, "Y", SDL_CONTROLLER_BUTTON_Y);
    AddButton(this, buttons, "View", SDL_CONTROLLER_BUTTON_BACK);
    AddButton(this, buttons, "Menu", SDL_CONTROLLER_BUTTON_START);
    sizer->Add(buttons, 0, wxLEFT | wxRIGHT, 8);
    auto* dpad = new wxBoxSizer(wxHORIZONTAL);
    AddButton(this, dpad, "D-Pad Up", SDL_CONTROLLER_BUTTON_DPAD_UP);
    AddButton(this, dpad, "D-Pad Down", SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    AddButton(this, dpad, "D-Pad Left", SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    AddButton(this, dpad, "D-Pad Right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    sizer->Add(dpad, 0, wxLEFT | wxRIGHT | wxTOP, 8);

    auto* stick = new wxBoxSizer(wxHORIZONTAL);
    auto* held = new wxCheckBox(this, wxID_ANY, "Right stick pushed, towards");
    auto* angle = new wxSlider(this, wxID_ANY, 90, 0, 359, wxDefaultPosition, wxSize(240, -1),
                               wxSL_HORIZONTAL | wxSL_LABELS);
    stick->Add(held, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    stick->Add(angle, 0, wxALIGN_CENTER_VERTICAL);
    stick->Add(new wxStaticText(this, wxID_ANY, "degrees (clockwise from up)"), 0,
               wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    sizer->Add(stick, 0, wxALL, 8);
    // The check box and the slider both send the full stick position, each reading the other's
    // current value. Moving the slider while the box is clear therefore keeps the stick centred,
    // and ticking the box pushes it to the angle already chosen.
    held->Bind(wxEVT_CHECKBOX,
               [this, angle](wxCommandEvent& event) { SetStick(angle->GetValue(), event.IsChecked()); });
    angle->Bind(wxEVT_SLIDER,
                [this, angle, held](wxCommandEvent&) { SetStick(angle->GetValue(), held->GetValue()); });
    SetSizer(sizer);

    GamePadControlManager* manager = GamePadControlManager::sharedInstance();
    // The manager is a shared object that does not belong to this page, so these bindings must be
    // undone in the destructor with the same arguments.
    manager->Bind(vxEVENT_CONTROLLER_CONNECTED, &GamePadPage::UpdateStatus, this);
    manager->Bind(vxEVENT_CONTROLLER_DISCONNECTED, &GamePadPage::UpdateStatus, this);
    // Fills in the label by hand, since a controller that connected before the bindings were made
    // sends no new event.
    wxCommandEvent first;
    UpdateStatus(first);
}

GamePadPage::~GamePadPage()
{
    // Removes both bindings, so that a controller plugged in or pulled out later does not call
    // into a destroyed page.
    GamePadControlManager* manager = GamePadControlManager::sharedInstance();
    manager->Unbind(vxEVENT_CONTROLLER_CONNECTED, &GamePadPage::UpdateStatus, this);
    manager->Unbind(vxEVENT_CONTROLLER_DISCONNECTED, &GamePadPage::UpdateStatus, this);
}

void GamePadPage::UpdateStatus(wxCommandEvent& event)
{
    // Lets other handlers bound to the manager see the same event.
    event.Skip();
    GamePadControlManager* manager = GamePadControlManager::sharedInstance();
    // Null when no controller is driving the face; the label then says "none".
    const GamePad* current = manager->CurrentGamePad();
    m_status->SetLabel(wxString::Format("Controllers connected: %zu; driving the face: %s",
                                        manager->GamePads().size(),
                                        current ? current->Name() : wxString("none")));
}

void GamePadPage::AddButton(wxWindow* parent, wxSizer* sizer, const wxString& label,
                            SDL_GameControllerButton button)
{
    auto* control = new wxButton(parent, wxID_ANY, label);
    // Down while the mouse button is down, so that holding works (crank buttons repeat).
    control->Bind(wxEVT_LEFT_DOWN, [this, button](wxMouseEvent& event) {
        m_pad->SetButton(button, true);
        // Without Skip the native button would not get the press and would not look or act
        // pressed; the same holds for the release below.
        event.Skip();
    });
    control->Bind(wxEVT_LEFT_UP, [this, button](wxMouseEvent& event) {
        m_pad->SetButton(button, false);
        event.Skip();
    });
    sizer->Add(control, 0, wxRIGHT, 4);
}

// Turns an angle measured clockwise from up into the two right-stick axes. SDL's vertical axis
// grows downwards, hence the minus before the cosine: 0 degrees gives (0, -32767), 90 gives
// (32767, 0) and 180 gives (0, 32767). When not held, both axes go to 0, the centre.
void GamePadPage::SetStick(int degrees, bool held)
{
    const double radians = degrees * M_PI / 180.0;
    const double x = held ? std::sin(radians) : 0.0;
    const double y = held ? -std::cos(radians) : 0.0;
    // Scaling by 32767 and not 32768 keeps both ends inside int16_t, whose largest value is 32767.
    m_pad->SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, static_cast<int16_t>(std::lround(x * 32767.0)));
    m_pad->SetAxis(SDL_CONTROLLER_AXIS_RIGHTY, static_cast<int16_t>(std::lround(y * 32767.0)));
}

// ---------------------------------------------------------------------------

namespace {

// The preferences window lives as long as the gallery's window.
struct GalleryPreferences
{
    std::unique_ptr<wxPreferencesEditor> editor;
};

} // namespace

void AddGamePadSupport(GalleryFrame& frame, FacePage* face)
{
    frame.KeepUntilClose(std::make_shared<FaceGamePadHandler>(&frame, face));

    auto preferences = std::make_shared<GalleryPreferences>();
    preferences->editor = std::make_unique<wxPreferencesEditor>();
    // The editor takes ownership of the page, so it is not deleted here.
    preferences->editor->AddPage(new GamePadPreferencePage);
    frame.KeepUntilClose(preferences);

    auto* edit = new wxMenu;
    edit->Append(wxID_PREFERENCES, _("&Preferences...\tCtrl-,"));
    // Uses the frame's menu bar if it already has one, so that menus added earlier stay; the Edit
    // menu is then put in front of them.
    wxMenuBar* bar = frame.GetMenuBar();
    if (!bar) {
        bar = new wxMenuBar;
        frame.SetMenuBar(bar);
    }
    bar->Insert(0, edit, _("&Edit"));
    frame.Bind(
        wxEVT_MENU,
        [&frame, editor = preferences->editor.get()](wxCommandEvent&) {
            // The lambda holds only a bare pointer to the editor. It stays valid because the frame
            // was given the owning object above and keeps it until the window closes.
            editor->Show(&frame);
            frame.LogLine("Preferences: shown");
        },
        wxID_PREFERENCES);

    if (frame.Options().virtualPad) {
        auto pad = std::make_shared<VirtualGamePad>();
        // The page is added only when there is a controller to drive, so its controls are not
        // shown without one. A failed attach has already been logged by the constructor.
        if (pad->IsAttached()) {
            frame.LogLine(
                wxString::Format("Game pads: virtual controller \"%s\" attached", VirtualGamePad::kName));
            frame.AddPage("Game Pad", new GamePadPage(&frame, pad));
        }
        frame.KeepUntilClose(pad);
    }
}
