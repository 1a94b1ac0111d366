// CPU used by a connected but silent device link: a Vellamox plugged into a
// umockdev testbed, the connection's event loop running with its poll timer,
// the reader thread waiting for bytes that never come.
//
// Usage: umockdev-wrapper bench_link_idle_cpu [seconds, default 10]
#include "Serial.h"
#include "Testbed.h"
#include "deviceconnection.h"
#include "readthread.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>

namespace {

double CpuSeconds(clockid_t clock)
{
    timespec t = {};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs the event loop (timers, thread events) for `seconds`.
void RunLoop(double seconds)
{
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    wxTimer stop;
    stop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
    stop.StartOnce(static_cast<int>(seconds * 1000));
    loop.Run();
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;

    // The arguments are this program's, not wx's.
    int wxArgc = 1;
    wxApp::SetInstance(new wxAppConsole);
    if (!wxEntryStart(wxArgc, argv)) {
        return 1;
    }
    wxTheApp->CallOnInit();
    if (!vlktestbed::Testbed::InMockEnvironment()) {
        std::fprintf(stderr, "run under umockdev-wrapper\n");
        return 1;
    }

    int status = 0;
    {
        vlktestbed::Testbed bed;
        bed.AddSerialVellamox();
        DeviceConnection connection(nullptr);
        connection.RefreshDeviceConnections();
        const SerialReadThread* reader = connection.GetReaderThread();
        if (!connection.ConnectionIsOpen() || !reader) {
            std::fprintf(stderr, "the device did not connect\n");
            return 1;
        }
        clockid_t readerClock;
        if (pthread_getcpuclockid(static_cast<pthread_t>(reader->GetId()), &readerClock) != 0) {
            std::fprintf(stderr, "no CPU clock for the reader thread\n");
            return 1;
        }

        RunLoop(1.0); // let the greeting and the first polls settle

        const double processBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double mainBefore = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double readerBefore = CpuSeconds(readerClock);
        RunLoop(seconds);
        const double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
        const double mainThread = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainBefore;
        const double readerThread = CpuSeconds(readerClock) - readerBefore;

        std::printf("idle connected link over %.1f s (polls every %d ms):\n", seconds,
                    DeviceConnection::kPollIntervalMs);
        std::printf("  reader thread: %8.3f ms CPU = %6.3f %% of a core\n", readerThread * 1e3,
                    100.0 * readerThread / seconds);
        std::printf("  main thread:   %8.3f ms CPU = %6.3f %% of a core (poll timer, discovery)\n",
                    mainThread * 1e3, 100.0 * mainThread / seconds);
        std::printf("  whole process: %8.3f ms CPU = %6.3f %% of a core (includes umockdev's worker)\n",
                    process * 1e3, 100.0 * process / seconds);
        status = connection.ConnectionIsOpen() ? 0 : 1;
    }

    wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
}
