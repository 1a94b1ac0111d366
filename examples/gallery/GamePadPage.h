// Game controllers in the gallery: a GamePadHandler that presses the face's
// buttons and turns its crank, Edit > Preferences with the kit's "Controllers"
// page, and (with --virtual-pad) one SDL virtual controller with an Xbox-like
// layout and a "Game Pad" page whose buttons and stick drive it, so that the
// page and the mapping can be tried without hardware.
// SDL itself is started and stopped by GalleryApp.
#pragma once

#include "GalleryFrame.h"

#include "vxgamepadaction.h"

#include <wx/panel.h>

#include <SDL.h>

#include <memory>

class FacePage;
class wxCmdLineParser;
class wxPreferencesEditor;
class wxStaticText;

/// Adds --virtual-pad.
void DescribeGamePadCommandLine(wxCmdLineParser& parser);
void ReadGamePadCommandLine(const wxCmdLineParser& parser, GalleryOptions& options);
/// Starts SDL's game-controller subsystem (false, with a message logged, when it cannot).
bool StartGameControllers();
/// Stops the kit's controller manager, then SDL.
void StopGameControllers();
/// Sets the face's handler, adds the Edit menu and, with --virtual-pad, the
/// virtual controller and its page.
void AddGamePadSupport(GalleryFrame& frame, FacePage* face);

/// Game-pad input shown on the device face and in the log pane.
class FaceGamePadHandler : public VLK::GamePadHandler
{
public:
    FaceGamePadHandler(GalleryFrame* frame, FacePage* face);
    ~FaceGamePadHandler() override;

    void CrankPositionChanged(float position) override;
    void CrankTurned(VLK::GamePadInput direction, float amount) override;
    void AccelerometerChanged(float x, float y, float z) override;
    void InputChanged(VLK::GamePadInput input, bool pressed) override;

    /// The face's button code for a device input, or 0.
    static int ButtonCodeForInput(VLK::GamePadInput input);

private:
    GalleryFrame* m_frame;
    FacePage* m_face;
};

/// An SDL virtual controller: Xbox ids (1118:765), A, B, X, Y, Back, Guide,
/// Start, the shoulders, the stick clicks, the D-pad, both sticks and triggers.
class VirtualGamePad
{
public:
    VirtualGamePad();
    ~VirtualGamePad();
    VirtualGamePad(const VirtualGamePad&) = delete;
    VirtualGamePad& operator=(const VirtualGamePad&) = delete;

    bool IsAttached() const { return m_joystick != nullptr; }
    void SetButton(SDL_GameControllerButton button, bool down);
    void SetAxis(SDL_GameControllerAxis axis, int16_t value);

    static constexpr const char* kName = "Vellamox Virtual Pad";

private:
    SDL_Joystick* m_joystick = nullptr;
    SDL_JoystickID m_instance = -1;
};

/// The "Game Pad" page: which controller drives the face, and the virtual
/// controller's buttons and right stick.
class GamePadPage : public wxPanel
{
public:
    GamePadPage(GalleryFrame* frame, std::shared_ptr<VirtualGamePad> pad);
    ~GamePadPage() override;

private:
    void UpdateStatus(wxCommandEvent& event);
    void AddButton(wxWindow* parent, wxSizer* sizer, const wxString& label, SDL_GameControllerButton button);
    void SetStick(int degrees, bool held);

    GalleryFrame* m_frame;
    std::shared_ptr<VirtualGamePad> m_pad;
    wxStaticText* m_status = nullptr;
};
