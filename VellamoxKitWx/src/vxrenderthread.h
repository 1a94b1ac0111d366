// The render pacing thread: it asks the GUI thread for a frame, waits until the
// frame is done, then sleeps out the rest of the frame interval the GUI reported.
#pragma once

#include "vlk_render_base_export.h"

#include <wx/event.h>
#include <wx/stopwatch.h>
#include <wx/thread.h>

#include <atomic>
#include <functional>
#include <memory>

namespace VLK_RENDER_BASE_EXPORT VLK {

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

/// Time as the pacing loop sees it. The product uses StopWatchRenderClock;
/// tests drive the loop through a clock of their own.
class RenderClock
{
public:
    virtual ~RenderClock() = default;
    /// Starts a new frame: elapsed time counts from here.
    virtual void Restart() = 0;
    virtual long long ElapsedMicroseconds() = 0;
    virtual void SleepMilliseconds(unsigned long ms) = 0;
    virtual void SleepMicroseconds(unsigned long us) = 0;
};

/// wxStopWatch time and real sleeps.
class StopWatchRenderClock : public RenderClock
{
public:
    void Restart() override;
    long long ElapsedMicroseconds() override;
    void SleepMilliseconds(unsigned long ms) override;
    void SleepMicroseconds(unsigned long us) override;

private:
    wxStopWatch m_stopWatch;
};

class RenderThread : public wxThread
{
public:
    /// A joinable thread; `clock` defaults to a StopWatchRenderClock. Call Run() to start it.
    explicit RenderThread(std::unique_ptr<RenderTarget> target, std::unique_ptr<RenderClock> clock = nullptr);

    /// GUI thread, after rendering the frame the last request asked for:
    /// `intervalMs` paces the next request. A value that is not finite or lies
    /// outside 0..1000 is clamped into that range (NaN counts as 0).
    void RenderedFrame(float intervalMs);

    /// Stops the thread, also while it waits for a frame, and waits for it to end.
    /// No request is queued once this has begun; the owner still deletes the object.
    wxThreadError Teardown();

protected:
    ExitCode Entry() override;

private:
    void PaceFrame();

    float frameInterval = 0.0f;
    std::unique_ptr<RenderTarget> renderTarget;
    std::unique_ptr<RenderClock> stopWatch;
    wxSemaphore semaphore;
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
