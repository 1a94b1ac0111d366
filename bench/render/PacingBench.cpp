// Start-time error of paced frames and the render thread's own CPU share:
// the product's pacing (RenderPacer, RenderThread, StopWatchRenderClock) with
// a GUI side that answers at once with a fixed interval.
#include "vxrenderthread.h"

#include <wx/evtloop.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace VLK;

namespace {

// When each frame started and the render thread's CPU time then. Written by
// the render thread only; read after it has ended.
struct FrameStarts
{
    std::vector<std::chrono::steady_clock::time_point> starts;
    std::vector<double> cpu;
    long long polls = 0;
    long long coarseSleeps = 0;
};

// The product's clock, noting each frame start. The thread owns (and deletes) it.
class TimedClock : public StopWatchRenderClock
{
public:
    explicit TimedClock(FrameStarts& record) : m_record(record) {}
    void Restart() override
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        m_record.cpu.push_back(double(now.tv_sec) + double(now.tv_nsec) / 1e9);
        m_record.starts.push_back(std::chrono::steady_clock::now());
        StopWatchRenderClock::Restart();
    }

    void SleepMilliseconds(unsigned long ms) override
    {
        ++m_record.coarseSleeps;
        StopWatchRenderClock::SleepMilliseconds(ms);
    }
    void SleepMicroseconds(unsigned long us) override
    {
        ++m_record.polls;
        StopWatchRenderClock::SleepMicroseconds(us);
    }

private:
    FrameStarts& m_record;
};

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 1000;
    const float intervalMs = argc > 2 ? float(std::atof(argv[2])) : 20.0f;
    wxInitializer initializer;
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);

    FrameStarts record;
    record.starts.reserve(size_t(frames) + 8);
    record.cpu.reserve(size_t(frames) + 8);
    FrameStarts* clock = &record;
    int rendered = 0;
    RenderPacer pacer([&] {
        if (++rendered > frames) {
            loop.ScheduleExit();
        }
        return intervalMs;
    });
    pacer.Start(std::make_unique<TimedClock>(record));
    loop.Run();
    pacer.Stop();

    std::vector<double> errorsMs;
    for (size_t i = 1; i < clock->starts.size() && errorsMs.size() < size_t(frames); ++i) {
        const std::chrono::duration<double, std::milli> gap = clock->starts[i] - clock->starts[i - 1];
        errorsMs.push_back(gap.count() - intervalMs);
    }
    const size_t last = errorsMs.size();
    const std::chrono::duration<double> wall = clock->starts[last] - clock->starts[0];
    const double cpu = clock->cpu[last] - clock->cpu[0];
    std::vector<double> absolute(errorsMs.size());
    std::transform(errorsMs.begin(), errorsMs.end(), absolute.begin(), [](double e) { return std::abs(e); });

    std::printf("%zu frames at %.1f ms over %.2f s\n", errorsMs.size(), double(intervalMs), wall.count());
    std::printf("start-time error |late or early|: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                Percentile(absolute, 0.5), Percentile(absolute, 0.99),
                *std::max_element(absolute.begin(), absolute.end()));
    std::printf("signed error: min %.3f ms, p50 %.3f ms\n",
                *std::min_element(errorsMs.begin(), errorsMs.end()), Percentile(errorsMs, 0.5));
    std::printf("per frame: %.2f coarse sleeps, %.1f polls (whole run, %lld polls)\n",
                double(clock->coarseSleeps) / double(clock->starts.size()),
                double(clock->polls) / double(clock->starts.size()), clock->polls);
    std::printf("render thread CPU: %.3f s of %.2f s = %.2f %% of a core\n", cpu, wall.count(),
                100.0 * cpu / wall.count());
    return 0;
}
