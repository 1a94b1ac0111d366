// One run, in the real GTK main loop:
//  1. 10 s with the poll stopped (the loop's own idle cost),
//  2. 10 s with a bare 5 ms wxTimer and no poll (the cost of waking up alone),
//  3. 10 s polling with no controller (the slow poll),
//  4. 50 plug-ins of a virtual controller, each after a random 0-150 ms pause
//     with none attached, timed from SDL_JoystickAttachVirtualEx to the
//     manager's connect event reaching a listener,
//  5. 10 s polling with two virtual controllers attached and idle,
//  6. 1000 presses of a virtual button, each after a random 1-10 ms pause,
//     timed from SDL_JoystickSetVirtualButton to the handler's InputChanged.
// CPU is the process's user + system time (getrusage) over each span.
//
// With --bare-timer the program only runs a bare 5 ms wxTimer until it is
// stopped, so that a script can measure it beside another process.
#include "vxgamepadcontrolmanager.h"

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <SDL.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

using namespace VLK;
using Clock = std::chrono::steady_clock;

namespace {

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

/// Attaches an Xbox-like virtual controller; its device index, or -1.
int AttachVirtualPad(const char* name)
{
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
    desc.name = name;
    return SDL_JoystickAttachVirtualEx(&desc);
}

void DetachVirtualPad(SDL_JoystickID instance)
{
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == instance) {
            SDL_JoystickDetachVirtual(index);
            return;
        }
    }
}

// BENCH_SPAN_MS shortens the spans (for a quick check of the program itself).
int SpanMs()
{
    const char* value = std::getenv("BENCH_SPAN_MS");
    return value ? std::atoi(value) : 10000;
}
constexpr int kPresses = 1000;
constexpr int kPlugIns = 50;

void PrintDelays(const char* what, std::vector<double> delays)
{
    std::sort(delays.begin(), delays.end());
    auto at = [&delays](double q) { return delays[static_cast<size_t>(q * (delays.size() - 1))]; };
    std::printf("%s, %zu times: min %.3f ms, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", what, delays.size(),
                delays.front(), at(0.5), at(0.99), delays.back());
    std::fflush(stdout);
}

class BenchApp : public wxApp, public GamePadHandler
{
public:
    void OnInitCmdLine(wxCmdLineParser& parser) override
    {
        wxApp::OnInitCmdLine(parser);
        parser.AddSwitch("", "bare-timer", "only run a bare 5 ms wxTimer until stopped");
    }
    bool OnCmdLineParsed(wxCmdLineParser& parser) override
    {
        m_bareOnly = parser.Found("bare-timer");
        return wxApp::OnCmdLineParsed(parser);
    }

    bool OnInit() override
    {
        if (!wxApp::OnInit()) {
            return false;
        }
        // Records to standard error: the GUI's default target would stop the
        // loop with a message box (the manager logs a missing mappings file).
        delete wxLog::SetActiveTarget(new wxLogStderr);
        if (m_bareOnly) {
            StartBareTimer();
            return true;
        }
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
            std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
            return false;
        }
        m_sdl = true;
        m_manager = GamePadControlManager::sharedInstance();
        m_manager->Bind(vxEVENT_CONTROLLER_CONNECTED, &BenchApp::OnConnected, this);
        m_manager->Bind(vxEVENT_CONTROLLER_DISCONNECTED, &BenchApp::OnDisconnected, this);
        // Made here, not with the application object: a timer takes the
        // application's (GUI) traits when it is created.
        m_timer = std::make_unique<wxTimer>();
        m_timer->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Next(); });
        m_manager->SetHandler(this);
        m_manager->Pause(true);
        StartSpan("poll stopped");
        return true;
    }

    int OnExit() override
    {
        m_timer.reset();
        m_bare.reset();
        if (m_sdl) {
            m_manager->Shutdown();
            for (SDL_Joystick* pad : m_pads) {
                SDL_JoystickClose(pad);
            }
            SDL_Quit();
        }
        return wxApp::OnExit();
    }

    void CrankPositionChanged(float) override {}
    void CrankTurned(GamePadInput, float) override {}
    void AccelerometerChanged(float, float, float) override {}
    void InputChanged(GamePadInput, bool pressed) override
    {
        if (pressed) {
            m_delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - m_pressedAt).count());
            SDL_JoystickSetVirtualButton(m_pressed, SDL_CONTROLLER_BUTTON_A, 0);
        } else if (m_delays.size() < kPresses) {
            m_timer->StartOnce(m_pause(m_random));
        } else {
            PrintDelays("press to handler", m_delays);
            ExitMainLoop();
        }
    }

