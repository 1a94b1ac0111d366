// SDL's own virtual controllers for the game-pad tests: a controller with
// chosen USB ids, buttons and axes, attached while the object lives.
#pragma once

#include "vxgamepadaction.h"

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vlktest {

/// Starts SDL's game-controller subsystem unless it runs (again after an SDL_Quit).
void InitSDLGameControllers();

struct VirtualPadLayout
{
    uint16_t vendor = 0x045E;
    uint16_t product = 0x02FD;
    std::string name = "Test Pad";
    /// Bit n: SDL button n is present.
    uint32_t buttons = 0;
    /// Bit n: SDL axis n is present.
    uint32_t axes = 0;

    /// An Xbox-like layout: A, B, X, Y, Back, Guide, Start, the stick clicks,
    /// both shoulders, the D-pad, both sticks and both triggers.
    static VirtualPadLayout Xbox(const std::string& name = "Test Pad");
};

uint32_t ButtonMask(std::initializer_list<SDL_GameControllerButton> buttons);
uint32_t AxisMask(std::initializer_list<SDL_GameControllerAxis> axes);

class VirtualPad
{
public:
    explicit VirtualPad(const VirtualPadLayout& layout);
    ~VirtualPad();
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    bool IsAttached() const { return m_joystick != nullptr; }
    /// The SDL device index at attachment.
    int DeviceIndex() const { return m_deviceIndex; }
    /// A new game-controller handle of this pad (the caller owns it).
    SDL_GameController* OpenController() const;
    /// Sets an SDL button of the layout; SDL reports it on its next update.
    void SetButton(SDL_GameControllerButton button, bool down);
    void SetAxis(SDL_GameControllerAxis axis, int16_t value);
    /// Detaches the pad (SDL reports the removal).
    void Detach();

private:
    int Index(uint32_t mask, int bit) const;

    VirtualPadLayout m_layout;
    int m_deviceIndex = -1;
    SDL_JoystickID m_instance = -1;
    SDL_Joystick* m_joystick = nullptr;
};

/// Records what actions send, one line per call ("input 9 down", "turn 16 0.03",
/// "crank 0.2500", "accel 0.60 0.00 0.80").
class RecordingHandler : public VLK::GamePadHandler
{
public:
    void CrankPositionChanged(float position) override;
    void CrankTurned(VLK::GamePadInput direction, float amount) override;
    void AccelerometerChanged(float x, float y, float z) override;
    void InputChanged(VLK::GamePadInput input, bool pressed) override;

    std::vector<std::string> calls;
    std::vector<float> crankPositions;
};

} // namespace vlktest
