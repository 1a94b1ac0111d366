/*
 * Simulates controllers with SDL's virtual joysticks and records what reaches the handler as lines
 * of text that tests can compare. A layout's bit masks say which buttons and axes a pad has; the
 * constructor builds the device from them, and the setters use the same masks to turn SDL's
 * numbers into the device's own. After attaching, a pad is found by its instance id. The recording
 * side knows nothing of the pads and appends its lines in order of arrival.
 */
#include "VirtualPad.h"

#include <cstdio>
#include <cstdlib>

namespace vlktest {

void InitSDLGameControllers()
{
    // Both the fixture and each pad call this, so a running session must be left as it is.
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
        return;
    }
    // SDL_Quit forgets every hint, so they are given for each session.
    // Only the virtual controllers: the machine's own devices stay out of the tests.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    // Hints have to be in place before SDL_Init, because the subsystems read them while starting.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        std::abort();
    }
}

VirtualPadLayout VirtualPadLayout::Xbox(const std::string& name)
{
    // Vendor and product keep the layout's defaults, which the store keys expected by the tests
    // depend on.
    VirtualPadLayout layout;
    layout.name = name;
    layout.buttons = ButtonMask({SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X,
                                 SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_BACK,
                                 SDL_CONTROLLER_BUTTON_GUIDE, SDL_CONTROLLER_BUTTON_START,
                                 SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK,
                                 SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
                                 SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                                 SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT});
    layout.axes = AxisMask({SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY, SDL_CONTROLLER_AXIS_RIGHTX,
                            SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT,
                            SDL_CONTROLLER_AXIS_TRIGGERRIGHT});
    return layout;
}

// A button's enum value is its bit position: A (0) and START (6) give 0x41.
uint32_t ButtonMask(std::initializer_list<SDL_GameControllerButton> buttons)
{
    uint32_t mask = 0;
    for (SDL_GameControllerButton button : buttons) {
        mask |= 1u << button;
    }
    return mask;
}

uint32_t AxisMask(std::initializer_list<SDL_GameControllerAxis> axes)
{
    uint32_t mask = 0;
    for (SDL_GameControllerAxis axis : axes) {
        mask |= 1u << axis;
    }
    return mask;
}

namespace {

int CountBits(uint32_t mask)
{
    int count = 0;
    // Each round clears the lowest set bit, so the loop runs once per bit: 1011, 1010, 1000, 0
    // counts 3.
    for (; mask; mask &= mask - 1) {
        ++count;
    }
    return count;
}

} // namespace

VirtualPad::VirtualPad(const VirtualPadLayout& layout) : m_layout(layout)
{
    InitSDLGameControllers();
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    // Only present inputs are counted: a pad with A and START has 2 buttons, not 7. Index relies
    // on this packing.
    desc.naxes = static_cast<Uint16>(CountBits(layout.axes));
    desc.nbuttons = static_cast<Uint16>(CountBits(layout.buttons));
    desc.vendor_id = layout.vendor;
    desc.product_id = layout.product;
    desc.button_mask = layout.buttons;
    desc.axis_mask = layout.axes;
    // Points into the pad's own copy of the layout, which outlives the caller's argument.
    desc.name = m_layout.name.c_str();
    m_deviceIndex = SDL_JoystickAttachVirtualEx(&desc);
    if (m_deviceIndex < 0) {
        std::fprintf(stderr, "SDL_JoystickAttachVirtualEx: %s\n", SDL_GetError());
        return;
    }
    // Device indexes shift as joysticks come and go, while the instance id stays the same for the
    // life of the connection.
    m_instance = SDL_JoystickGetDeviceInstanceID(m_deviceIndex);
    // The pad's own handle, through which the tests move its buttons and axes.
    m_joystick = SDL_JoystickOpen(m_deviceIndex);
}

VirtualPad::~VirtualPad()
{
    Detach();
}

// Returns null once the device is detached. Each successful open adds a reference that the caller
// has to close.
SDL_GameController* VirtualPad::OpenController() const
{
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == m_instance) {
            return SDL_GameControllerOpen(index);
        }
    }
    return nullptr;
}

// Counts the present inputs below `bit`. With A and START (0x41), START is bit 6: 0x41 & 0x3F
// leaves one bit, so its index is 1. The input must be in the mask, as an absent one would get
// another input's number.
int VirtualPad::Index(uint32_t mask, int bit) const
{
    // The virtual joystick numbers only the present buttons and axes, in order.
    return CountBits(mask & ((1u << bit) - 1));
}

// This only sets the state; the event follows when SDL next updates its joysticks, so tests pump
// afterwards.
void VirtualPad::SetButton(SDL_GameControllerButton button, bool down)
{
    if (m_joystick) {
        SDL_JoystickSetVirtualButton(m_joystick, Index(m_layout.buttons, button), down ? 1 : 0);
    }
}

void VirtualPad::SetAxis(SDL_GameControllerAxis axis, int16_t value)
{
    if (m_joystick) {
        SDL_JoystickSetVirtualAxis(m_joystick, Index(m_layout.axes, axis), value);
    }
}

void VirtualPad::Detach()
{
    if (!m_joystick) {
        return;
    }
    SDL_JoystickClose(m_joystick);
    // Makes a second call, such as the destructor's after a test has unplugged the pad, do
    // nothing.
    m_joystick = nullptr;
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == m_instance) {
            // Detaching renumbers the devices, so the search must stop here.
            SDL_JoystickDetachVirtual(index);
            break;
        }
    }
}

void RecordingHandler::CrankPositionChanged(float position)
{
    char line[64];
    std::snprintf(line, sizeof line, "crank %.4f", position);
    calls.emplace_back(line);
    // The text is rounded to four decimals; the exact value is kept here.
    crankPositions.push_back(position);
}

void RecordingHandler::CrankTurned(VLK::GamePadInput direction, float amount)
{
    char line[64];
    // Two decimals are kept, so tests compare rounded amounts such as "turn 16 0.03".
    std::snprintf(line, sizeof line, "turn %d %.2f", static_cast<int>(direction), amount);
    calls.emplace_back(line);
}

void RecordingHandler::AccelerometerChanged(float x, float y, float z)
{
    char line[64];
    std::snprintf(line, sizeof line, "accel %.2f %.2f %.2f", x, y, z);
    calls.emplace_back(line);
}

void RecordingHandler::InputChanged(VLK::GamePadInput input, bool pressed)
{
    calls.push_back("input " + std::to_string(static_cast<int>(input)) + (pressed ? " down" : " up"));
}

} // namespace vlktest
