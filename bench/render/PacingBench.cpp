// Start-time error of paced frames and the render thread's own CPU share: the
// product's pacing (RenderPacer, RenderThread, MonotonicRenderClock: one wake-up
// a frame, at a deadline the GUI's answer sets) beside the rule it replaced
// (a wait for the answer, a coarse sleep to 4 ms before the deadline, then
// 100 µs polls; this program's own copy), both with a GUI side that answers
// at once with a fixed interval, taking turns in one run.
#include "vxrenderthread.h"

#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/stopwatch.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

using namespace VLK;

namespace {

// When each frame started and the render thread's CPU time then. Written by
// the render thread only; read after it has ended.
struct FrameStarts
{
    std::vector<std::chrono::steady_clock::time_point> starts;
    std::vector<double> cpu;
};

// Notes each frame start, then lets `inner` keep the time. The thread owns (and deletes) it.
class TimedClock : public RenderClock
{
public:
    TimedClock(FrameStarts& record, std::unique_ptr<RenderClock> inner)
        : m_record(record), m_inner(std::move(inner))
    {
    }
    void Restart() override
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        m_record.cpu.push_back(double(now.tv_sec) + double(now.tv_nsec) / 1e9);
        m_record.starts.push_back(std::chrono::steady_clock::now());
        m_inner->Restart();
    }
    void SetDeadline(long long us) override { m_inner->SetDeadline(us); }
    void SleepUntilDeadline() override { m_inner->SleepUntilDeadline(); }
    void Interrupt() override { m_inner->Interrupt(); }

private:
    FrameStarts& m_record;
    std::unique_ptr<RenderClock> m_inner;
};

// The previous pacing rule, kept here only to be measured: the render thread
// waits on a semaphore for the GUI's answer, then, from the interval left,
// sleeps coarsely to 4 ms before the deadline and polls every 100 µs until the
// stop watch's whole milliseconds reach the interval.
class PollingTailClock : public RenderClock
{
public:
    void Restart() override { m_stopWatch.Start(); }
    void SetDeadline(long long us) override
    {
        m_interval = float(us) / 1000.0f;
        m_answered.Post();
    }
    void SleepUntilDeadline() override
    {
        m_answered.Wait();
        const auto elapsedMs = [this] { return m_stopWatch.TimeInMicro().GetValue() / 1000; };
        const long remaining = long(m_interval - 0.5f - float(elapsedMs()));
        if (remaining >= 5) {
            wxMilliSleep(static_cast<unsigned long>(remaining - 4));
        }
        if (remaining > 0) {
            while (m_interval - float(elapsedMs()) > 0.5f) {
                wxMicroSleep(100);
            }
        }
    }
    void Interrupt() override { m_answered.Post(); }

private:
    wxStopWatch m_stopWatch;
    wxSemaphore m_answered;
    float m_interval = 0.0f; // written before the post, read after the wait
};

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

std::string LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void Measure(const char* name, std::unique_ptr<RenderClock> rule, int frames, float intervalMs)
{
    const std::string loadBefore = LoadAverage();
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    FrameStarts record;
    record.starts.reserve(size_t(frames) + 8);
    record.cpu.reserve(size_t(frames) + 8);
    int rendered = 0;
    RenderPacer pacer([&] {
        if (++rendered > frames) {
            loop.ScheduleExit();
        }
        return intervalMs;
    });
    pacer.Start(std::make_unique<TimedClock>(record, std::move(rule)));
    loop.Run();
    pacer.Stop();

    std::vector<double> errorsMs;
    for (size_t i = 1; i < record.starts.size() && errorsMs.size() < size_t(frames); ++i) {
        const std::chrono::duration<double, std::milli> gap = record.starts[i] - record.starts[i - 1];
        errorsMs.push_back(gap.count() - intervalMs);
    }
    const size_t last = errorsMs.size();
    const std::chrono::duration<double> wall = record.starts[last] - record.starts[0];
    const double cpu = record.cpu[last] - record.cpu[0];
    std::vector<double> absolute(errorsMs.size());
    std::transform(errorsMs.begin(), errorsMs.end(), absolute.begin(), [](double e) { return std::abs(e); });

    std::printf("%s: %zu frames at %.1f ms over %.2f s (load average %s before, %s after)\n", name,
                errorsMs.size(), double(intervalMs), wall.count(), loadBefore.c_str(), LoadAverage().c_str());
    std::printf("  start-time error |late or early|: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                Percentile(absolute, 0.5), Percentile(absolute, 0.99),
                *std::max_element(absolute.begin(), absolute.end()));
    std::printf("  signed error: min %.3f ms, p50 %.3f ms\n",
                *std::min_element(errorsMs.begin(), errorsMs.end()), Percentile(errorsMs, 0.5));
    std::printf("  render thread CPU: %.3f s of %.2f s = %.2f %% of a core\n", cpu, wall.count(),
                100.0 * cpu / wall.count());
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 1000;
    const float intervalMs = argc > 2 ? float(std::atof(argv[2])) : 20.0f;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 2;
    wxInitializer initializer;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d\n", round);
        Measure("absolute deadline (MonotonicRenderClock)", std::make_unique<MonotonicRenderClock>(), frames,
                intervalMs);
        Measure("polling tail (previous rule)", std::make_unique<PollingTailClock>(), frames, intervalMs);
    }
    return 0;
}
