#include "vxrenderthread.h"

#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

using namespace VLK;

namespace {

// Time that moves only when the test advances it or the thread sleeps; every
// sleep is recorded.
class ScriptedClock : public RenderClock
{
public:
    struct Log
    {
        std::vector<unsigned long> millisecondSleeps;
        std::vector<unsigned long> microsecondSleeps;
        std::vector<long long> restarts; // clock time of each frame start, µs
    };

    void Restart() override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_start = m_now;
        m_log.restarts.push_back(m_now);
    }
    long long ElapsedMicroseconds() override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_now - m_start;
    }
    void SleepMilliseconds(unsigned long ms) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_log.millisecondSleeps.push_back(ms);
        m_now += 1000 * (long long)ms;
    }
    void SleepMicroseconds(unsigned long us) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_log.microsecondSleeps.push_back(us);
        m_now += (long long)us;
    }

    void Advance(long long us)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_now += us;
    }
    Log Snapshot()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }

private:
    std::mutex m_mutex;
    long long m_now = 0;
    long long m_start = 0;
    Log m_log;
};

struct PacingCase
{
    const char* name;
    float reportedMs;
    long long renderTookUs; // elapsed when the frame is reported done
    std::vector<unsigned long> expectedSleepsMs;
    size_t expectedPolls; // 100 µs each
    long long expectedNextStartUs;
};

class Pacing : public ::testing::TestWithParam<PacingCase>
{
};

// Renders two frames under a scripted clock and looks at what happened between them.
TEST_P(Pacing, PacesTheNextRequestByTheReportedInterval)
{
    const PacingCase& c = GetParam();
    auto owned = std::make_unique<ScriptedClock>();
    ScriptedClock* clock = owned.get();
    int calls = 0;
    ScriptedClock::Log atSecondRequest;
    RenderPacer pacer([&] {
        if (++calls == 1) {
            clock->Advance(c.renderTookUs);
            return c.reportedMs;
        }
        if (calls == 2) {
            atSecondRequest = clock->Snapshot();
        }
        return 1000.0f;
    });
    ASSERT_TRUE(pacer.Start(std::move(owned)));
    ASSERT_TRUE(vlktest::PumpUntil([&] { return calls >= 2; }, 10000)) << "no second request";
    pacer.Stop();

    EXPECT_EQ(atSecondRequest.millisecondSleeps, c.expectedSleepsMs);
    EXPECT_EQ(atSecondRequest.microsecondSleeps, std::vector<unsigned long>(c.expectedPolls, 100));
    ASSERT_EQ(atSecondRequest.restarts.size(), 2u);
    EXPECT_EQ(atSecondRequest.restarts[1] - atSecondRequest.restarts[0], c.expectedNextStartUs);
}

constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, Pacing,
    ::testing::Values(
        // 16.7 - 0.5 - 3 → 13: sleep 9, then poll from 12 ms until the whole ms reach 17.
        PacingCase{"Interval16_7After3ms", 16.7f, 3000, {9}, 50, 17000},
        PacingCase{"Interval0AtOnce", 0.0f, 0, {}, 0, 0},
        // 4 ms left is below the coarse sleep's threshold: polls only.
        PacingCase{"Interval5PollsOnly", 5.0f, 0, {}, 50, 5000},
        PacingCase{"Interval20", 20.0f, 1000, {14}, 50, 20000},
        PacingCase{"FrameTookLongerThanInterval", 16.7f, 17000, {}, 0, 17000},
        PacingCase{"AboveRangeClampedTo1000", 5000.0f, 0, {995}, 50, 1000000},
        PacingCase{"InfinityClampedTo1000", kInf, 0, {995}, 50, 1000000},
        PacingCase{"NegativeClampedTo0", -20.0f, 0, {}, 0, 0},
        PacingCase{"NaNClampedTo0", std::nanf(""), 0, {}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts the requests the thread queues to it, before anything handles them.
class QueueWatch : public wxEvtHandler
{
public:
    void QueueEvent(wxEvent* event) override
    {
        wxEvtHandler::QueueEvent(event);
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_queued;
        m_changed.notify_all();
    }
    bool WaitForQueued(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_queued >= count; });
    }
    int Queued()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_queued;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_queued = 0;
};

TEST(RenderThread, TeardownWakesAThreadWaitingForAFrame)
{
    QueueWatch target;
    int handled = 0;
    target.Bind(vxEVT_RENDER_FRAME, [&](wxThreadEvent& event) {
        EXPECT_EQ(event.GetId(), wxID_ANY);
        ++handled;
    });
    auto thread = std::make_unique<RenderThread>(std::make_unique<RenderTarget>(&target));
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    // The request is queued just before the thread waits; no frame is ever reported.
    ASSERT_TRUE(target.WaitForQueued(1));

    // Returns only once the thread has ended (the test's time-out catches a thread left waiting).
    EXPECT_EQ(thread->Teardown(), wxTHREAD_NO_ERROR);
    EXPECT_FALSE(thread->IsAlive());
    EXPECT_EQ(target.Queued(), 1) << "a request was queued after the teardown";
    target.ProcessPendingEvents();
    EXPECT_EQ(handled, 1);
}

class WatchedPacer : public RenderPacer
{
public:
    using RenderPacer::RenderPacer;
    void QueueEvent(wxEvent* event) override
    {
        RenderPacer::QueueEvent(event);
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_queued;
        m_changed.notify_all();
    }
    bool WaitForQueued(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_queued >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_queued = 0;
};

TEST(RenderPacer, DropsARequestThatArrivesAfterTheThreadStopped)
{
    int renders = 0;
    WatchedPacer pacer([&] {
        ++renders;
        return 0.0f; // the next request goes out at once
    });
    ASSERT_TRUE(pacer.Start(std::make_unique<ScriptedClock>()));
    // The pacer's queue is handled here by hand, never by a running loop, so the
    // second request is certain to be waiting, unhandled, when the thread stops.
    ASSERT_TRUE(pacer.WaitForQueued(1));
    pacer.ProcessPendingEvents();
    ASSERT_EQ(renders, 1);
    // The answer to the first frame makes the thread queue a second request at once.
    ASSERT_TRUE(pacer.WaitForQueued(2));
    pacer.Stop();
    EXPECT_FALSE(pacer.IsRunning());

    pacer.ProcessPendingEvents();
    EXPECT_EQ(renders, 1) << "a request was handled after the thread was gone";
}

} // namespace
