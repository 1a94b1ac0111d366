// One run, in the real GTK main loop:
//  1. 10 s with the poll stopped (the loop's own idle cost),
//  2. 10 s with a bare 5 ms wxTimer and no poll (the cost of waking up alone),
//  3. 10 s polling with no controller,
//  4. 10 s polling with two virtual controllers attached and idle,
//  5. 1000 presses of a virtual button, each after a random 1-10 ms pause,
//     timed from SDL_JoystickSetVirtualButton to the handler's InputChanged.
// CPU is the process's user + system time (getrusage) over each span.
#include "vxgamepadcontrolmanager.h"

#include <wx/app.h>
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

SDL_Joystick* AttachVirtualPad(const char* name)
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
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    return index >= 0 ? SDL_JoystickOpen(index) : nullptr;
}

// BENCH_SPAN_MS shortens the spans (for a quick check of the program itself).
int SpanMs()
{
    const char* value = std::getenv("BENCH_SPAN_MS");
    return value ? std::atoi(value) : 10000;
}
constexpr int kPresses = 1000;

class BenchApp : public wxApp, public GamePadHandler
{
public:
    bool OnInit() override
    {
        // Records to standard error: the GUI's default target would stop the
        // loop with a message box (the manager logs a missing mappings file).
        delete wxLog::SetActiveTarget(new wxLogStderr);
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
            std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
            return false;
        }
        m_manager = GamePadControlManager::sharedInstance();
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
        m_manager->Shutdown();
        for (SDL_Joystick* pad : m_pads) {
            SDL_JoystickClose(pad);
        }
        SDL_Quit();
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
            Report();
            ExitMainLoop();
        }
    }

private:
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
        std::printf("%-32s CPU %.3f s over %.2f s = %.2f %% of a core\n", m_span, cpu, wall,
                    100.0 * cpu / wall);
        std::fflush(stdout);
    }

    void Next()
    {
        switch (m_phase++) {
        case 0:
            // The floor: a bare 5 ms wxTimer whose handler does nothing.
            EndSpan();
            m_bare = std::make_unique<wxTimer>();
            m_bare->Bind(wxEVT_TIMER, [](wxTimerEvent&) {});
            m_bare->Start(GamePadControlManager::kPollIntervalMs);
            StartSpan("bare 5 ms wxTimer");
            break;
        case 1:
            EndSpan();
            m_bare.reset();
            m_manager->Pause(false);
            StartSpan("polling, no controller");
            break;
        case 2:
            EndSpan();
            m_pads.push_back(AttachVirtualPad("Bench Pad 1"));
            m_pads.push_back(AttachVirtualPad("Bench Pad 2"));
            // Let the manager open both before the span starts.
            m_timer->StartOnce(200);
            break;
        case 3:
            std::printf("controllers listed: %zu\n", m_manager->GamePads().size());
            if (!m_manager->GamePads().empty()) {
                GamePad* pad = m_manager->GamePads().front().get();
                m_manager->SetCurrentGamePad(pad, false);
                // The bench presses the current pad's virtual joystick.
                const SDL_JoystickID current =
                    SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad->Controller()));
                for (SDL_Joystick* joystick : m_pads) {
                    if (SDL_JoystickInstanceID(joystick) == current) {
                        m_pressed = joystick;
                    }
                }
            }
            StartSpan("polling, two virtual controllers");
            break;
        case 4:
            EndSpan();
            Press();
            break;
        default:
            Press();
            break;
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

    void Report()
    {
        std::sort(m_delays.begin(), m_delays.end());
        auto at = [this](double q) { return m_delays[static_cast<size_t>(q * (m_delays.size() - 1))]; };
        std::printf("press to handler, %zu presses: min %.3f ms, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                    m_delays.size(), m_delays.front(), at(0.5), at(0.99), m_delays.back());
    }

    GamePadControlManager* m_manager = nullptr;
    std::unique_ptr<wxTimer> m_timer;
    std::unique_ptr<wxTimer> m_bare;
    int m_phase = 0;
    const char* m_span = "";
    double m_cpuAt = 0;
    Clock::time_point m_wallAt;
    Clock::time_point m_pressedAt;
    std::vector<SDL_Joystick*> m_pads;
    SDL_Joystick* m_pressed = nullptr;
    std::vector<double> m_delays;
    std::mt19937 m_random{12345};
    std::uniform_int_distribution<int> m_pause{1, 10};
};

} // namespace

wxIMPLEMENT_APP(BenchApp);
