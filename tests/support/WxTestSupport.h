// Helpers shared by the tests: running the wx event loop for a while, or until
// a condition holds. Both mains (console and GUI) set up the wx application.
#pragma once

#include <wx/log.h>
#include <wx/string.h>

#include <functional>
#include <vector>

namespace vlktest {

/// Processes pending events, timers and thread events for about `ms`.
void PumpEvents(int ms);
/// Processes events until `done` returns true or `timeoutMs` pass.
/// Returns the last value of `done`.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

/// Captures every wx log record while alive; the previous target is restored
/// (and still receives the records) afterwards.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Log messages so far, in order (records from other threads are flushed first).
    std::vector<wxString> Messages() const;
    bool Contains(const wxString& message) const;
    size_t Count(const wxString& message) const;
    void Clear();

private:
    class Target;
    Target* m_target;
    wxLog* m_previous;
};

} // namespace vlktest
