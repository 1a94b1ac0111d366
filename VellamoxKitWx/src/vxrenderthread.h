// The render pacing thread: it asks the GUI thread for a frame, waits until the
// frame is done, then sleeps out the rest of the frame interval the GUI reported.
#pragma once

#include "vlk_render_base_export.h"

#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace VLK VLK_RENDER_BASE_EXPORT {

/// Render requests, queued by the render thread to its target's handler (id -1, no payload).
wxDECLARE_EVENT(vxEVT_RENDER_FRAME, wxThreadEvent);

/// Where the render thread queues its requests. The handler must stay valid
/// for as long as the thread is active.
class RenderTarget
{
public:
    explicit RenderTarget(wxEvtHandler* handler) : m_handler(handler) {}
    virtual ~RenderTarget() = default;
    virtual wxEvtHandler* EventHandler() const { return m_handler; }

private:
    wxEvtHandler* m_handler;
};

/// Time as the pacing loop sees it. Each frame has one deadline, set by the
/// GUI thread when it reports the frame done; the render thread sleeps until
/// that deadline has both been set and passed, so it wakes once a frame. The
/// product uses MonotonicRenderClock; tests drive the loop through a clock of
/// their own.
class RenderClock
{
public:
    virtual ~RenderClock() = default;
    /// Render thread: starts a new frame, without a deadline yet.
    virtual void Restart() = 0;
    /// Any thread, once a frame: the frame's deadline is `us` microseconds
    /// after its start (already passed when the frame took longer).
    virtual void SetDeadline(long long us) = 0;
    /// Render thread: sleeps until the frame's deadline is set and has
    /// passed; at once once Interrupt() was called.
    virtual void SleepUntilDeadline() = 0;
    /// Any thread: ends a sleep under way and makes every later one return at once.
    virtual void Interrupt() = 0;
};

/// Deadlines on the monotonic clock: SetDeadline arms a timerfd at the
/// absolute time (no timer slack, no polling), the render thread polls it with
/// an eventfd that Interrupt writes. When the system has no descriptors to
/// spare, a condition variable waits for the same deadlines (with a second
/// wake-up a frame, when the deadline is set).
class MonotonicRenderClock : public RenderClock
{
public:
    /// `withDescriptors` false: the condition variable only (for tests of it).
    explicit MonotonicRenderClock(bool withDescriptors = true);
    ~MonotonicRenderClock() override;
    MonotonicRenderClock(const MonotonicRenderClock&) = delete;
    MonotonicRenderClock& operator=(const MonotonicRenderClock&) = delete;

    void Restart() override;
    void SetDeadline(long long us) override;
    void SleepUntilDeadline() override;
    void Interrupt() override;

private:
    // Written by the render thread before it asks for the frame, read by the
    // thread that sets the deadline.
    std::atomic<long long> m_startNs{0};
    int m_timer = -1;
    int m_interrupt = -1;
    // Without the descriptors.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    long long m_deadlineNs = -1; // none set
    bool m_interrupted = false;
};

class RenderThread : public wxThread
{
public:
    /// A joinable thread; `clock` defaults to a MonotonicRenderClock. Call Run() to start it.
    explicit RenderThread(std::unique_ptr<RenderTarget> target, std::unique_ptr<RenderClock> clock = nullptr);

    /// GUI thread, after rendering the frame the last request asked for:
    /// `intervalMs` paces the next request. A value that is not finite or lies
    /// outside 0..1000 is clamped into that range (NaN counts as 0).
    void RenderedFrame(float intervalMs);

    /// Stops the thread, also while it waits for a frame or sleeps out an
    /// interval, and waits for it to end. No request is queued once this has
    /// begun; the owner still deletes the object.
    wxThreadError Teardown();

protected:
    ExitCode Entry() override;

private:
    std::unique_ptr<RenderTarget> renderTarget;
    // Also what tells the thread its frame is done: the deadline it sets.
    std::unique_ptr<RenderClock> stopWatch;
    std::atomic<bool> active{true};
};

/// Owns a RenderThread and answers its requests on the GUI thread: each request
/// calls the render function, whose result is the next frame interval in ms.
/// Requests still queued when the thread is stopped are dropped.
class RenderPacer : public wxEvtHandler
{
public:
    using RenderFunction = std::function<float()>;

    explicit RenderPacer(RenderFunction render);
    ~RenderPacer() override;
    RenderPacer(const RenderPacer&) = delete;
    RenderPacer& operator=(const RenderPacer&) = delete;

    /// Starts pacing; false (logged) when the thread could not start.
    bool Start(std::unique_ptr<RenderClock> clock = nullptr);
    /// Tears the thread down and deletes it; nothing when not running.
    void Stop();
    bool IsRunning() const { return m_thread != nullptr; }

private:
    void OnRenderFrame(wxThreadEvent& event);

    RenderFunction m_render;
    std::unique_ptr<RenderThread> m_thread;
};

} // namespace VLK
