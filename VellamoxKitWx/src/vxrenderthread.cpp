#include "vxrenderthread.h"

#include <wx/log.h>
#include <wx/utils.h>

#include <cmath>

namespace VLK {

wxDEFINE_EVENT(vxEVT_RENDER_FRAME, wxThreadEvent);

namespace {

constexpr float kLongestIntervalMs = 1000.0f;

float ClampInterval(float intervalMs)
{
    if (std::isnan(intervalMs) || intervalMs < 0.0f) {
        return 0.0f;
    }
    return intervalMs > kLongestIntervalMs ? kLongestIntervalMs : intervalMs;
}

} // namespace

void StopWatchRenderClock::Restart()
{
    m_stopWatch.Start();
}

long long StopWatchRenderClock::ElapsedMicroseconds()
{
    return m_stopWatch.TimeInMicro().GetValue();
}

void StopWatchRenderClock::SleepMilliseconds(unsigned long ms)
{
    wxMilliSleep(ms);
}

void StopWatchRenderClock::SleepMicroseconds(unsigned long us)
{
    wxMicroSleep(us);
}

RenderThread::RenderThread(std::unique_ptr<RenderTarget> target, std::unique_ptr<RenderClock> clock)
    : wxThread(wxTHREAD_JOINABLE), renderTarget(std::move(target)),
      stopWatch(clock ? std::move(clock) : std::make_unique<StopWatchRenderClock>())
{
}

void RenderThread::RenderedFrame(float intervalMs)
{
    // Written before the post; the render thread reads it after its wait returns.
    frameInterval = ClampInterval(intervalMs);
    semaphore.Post();
}

wxThreadError RenderThread::Teardown()
{
    if (IsPaused()) {
        Resume();
    }
    active.exchange(false);
    // Wakes the thread if it waits for a frame; it then finds the stop request.
    semaphore.Post();
    return Delete();
}

void RenderThread::PaceFrame()
{
    const auto elapsedMs = [this] { return stopWatch->ElapsedMicroseconds() / 1000; };
    const long remaining = long(frameInterval - 0.5f - float(elapsedMs()));
    // Coarse sleep to 4 ms before the deadline, then short polls: sleeps
    // overshoot by up to a scheduler tick, polls by about 100 microseconds.
    if (remaining >= 5) {
        stopWatch->SleepMilliseconds(static_cast<unsigned long>(remaining - 4));
    }
    if (remaining > 0) {
        while (frameInterval - float(elapsedMs()) > 0.5f) {
            stopWatch->SleepMicroseconds(100);
        }
    }
}

wxThread::ExitCode RenderThread::Entry()
{
    if (TestDestroy()) {
        return nullptr;
    }
    for (;;) {
        stopWatch->Restart();
        if (active.load()) {
            wxQueueEvent(renderTarget->EventHandler(), new wxThreadEvent(vxEVT_RENDER_FRAME, wxID_ANY));
            semaphore.Wait();
            PaceFrame();
        }
        if (TestDestroy()) {
            break;
        }
    }
    return nullptr;
}

RenderPacer::RenderPacer(RenderFunction render) : m_render(std::move(render))
{
    Bind(vxEVT_RENDER_FRAME, &RenderPacer::OnRenderFrame, this);
}

RenderPacer::~RenderPacer()
{
    Stop();
}

bool RenderPacer::Start(std::unique_ptr<RenderClock> clock)
{
    if (m_thread) {
        return true;
    }
    auto thread = std::make_unique<RenderThread>(std::make_unique<RenderTarget>(this), std::move(clock));
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        wxLogMessage("RenderThread: Could not start the render thread!");
        return false;
    }
    m_thread = std::move(thread);
    return true;
}

void RenderPacer::Stop()
{
    if (m_thread) {
        m_thread->Teardown();
        m_thread.reset();
    }
}

void RenderPacer::OnRenderFrame(wxThreadEvent&)
{
    // A request queued before the thread was torn down has no thread to answer.
    if (!m_thread) {
        return;
    }
    const float interval = m_render();
    // The render function may have stopped the pacer.
    if (m_thread) {
        m_thread->RenderedFrame(interval);
    }
}

} // namespace VLK
