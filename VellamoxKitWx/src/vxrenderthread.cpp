#include "vxrenderthread.h"

#include <wx/log.h>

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

RenderThread::RenderThread(std::unique_ptr<RenderTarget> target, std::unique_ptr<RenderClock> clock)
    : wxThread(wxTHREAD_JOINABLE), renderTarget(std::move(target)),
      stopWatch(clock ? std::move(clock) : std::make_unique<MonotonicRenderClock>())
{
}

void RenderThread::RenderedFrame(float intervalMs)
{
    // The next request goes out this long after the frame's start, whatever
    // the render took: the thread sleeps until then and wakes only then.
    stopWatch->SetDeadline(std::llround(double(ClampInterval(intervalMs)) * 1000.0));
}

wxThreadError RenderThread::Teardown()
{
    if (IsPaused()) {
        Resume();
    }
    active.exchange(false);
    // Wakes the thread whether it waits for its frame or for the deadline;
    // it then finds the stop request.
    stopWatch->Interrupt();
    return Delete();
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
            stopWatch->SleepUntilDeadline();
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
