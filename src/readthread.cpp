#include "readthread.h"

#include "Serial.h"

#include <wx/log.h>
#include <wx/strconv.h>
#include <wx/utils.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// One read takes whatever is waiting, up to this much; at 115200 baud a real
// device delivers about 11 KB per second, so one chunk is a fraction of that.
constexpr size_t kReadChunk = 4096;

} // namespace

SerialReadThread::SerialReadThread(wxEvtHandler* owner, int eventID)
    : wxThread(wxTHREAD_JOINABLE), m_owner(owner), m_eventID(eventID)
{
}

bool SerialReadThread::ShouldStop(bool* pausedHere)
{
    bool parked = false;
    {
        wxMutexLocker lock(m_parkLock);
        if (m_pauseRequested && !m_deleting) {
            m_parked = true;
            m_reading = false;
            m_parkChanged.Broadcast();
            while (m_pauseRequested && !m_deleting) {
                m_parkChanged.Wait();
            }
            m_parked = false;
            m_reading = true;
            m_parkChanged.Broadcast();
            parked = true;
        }
    }
    if (pausedHere) {
        *pausedHere = parked;
    }
    return TestDestroy();
}

bool SerialReadThread::SleepChecking(int ms)
{
    {
        // A pause or delete request ends the sleep at once: the owner waits
        // for the park (a device plugged in right after an unplug waits with
        // it for its greeting).
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        wxMutexLocker lock(m_parkLock);
        while (!m_pauseRequested && !m_deleting) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            m_parkChanged.WaitTimeout(static_cast<unsigned long>(left.count()));
        }
    }
    // Resumed (usually on a freshly opened port) it reads at once.
    return ShouldStop();
}

wxThread::ExitCode SerialReadThread::Entry()
{
    if (ShouldStop()) {
        return static_cast<ExitCode>(nullptr);
    }

    {
        wxMutexLocker lock(m_parkLock);
        m_reading = true;
        m_parkChanged.Broadcast();
    }
    uint8_t buffer[kReadChunk];
    for (;;) {
        if (ShouldStop()) {
            NotifyIfNeeded();
            return static_cast<ExitCode>(nullptr);
        }

        // Waiting in poll() instead of spinning on EAGAIN keeps an idle port
        // from costing a core; the timeout bounds how late a pause or delete is
        // noticed.
        const bool readable = VLK::VellamoxSerialWaitReadable(kWaitMs);
        // A closed port returns -1 without touching errno; a stale EAGAIN from
        // an earlier call must not make it look like "no data".
        errno = 0;
        const ssize_t count = VLK::VellamoxSerialReadNonblocking(buffer, sizeof(buffer));
        const int error = errno;

        if (count > 0) {
            if (Append(buffer, static_cast<size_t>(count))) {
                NotifyIfNeeded();
            }
            continue;
        }

        if (count < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)) {
            continue; // nothing new
        }

        if (count < 0) {
            // Read error or port closed: back off, then carry on.
            if (SleepChecking(kErrorSleepMs)) {
                NotifyIfNeeded();
                return static_cast<ExitCode>(nullptr);
            }
        } else if (readable) {
            // End of file on a tty that was hung up (device unplugged): poll()
            // keeps reporting it at once, so wait a little instead of spinning
            // until the owner notices the device has gone.
            if (SleepChecking(kWaitMs)) {
                NotifyIfNeeded();
                return static_cast<ExitCode>(nullptr);
            }
        }
        NotifyIfNeeded();
    }
}

void SerialReadThread::OnExit() {}

bool SerialReadThread::Append(const uint8_t* bytes, size_t count)
{
    LineQueue::AppendResult result;
    {
        wxMutexLocker lock(m_lock);
        result = m_queue.Append(bytes, count);
        m_bytesRead += count;
    }
    // Logged outside the lock: the log takes its own lock, and no code holds two.
    if (result.overflowed) {
        wxLogMessage("Serial buffer full (%zu bytes)", result.overflowSize);
    }
    return result.lineEnded;
}

void SerialReadThread::NotifyIfNeeded()
{
    bool post = false;
    {
        wxMutexLocker lock(m_lock);
        if (m_queue.HasLine() && m_eventRequested) {
            m_eventRequested = false;
            post = true;
        }
    }
    // Posted outside the lock: posting takes the handler's own lock.
    if (post && m_owner) {
        wxThreadEvent event(wxEVT_THREAD, m_eventID);
        m_owner->AddPendingEvent(event);
    }
}

void SerialReadThread::RequestEvent()
{
    {
        wxMutexLocker lock(m_lock);
        m_eventRequested = true;
    }
    // The owner takes a bounded slice of lines per notification. Lines it left
    // behind are announced now: waiting for the reader to see another line
    // feed would leave them stranded while the device is silent.
    NotifyIfNeeded();
}

bool SerialReadThread::ReadLine(wxString& line, wxString* exact)
{
    wxMutexLocker lock(m_lock);
    return m_queue.TakeLine(line, exact);
}

int32_t SerialReadThread::ReadBytes(std::vector<uint8_t>& out, int32_t maximum)
{
    wxMutexLocker lock(m_lock);
    return m_queue.TakeBytes(out, maximum);
}

size_t SerialReadThread::DiscardPartialLine()
{
    wxMutexLocker lock(m_lock);
    return m_queue.DiscardPartialLine();
}

size_t SerialReadThread::QueuedBytes() const
{
    wxMutexLocker lock(m_lock);
    return m_queue.Size();
}

size_t SerialReadThread::QueuedLines() const
{
    wxMutexLocker lock(m_lock);
    return m_queue.LineCount();
}

uint64_t SerialReadThread::BytesRead() const
{
    wxMutexLocker lock(m_lock);
    return m_bytesRead;
}

bool SerialReadThread::PauseAndWaitIdle(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    wxMutexLocker lock(m_parkLock);
    m_pauseRequested = true;
    // Out of its back-off sleep or its wait for input now, not when they end.
    m_parkChanged.Broadcast();
    VLK::VellamoxSerialInterruptWait();
    while (!m_parked) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 ||
            m_parkChanged.WaitTimeout(static_cast<unsigned long>(left.count())) != wxCOND_NO_ERROR) {
            break;
        }
    }
    return m_parked;
}

void SerialReadThread::ResumeFromIdle()
{
    wxMutexLocker lock(m_parkLock);
    m_pauseRequested = false;
    m_parkChanged.Broadcast();
}

bool SerialReadThread::WaitUntilReading(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    wxMutexLocker lock(m_parkLock);
    while (!m_reading || m_pauseRequested) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 ||
            m_parkChanged.WaitTimeout(static_cast<unsigned long>(left.count())) != wxCOND_NO_ERROR) {
            break;
        }
    }
    return m_reading && !m_pauseRequested;
}

bool SerialReadThread::IsPausedIdle() const
{
    wxMutexLocker lock(m_parkLock);
    return m_pauseRequested;
}

void SerialReadThread::OnDelete()
{
    wxMutexLocker lock(m_parkLock);
    m_deleting = true;
    m_parkChanged.Broadcast();
    VLK::VellamoxSerialInterruptWait();
}