private:
    void StartBareTimer()
    {
        // The floor: a bare 5 ms wxTimer whose handler does nothing.
        m_bare = std::make_unique<wxTimer>();
        m_bare->Bind(wxEVT_TIMER, [](wxTimerEvent&) {});
        m_bare->Start(GamePadControlManager::kPollIntervalMs);
    }

    void StartSpan(const char* what)
    {
        m_span = what;
        m_cpuAt = CpuSeconds();
        m_wallAt = Clock::now();
        m_timer->StartOnce(SpanMs());
    }

    void EndSpan()
    {
        const double cpu = CpuSeconds() - m_cpuAt;
        const double wall = std::chrono::duration<double>(Clock::now() - m_wallAt).count();
        std::printf("%-36s CPU %.3f s over %.2f s = %.2f %% of a core\n", m_span, cpu, wall,
                    100.0 * cpu / wall);
        std::fflush(stdout);
    }

    void Next()
    {
        switch (m_phase++) {
        case 0:
            EndSpan();
            StartBareTimer();
            StartSpan("bare 5 ms wxTimer");
            break;
        case 1:
            EndSpan();
            m_bare.reset();
            m_manager->Pause(false);
            std::printf("poll period with no controller: %d ms\n", m_manager->PollIntervalMs());
            StartSpan("polling, no controller");
            break;
        case 2:
            EndSpan();
            m_plugging = true;
            m_timer->StartOnce(m_plugPause(m_random));
            break;
        case 3:
            // Each plug-in is timed by OnConnected; the next follows its removal.
            --m_phase;
            PlugIn();
            break;
        case 4:
            m_plugging = false;
            PrintDelays("plug-in to connect event", m_plugDelays);
            for (const char* name : {"Bench Pad 1", "Bench Pad 2"}) {
                const int index = AttachVirtualPad(name);
                m_pads.push_back(index >= 0 ? SDL_JoystickOpen(index) : nullptr);
            }
            break;
        case 5:
            std::printf("controllers listed: %zu; poll period %d ms\n", m_manager->GamePads().size(),
                        m_manager->PollIntervalMs());
            if (!m_manager->GamePads().empty()) {
                GamePad* pad = m_manager->GamePads().front().get();
                m_manager->SetCurrentGamePad(pad, false);
                // The bench presses the current pad's virtual joystick.
                const SDL_JoystickID current =
                    SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad->Controller()));
                for (SDL_Joystick* joystick : m_pads) {
                    if (joystick && SDL_JoystickInstanceID(joystick) == current) {
                        m_pressed = joystick;
                    }
                }
            }
            StartSpan("polling, two virtual controllers");
            break;
        case 6:
            EndSpan();
            Press();
            break;
        default:
            Press();
            break;
        }
    }

    void PlugIn()
    {
        m_plugInAt = Clock::now();
        const int index = AttachVirtualPad("Plugged Pad");
        if (index < 0) {
            std::printf("could not attach a virtual controller: %s\n", SDL_GetError());
            ExitMainLoop();
            return;
        }
        m_plugged = SDL_JoystickGetDeviceInstanceID(index);
    }

    void OnConnected(wxCommandEvent& event)
    {
        event.Skip();
        if (m_plugging && m_plugged >= 0) {
            m_plugDelays.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - m_plugInAt).count());
            DetachVirtualPad(m_plugged);
            m_plugged = -1;
        } else if (m_pads.size() == 2 && m_manager->GamePads().size() == 2 && m_phase == 5) {
            // Both listed: the idle span with two controllers starts.
            m_timer->StartOnce(1);
        }
    }

    void OnDisconnected(wxCommandEvent& event)
    {
        event.Skip();
        if (!m_plugging || !m_manager->GamePads().empty()) {
            return;
        }
        if (m_plugDelays.size() < kPlugIns) {
            m_timer->StartOnce(m_plugPause(m_random));
        } else {
            ++m_phase;
            m_timer->StartOnce(1);
        }
    }

    void Press()
    {
        if (!m_pressed) {
            std::printf("no virtual joystick of the current pad\n");
            ExitMainLoop();
            return;
        }
        // Button A of the Xbox defaults acts as the device's B: one handler call per press.
        m_pressedAt = Clock::now();
        SDL_JoystickSetVirtualButton(m_pressed, SDL_CONTROLLER_BUTTON_A, 1);
    }

    bool m_bareOnly = false;
    bool m_sdl = false;
    GamePadControlManager* m_manager = nullptr;
    std::unique_ptr<wxTimer> m_timer;
    std::unique_ptr<wxTimer> m_bare;
    int m_phase = 0;
    const char* m_span = "";
    double m_cpuAt = 0;
    Clock::time_point m_wallAt;
    Clock::time_point m_pressedAt;
    bool m_plugging = false;
    Clock::time_point m_plugInAt;
    SDL_JoystickID m_plugged = -1;
    std::vector<double> m_plugDelays;
    std::vector<SDL_Joystick*> m_pads;
    SDL_Joystick* m_pressed = nullptr;
    std::vector<double> m_delays;
    std::mt19937 m_random{12345};
    std::uniform_int_distribution<int> m_pause{1, 10};
    std::uniform_int_distribution<int> m_plugPause{1, 150};
};

} // namespace

wxIMPLEMENT_APP(BenchApp);
