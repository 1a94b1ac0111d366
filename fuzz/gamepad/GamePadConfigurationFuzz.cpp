// Stored game-pad configuration text, as the parser meets it in the settings
// file: any bytes. The parse must not crash, and what it produces must write
// out and read back to the same text.
#include "vxgamepad.h"
#include "vxgamepadconfiguration.h"

#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<VLK::GamePad> g_pad;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static wxInitializer initializer;
    // Unassigned input numbers are logged; here that is only noise.
    wxLog::EnableLogging(false);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        std::abort();
    }
    // An Xbox-like virtual controller: the configuration takes its ids from a pad.
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.vendor_id = 0x045E;
    desc.product_id = 0x02FD;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
    desc.button_mask = (1u << desc.nbuttons) - 1;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.axis_mask = (1u << desc.naxes) - 1;
    desc.name = "Fuzz Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    SDL_GameController* controller = index >= 0 ? SDL_GameControllerOpen(index) : nullptr;
    if (!controller) {
        std::fprintf(stderr, "virtual controller: %s\n", SDL_GetError());
        std::abort();
    }
    g_pad = VLK::GamePad::Create(controller, "Fuzz Pad");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    wxString text = wxString::FromUTF8(bytes, size);
    if (text.empty() && size > 0) {
        text = wxString(bytes, wxConvISO8859_1, size);
    }
    VLK::GamePadConfiguration configuration(*g_pad, text);
    const wxString written = configuration.Serialize();
    const wxString again = VLK::GamePadConfiguration(*g_pad, written).Serialize();
    if (again != written) {
        std::fprintf(stderr, "round trip changed the text:\n%s\n%s\n",
                     static_cast<const char*>(written.utf8_str()),
                     static_cast<const char*>(again.utf8_str()));
        std::abort();
    }
    return 0;
}
