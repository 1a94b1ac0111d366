// The firmware update as a sequence of named steps over the device link: check
// the OS file against the device, restart the device as a disk, copy and check
// the files, install them over the serial line, follow the device through its
// two restarts, clean up, and read the new version. Needs no GUI: the window
// and the command line both run it on their main thread, each with its own
// progress observer.
#pragma once

#include "DiskSteps.h"
#include "OperationProgress.h"

#include <wx/string.h>

#include <chrono>
#include <functional>

class DeviceConnection;
struct DeviceIdentity;

/// How an update ended. Every code but Success and Failed stops the update at
/// once; Failed means the device took the install but did not end on the OS
/// file's version (it refused the file, never finished flashing, or reports
/// another version).
enum class UpdateCode
{
    Success,
    Failed,
    FileNameNotSendable,
    DeviceVersionUnknown,
    CannotOpenFile,
    InvalidFile,
    TooOld,
    UnmountFailed,
    DiskNotFound,
    RecoveryDisk,
    CopyFailed,
    CopyMismatch,
    /// The disk went away during the copy (pulled out, or the device left disk mode).
    DiskLost,
    DeviceNotFound,
    StillConnected,
    RemoveFailed,
    /// Another program is updating the device.
    DeviceBusy,
    /// The device could not be claimed for this program (no usable lock folder).
    NoClaim,
    /// The device chosen is no longer the one on its port (or is gone before
    /// the update began).
    DifferentDevice,
};

struct UpdateResult
{
    UpdateCode code = UpdateCode::Success;
    /// The message for the user, exactly as the window shows it.
    wxString message;
    /// What the device said when it refused the install ("fwup: ..." text or
    /// the "fwup_error:" line); empty otherwise.
    wxString deviceReason;
    /// The version the device reports at the end (empty when not read).
    wxString deviceVersion;
    /// The step in which it ended.
    UpdateStep step = UpdateStep::Done;
    /// The device was left mounted as a disk that the user must eject.
    bool leftAsDisk = false;
};

class FirmwareUpdate
{
public:
    /// Deadlines of the update's waits and its two pauses. The device needs
    /// these times to restart, unpack and flash; only tests shorten them.
    struct Timings
    {
        std::chrono::milliseconds diskEject{30000};
        std::chrono::milliseconds dataDisk{60000};
        std::chrono::milliseconds device{60000};
        std::chrono::milliseconds deviceRestart{30000};
        std::chrono::milliseconds install{90000};
        std::chrono::milliseconds flashComplete{120000};
        /// Between eject attempts: the disk takes a moment to go away.
        std::chrono::milliseconds ejectRetryPause{500};
        /// Before the clean-up: the device settles after its last restart.
        std::chrono::milliseconds cleanupPause{2000};
    };

    explicit FirmwareUpdate(DeviceConnection& connection, ProgressObserver* observer = nullptr);

    void SetTimings(const Timings& timings);
    const Timings& GetTimings() const { return m_timings; }

    /// The device to update, as chosen before the user was asked for the files:
    /// the update refuses to begin on any other. Without it, the device the
    /// connection has chosen when the update begins.
    void SetDevice(const DeviceIdentity& device);

    /// Runs the whole update on the calling (main) thread.
    UpdateResult Run(const wxString& osPath, const wxString& keyPath, bool allowOlder);

    // The update's waits. Each is true when its condition came about before its
    // deadline; all of them go through WaitUntil.
    /// No data disk mounted (any more); asks for the eject at every poll.
    bool WaitForDiskEject();
    /// The data disk is mounted; asks the device once to restart as a disk.
    /// False early when the device shows its recovery disk instead.
    bool WaitForDataDisk();
    bool WaitForDevice();
    bool WaitForDeviceDisconnect(std::chrono::milliseconds timeout);
    /// Sends the install command and follows the device's progress lines; true
    /// when the device says the update is ready.
    bool WaitForFirmwareUpdate(const wxString& osName, const wxString& keyName);
    bool WaitForFirmwareUpdateSuccess();

    /// Tests only: what the last WaitForDataDisk found instead of the data disk.
    bool SawRecoveryDisk() const { return m_disk.SawRecoveryDisk(); }

private:
    /// Carries out `step` and returns the one that follows: the only place
    /// where the update moves on.
    UpdateStep Perform(UpdateStep step);
    /// Ends the update with `code`. Once the device is a disk, the way out goes
    /// through AbandonDisk.
    UpdateStep Fail(UpdateCode code, const wxString& message);
    /// The data disk did not come: says whether the recovery disk came instead.
    UpdateStep FailWithoutDataDisk();

    /// The one wait of the update (see DiskSteps::WaitUntil).
    bool WaitUntil(const DiskSteps::Wait& wait, const std::function<bool()>& done);

    void Report(const wxString& message, double fraction = -1);
    bool CopyToDisk(const wxString& diskPath);
    /// Removes what this update copied. `strict`: every copy must be there to
    /// be removed (the clean-up); otherwise whatever of them exists.
    bool RemoveCopies(const wxString& diskPath, bool strict);

    DeviceConnection& m_connection;
    ProgressObserver* m_observer;
    Timings m_timings;
    DiskSteps m_disk;

    wxString m_chosenPort;
    wxString m_chosenUsbSerial;
    wxString m_chosenSerialNumber;

    // One run's values.
    UpdateStep m_step = UpdateStep::Done;
    UpdateResult m_result;
    wxString m_osPath;
    wxString m_keyPath;
    bool m_allowOlder = false;
    wxString m_osName;
    wxString m_keyName;
    wxString m_osVersion;
    bool m_installed = false;
    bool m_diskInUse = false;
    bool m_copiesMade = false;
};

/// The question asked before a factory reset (translated).
wxString FactoryResetWarning();

enum class ResetCode
{
    Sent,
    /// The device chosen is not connected (any more).
    DeviceGone,
    /// Another device is on the chosen one's port, or the connection has moved on to another.
    DifferentDevice,
    /// Another program is working on the device.
    DeviceBusy,
    /// The device could not be claimed for this program.
    NoClaim,
    /// The command could not be written.
    WriteFailed,
};

struct ResetResult
{
    ResetCode code = ResetCode::Sent;
    /// What happened, for the log and the command line (not translated).
    wxString message;
};

/// Sends "factoryreset" to `device` and to no other: the connection's chosen
/// device must still be it, connected, and this program must hold its claim.
/// The device erases itself and restarts, answering nothing.
ResetResult SendFactoryReset(DeviceConnection& connection, const DeviceIdentity& device);
