#include "vxrenderthread.h"

#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <vector>

using namespace VLK;

namespace {

// Time that moves only when the test advances it or the thread sleeps; every
// deadline and sleep is recorded. A sleep waits (in real time) for its
// deadline to be set; a blocking clock holds each sleep until Interrupt().
// Either gives up after a bound that fails the test.
class ScriptedClock : public RenderClock
{
public:
    struct Log
    {
        std::vector<long long> deadlines; // each deadline set, µs after its frame's start
        std::vector<long long> restarts;  // clock time of each frame start, µs
        int sleeps = 0;
        int interruptedSleeps = 0;
    };

    explicit ScriptedClock(bool blocking = false) : m_blocking(blocking) {}

    void Restart() override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_start = m_now;
        m_deadline = -1;
        m_log.restarts.push_back(m_now);
    }
    void SetDeadline(long long us) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_deadline = us;
        m_log.deadlines.push_back(us);
        m_changed.notify_all();
    }
    void SleepUntilDeadline() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_log.sleeps;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(5),
                           [&] { return m_interrupted || (!m_blocking && m_deadline >= 0); });
        if (m_interrupted) {
            ++m_log.interruptedSleeps;
        } else if (m_deadline >= 0) {
            m_now = std::max(m_now, m_start + m_deadline);
        }
    }
    void Interrupt() override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_interrupted = true;
        m_changed.notify_all();
    }

    void Advance(long long us)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_now += us;
    }
    long long Now()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    Log Snapshot()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    bool WaitForSleeps(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_log.sleeps >= count; });
    }

private:
    const bool m_blocking;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    long long m_now = 0;
    long long m_start = 0;
    long long m_deadline = -1; // none set for this frame
    bool m_interrupted = false;
    Log m_log;
};

struct PacingCase
{
    const char* name;
    float reportedMs;
    long long renderTookUs; // elapsed when the frame is reported done
    long long expectedDeadlineUs;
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

    // One deadline, counted from the frame's start whatever the render took.
    EXPECT_EQ(atSecondRequest.deadlines, std::vector<long long>{c.expectedDeadlineUs});
    ASSERT_EQ(atSecondRequest.restarts.size(), 2u);
    EXPECT_EQ(atSecondRequest.restarts[1] - atSecondRequest.restarts[0], c.expectedNextStartUs);
}

constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, Pacing,
    ::testing::Values(PacingCase{"Interval16_7After3ms", 16.7f, 3000, 16700, 16700},
                      PacingCase{"Interval0AtOnce", 0.0f, 0, 0, 0},
                      PacingCase{"Interval20After1ms", 20.0f, 1000, 20000, 20000},
                      PacingCase{"FrameTookLongerThanInterval", 16.7f, 17000, 16700, 17000},
                      PacingCase{"AboveRangeClampedTo1000", 5000.0f, 0, 1000000, 1000000},
                      PacingCase{"InfinityClampedTo1000", kInf, 0, 1000000, 1000000},
                      PacingCase{"NegativeClampedTo0", -20.0f, 0, 0, 0},
                      PacingCase{"NaNClampedTo0", std::nanf(""), 0, 0, 0}),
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

// The first frame asked for 1000 ms; the teardown comes while the thread
// waits for the second one: it ends without sleeping out that interval again.
TEST(RenderThread, TeardownDuringTheWaitDoesNotSleepOutTheInterval)
{
    QueueWatch target;
    auto owned = std::make_unique<ScriptedClock>();
    ScriptedClock* clock = owned.get();
    auto thread = std::make_unique<RenderThread>(std::make_unique<RenderTarget>(&target), std::move(owned));
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(target.WaitForQueued(1));
    thread->RenderedFrame(1000.0f);
    ASSERT_TRUE(target.WaitForQueued(2));
    ASSERT_TRUE(clock->WaitForSleeps(2));

    EXPECT_EQ(thread->Teardown(), wxTHREAD_NO_ERROR);
    EXPECT_EQ(clock->Now(), 1000000) << "the thread slept again after the teardown woke it";
    EXPECT_EQ(clock->Snapshot().interruptedSleeps, 1);
    EXPECT_EQ(target.Queued(), 2);
}

// The teardown comes while the thread sleeps out a 1000 ms interval.
TEST(RenderThread, TeardownEndsTheSleepBetweenFrames)
{
    QueueWatch target;
    auto owned = std::make_unique<ScriptedClock>(true);
    ScriptedClock* clock = owned.get();
    auto thread = std::make_unique<RenderThread>(std::make_unique<RenderTarget>(&target), std::move(owned));
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(target.WaitForQueued(1));
    thread->RenderedFrame(1000.0f);
    ASSERT_TRUE(clock->WaitForSleeps(1));

    EXPECT_EQ(thread->Teardown(), wxTHREAD_NO_ERROR);
    EXPECT_FALSE(thread->IsAlive());
    EXPECT_EQ(clock->Snapshot().interruptedSleeps, 1) << "the teardown waited for the interval to pass";
    EXPECT_EQ(target.Queued(), 1) << "a request was queued after the teardown";
}

// The product's clock on the real monotonic clock, with its timerfd and with
// the condition variable it falls back on.
TEST(MonotonicRenderClock, SleepsUntilItsDeadlineIsSetAndHasPassedOrItIsInterrupted)
{
    using Steady = std::chrono::steady_clock;
    for (const bool withDescriptors : {true, false}) {
        SCOPED_TRACE(withDescriptors ? "timerfd" : "condition variable");
        MonotonicRenderClock clock(withDescriptors);
        clock.Restart();
        const auto start = Steady::now();
        clock.SetDeadline(20000);
        clock.SleepUntilDeadline();
        EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(20)) << "woke before the deadline";

        // No deadline yet: the sleep lasts until one is set (here one already passed).
        clock.Restart();
        auto sleeper = std::async(std::launch::async, [&] { clock.SleepUntilDeadline(); });
        ASSERT_EQ(sleeper.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        clock.SetDeadline(0);
        EXPECT_EQ(sleeper.wait_for(std::chrono::seconds(10)), std::future_status::ready);

        // A deadline a minute away ends at the interrupt, and so does every later sleep.
        clock.Restart();
        clock.SetDeadline(60000000);
        sleeper = std::async(std::launch::async, [&] { clock.SleepUntilDeadline(); });
        ASSERT_EQ(sleeper.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        clock.Interrupt();
        EXPECT_EQ(sleeper.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        clock.Restart();
        sleeper = std::async(std::launch::async, [&] { clock.SleepUntilDeadline(); });
        EXPECT_EQ(sleeper.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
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
