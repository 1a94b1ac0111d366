#include "WxTestSupport.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/stopwatch.h>
#include <wx/thread.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vlktest {

namespace {

void DispatchAvailable(wxEventLoopBase* loop)
{
    loop->YieldFor(wxEVT_CATEGORY_ALL);
    // The console loop fires expired timers only while it dispatches, not when
    // it yields; a zero timeout dispatches what is ready without blocking.
    for (int i = 0; i < 100 && loop->DispatchTimeout(0) > 0; ++i) {
    }
}

void YieldOnce()
{
    if (wxEventLoopBase* active = wxEventLoopBase::GetActive()) {
        DispatchAvailable(active);
    } else {
        // The tests run outside any main loop; a temporary one dispatches timers
        // and queued thread events as the application's loop would.
        wxEventLoopGuarantor guarantor;
        DispatchAvailable(wxEventLoopBase::GetActive());
    }
    if (wxTheApp) {
        wxTheApp->ProcessPendingEvents();
    }
    wxLog::FlushActive();
}

} // namespace

void PumpEvents(int ms)
{
    PumpUntil([] { return false; }, ms);
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    wxStopWatch watch;
    for (;;) {
        YieldOnce();
        if (done()) {
            return true;
        }
        if (watch.Time() >= timeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class LogCapture::Target : public wxLog
{
public:
    std::vector<wxString> messages;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override
    {
        messages.push_back(msg);
    }
};

LogCapture::LogCapture() : m_target(new Target)
{
    m_previous = wxLog::SetActiveTarget(m_target);
}

LogCapture::~LogCapture()
{
    wxLog::FlushActive();
    wxLog::SetActiveTarget(m_previous);
    delete m_target;
}

std::vector<wxString> LogCapture::Messages() const
{
    // Records logged on other threads wait in a buffer until the main thread
    // flushes them.
    wxLog::FlushActive();
    return m_target->messages;
}

bool LogCapture::Contains(const wxString& message) const
{
    return Count(message) > 0;
}

size_t LogCapture::Count(const wxString& message) const
{
    const auto messages = Messages();
    return std::count(messages.begin(), messages.end(), message);
}

void LogCapture::Clear()
{
    wxLog::FlushActive();
    m_target->messages.clear();
}

} // namespace vlktest
