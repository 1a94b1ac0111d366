// Helpers for the device link's tests: a pseudo-terminal that plays the
// device, a handler that records the connection's callbacks, and an event
// handler that counts the reader's notifications.
#pragma once

#include "deviceconnection.h"

#include <wx/event.h>

#include <functional>
#include <string>
#include <vector>

namespace linktest {

/// A pseudo-terminal pair. The host side opens SlavePath() like a serial node;
/// the test writes device output to the master and reads the host's commands.
class Pty
{
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    /// Uses a master end owned elsewhere (a umockdev tty); it is not closed here.
    explicit Pty(int borrowedMasterFd);

    const std::string& SlavePath() const { return m_slavePath; }
    int MasterFd() const { return m_master; }

    /// Writes all bytes as the device (blocks while the host is behind).
    void Write(const std::string& bytes);
    /// Next line the host wrote (without its line feed); false when none came
    /// within `timeoutMs`.
    bool ReadHostLine(std::string& line, int timeoutMs);
    /// Every line the host writes within `quietMs` of silence.
    std::vector<std::string> DrainHostLines(int quietMs = 100);
    /// Closes the master: the host's reads fail from now on (EIO).
    void CloseMaster();

private:
    int m_master = -1;
    int m_slave = -1;
    bool m_owned = true;
    std::string m_slavePath;
    std::string m_pending;
};

/// Counts wxEVT_THREAD events with one id.
class EventCounter : public wxEvtHandler
{
public:
    explicit EventCounter(int id);
    int count = 0;
};

/// Records each callback as text: "state(1)", "crank(90)", "dock(1)",
/// "btn(a,1)", "accel(1,2,3)".
class RecordingDevice : public DeviceInterface
{
public:
    std::vector<std::string> calls;

    void DeviceStateChanged(bool connected) override;
    void DeviceCrankDocked(bool docked) override;
    void DeviceCrankChanged(double value) override;
    void DeviceAccelerometerChanged(double x, double y, double z) override;
    void DeviceButtonChanged(char button, bool state) override;

    size_t Count(const std::string& call) const;
};

/// Waits, without handling any event, until `done` is true; false when it is
/// still false after `timeoutMs`. For states other threads bring about (the
/// reader queueing what the device sent).
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

/// Number of open file descriptors of this process whose target (as in
/// /proc/self/fd) begins with `targetPrefix`.
int OpenFdCount(const char* targetPrefix);

/// Number of threads of this process.
int ThreadCount();

} // namespace linktest
