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

private:
    wxEvtHandler* m_owner;
    int m_eventID;
    wxMutex m_lock{wxMUTEX_RECURSIVE};
    std::deque<uint8_t> m_queue;
    bool m_lineAvailable = false;
    bool m_eventRequested = true;
};
