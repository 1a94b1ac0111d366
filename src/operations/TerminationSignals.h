// The requests to end the program (SIGINT: Ctrl-C, SIGTERM: kill or logout,
// SIGHUP: the terminal went away), caught for as long as an object of this class
// lives and handed to the main thread. An update must not be cut off half way:
// the device would stay a disk with the copy on it. So the window and the
// command line catch them while they must not end at once, and act on them at
// a safe point.
#pragma once

#include <wx/evtloopsrc.h>

#include <functional>
#include <memory>

class TerminationSignals : public wxEventLoopSourceHandler
{
public:
    /// Catches the three signals until destroyed; one object at a time. The
    /// signal handler only notes the signal in a pipe, which the running wx
    /// event loop watches: `onSignal` runs there, on the main thread, once for
    /// each signal. Signals that were ignored when the object was made (SIGHUP
    /// under nohup) stay ignored.
    explicit TerminationSignals(std::function<void(int signal)> onSignal);
    /// Puts back what the signals did before, then hands on those still
    /// waiting: a signal that came just before the end is not lost.
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    /// Readable while a caught signal waits; for a wait that polls by itself
    /// (a prompt reading the terminal) instead of running the event loop.
    int WaitDescriptor() const;
    /// Hands on the signals waiting, now; true when there was one.
    bool DeliverPending();

    /// "SIGINT", "SIGTERM", "SIGHUP".
    static const char* Name(int signal);

    void OnReadWaiting() override;
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

private:
    struct Saved;
    std::function<void(int)> m_onSignal;
    std::unique_ptr<Saved> m_saved;
    std::unique_ptr<wxEventLoopSource> m_source;
};
