// Background reader of the device's serial port. It only moves bytes into a
// bounded queue and tells its owner, one event at a time, that a complete line
// is waiting; the owner splits and decodes lines on its own thread.
#pragma once

#include "LineQueue.h"

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <cstdint>
#include <vector>

class SerialReadThread : public wxThread
{
public:
    /// Largest number of bytes kept; on overflow everything buffered is dropped.
    static constexpr size_t kMaxQueuedBytes = LineQueue::kMaxBytes;
    /// Longest wait for input before the thread checks again whether it must
    /// pause or stop.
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
    /// The owner is ready for the next notification; posts it at once if a
    /// line is already waiting.
    void RequestEvent();
    /// Takes one line out of the queue (CR dropped, UTF-8 decoded). False when
    /// no complete line is waiting. `exact`: see LineQueue::TakeLine.
    bool ReadLine(wxString& line, wxString* exact = nullptr);
    /// Moves up to `maximum` raw bytes from the front of the queue into `out`.
    int32_t ReadBytes(std::vector<uint8_t>& out, int32_t maximum);
    /// Drops the bytes after the last line feed: the unfinished line of a
    /// connection that has ended, which no later byte can complete. Complete
    /// lines stay. Returns how many bytes were dropped.
    size_t DiscardPartialLine();

    /// Bytes and complete lines waiting in the queue, and every byte read
    /// from the port so far; for diagnostics.
    size_t QueuedBytes() const;
    size_t QueuedLines() const;
    uint64_t BytesRead() const;

    /// Parks the thread at its next stop check and returns once it is parked:
    /// from then on it does not touch the port until ResumeFromIdle (or
    /// Delete), so the port can be closed. Owner's thread only. False if the
    /// thread did not park within `timeoutMs`.
    bool PauseAndWaitIdle(int timeoutMs = 5000);
    /// Lets a parked thread go on reading.
    void ResumeFromIdle();
    /// Waits until the thread runs its read loop: it has started, or left its
    /// park after ResumeFromIdle. Owner's thread only. False if it did not
    /// within `timeoutMs`.
    bool WaitUntilReading(int timeoutMs);
    /// True between PauseAndWaitIdle and ResumeFromIdle.
    bool IsPausedIdle() const;

protected:
    /// Called by Delete() on the deleting thread: wakes a parked thread so it
    /// can see that it must end.
    void OnDelete() override;

private:
    /// The thread's stop check: parks here while a pause is requested. True
    /// when the thread must end; `pausedHere` tells whether it was parked.
    bool ShouldStop(bool* pausedHere = nullptr);
    /// Sleeps up to `ms`, ending at once on a pause (where it parks) or
    /// delete request; true when the thread must end.
    bool SleepChecking(int ms);
    /// Appends a chunk under the lock; returns true if it held a line feed.
    bool Append(const uint8_t* bytes, size_t count);

    wxEvtHandler* m_owner;
    int m_eventID;
    mutable wxMutex m_lock{wxMUTEX_RECURSIVE};
    LineQueue m_queue;
    uint64_t m_bytesRead = 0;
    bool m_eventRequested = true;
    // Parking (under m_parkLock, never held together with m_lock). wxThread's
    // own Pause() only takes effect at the thread's next TestDestroy() and says
    // nothing about when that happened; this handshake does.
    mutable wxMutex m_parkLock;
    wxCondition m_parkChanged{m_parkLock};
    bool m_pauseRequested = false;
    bool m_parked = false;
    bool m_reading = false;
    bool m_deleting = false;
};
