// Background reader of the device's serial port. It only moves bytes into a
// bounded queue and tells its owner, one event at a time, that a complete line
// is waiting; the owner splits and decodes lines on its own thread.
#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <cstdint>
#include <deque>
#include <vector>

class SerialReadThread : public wxThread
{
public:
    /// Largest number of bytes kept; on overflow everything buffered is dropped.
    static constexpr size_t kMaxQueuedBytes = 1048576;
    /// Longest wait for input before the thread checks again whether it must
    /// pause or stop, and whether a pending line still needs a notification.
    static constexpr int kWaitMs = 100;
    /// Pause after a read error (the port went away or failed) before trying again.
    static constexpr int kErrorSleepMs = 1000;

    /// `owner` receives a wxThreadEvent (wxEVT_THREAD) with `eventID` when a line
    /// is waiting. The thread is created joinable and not started.
    SerialReadThread(wxEvtHandler* owner, int eventID);

    ExitCode Entry() override;
    void OnExit() override;

    /// Posts one notification if a line is waiting and the owner asked for one.
    void NotifyIfNeeded();
    /// The owner is ready for the next notification.
    void RequestEvent();
    /// Takes one line out of the queue (CR dropped, UTF-8 decoded). False when
    /// no line is waiting.
    bool ReadLine(wxString& line);
    /// Moves up to `maximum` raw bytes from the front of the queue into `out`.
    int32_t ReadBytes(std::vector<uint8_t>& out, int32_t maximum);

    /// Pauses the thread and returns once it is certain not to touch the port
    /// again until Resume (or Delete), so that the port can be closed. Owner's
    /// thread only; returns false if the thread did not acknowledge in time.
    bool PauseAndWaitIdle(int timeoutMs = 5000);
    /// Resumes a thread paused with PauseAndWaitIdle.
    wxThreadError ResumeFromIdle();

private:
    /// The thread's stop check: acknowledges a pending pause, then lets wx hold
    /// the thread while paused. True when the thread must end; `pausedHere`
    /// tells whether it was held for a pause.
    bool ShouldStop(bool* pausedHere = nullptr);
    /// Sleeps about `ms` in small steps, ending early after a pause; true when
    /// the thread must end.
    bool SleepChecking(int ms);
    /// Appends a chunk under the lock; returns true if it held a line feed.
    bool Append(const uint8_t* bytes, size_t count);

    wxEvtHandler* m_owner;
    int m_eventID;
    wxMutex m_lock{wxMUTEX_RECURSIVE};
    std::deque<uint8_t> m_queue;
    bool m_lineAvailable = false;
    bool m_eventRequested = true;
    // Pause handshake (under m_lock): the owner sets m_pauseRequested after
    // wxThread::Pause(); the thread answers with m_pauseAcknowledged right
    // before the stop check that holds it.
    bool m_pauseRequested = false;
    bool m_pauseAcknowledged = false;
    // Scratch for ReadLine, used only under m_lock.
    std::vector<char> m_lineBuffer;
};
