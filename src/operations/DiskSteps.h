// The waits that every operation on the data disk goes through: the device
// restarted as its data disk, the disk ejected, the device followed back to
// serial mode. The update, the backup and the restore all wait here, on the
// calling (main) thread, handling events between two looks at the device.
#pragma once

#include <wx/string.h>

#include <chrono>
#include <functional>

class DeviceConnection;

/// The device's deadline, measured on a clock that a change of the system
/// time cannot stretch or cut short.
class Deadline
{
public:
    explicit Deadline(std::chrono::milliseconds timeout);
    bool Passed() const;
    std::chrono::milliseconds Left() const;

private:
    std::chrono::steady_clock::time_point m_end;
};

/// Handles what is waiting (timers, the reader's notifications, repaints)
/// without blocking, so that the connection keeps polling during long work.
void ProcessEventsNow();

class DiskSteps
{
public:
    struct Timings
    {
        std::chrono::milliseconds diskEject{30000};
        std::chrono::milliseconds dataDisk{60000};
        std::chrono::milliseconds device{60000};
        /// Between eject attempts: the disk takes a moment to go away.
        std::chrono::milliseconds ejectRetryPause{500};
    };
    /// Receives each wait's message once per poll.
    using Reporter = std::function<void(const wxString& message)>;

    DiskSteps(DeviceConnection& connection, Reporter report);

    void SetTimings(const Timings& timings) { m_timings = timings; }
    const Timings& GetTimings() const { return m_timings; }

    struct Wait
    {
        std::chrono::milliseconds timeout;
        wxString message;
        /// Done before each rest (an eject request, say), given what is left
        /// of the wait's time, which it must not outlast; may be empty.
        std::function<void(std::chrono::milliseconds left)> eachPoll;
        /// How long to rest after the events are handled.
        std::chrono::milliseconds rest;
        /// Tests the condition once before the first poll.
        bool checkOnEntry = false;
        /// The rest ends early when the device comes, goes or changes mode; a
        /// fixed pause (between eject attempts) is rested out.
        bool wakeOnDeviceEvent = true;
    };
    /// The one wait: until `done` holds or the deadline passes, reports
    /// progress, runs the poll's action, then rests in RestBetweenPolls. Ends
    /// early, false, once another device shows on the held device's port.
    bool WaitUntil(const Wait& wait, const std::function<bool()>& done);

    /// No data disk mounted (any more); asks for the eject at every poll.
    bool WaitForDiskEject();
    /// No device disk of any kind (the recovery disk included) mounted.
    bool WaitForAnyDiskEject();
    /// The data disk is mounted; asks the device once to restart as a disk.
    /// False early when the device shows its recovery disk instead.
    bool WaitForDataDisk();
    bool WaitForDevice();
    bool WaitForDeviceDisconnect(std::chrono::milliseconds timeout);

    /// What the last WaitForDataDisk found instead of the data disk.
    bool SawRecoveryDisk() const { return m_sawRecoveryDisk; }

    /// Between two polls of a wait, unless a device event comes first. Each
    /// poll runs a USB discovery; polling back to back would keep a core busy
    /// for the minutes an operation can take, while the device changes state
    /// on a scale of seconds.
    static constexpr std::chrono::milliseconds kPollRest{20};

private:
    /// Handles what is waiting, then rests for `rest`, handling events
    /// meanwhile; with `wake`, a device event ends the rest.
    void RestBetweenPolls(std::chrono::milliseconds rest, bool wake);

    DeviceConnection& m_connection;
    Reporter m_report;
    Timings m_timings;
    bool m_sawRecoveryDisk = false;
};
