// The backup of a device's data disk into a folder of this computer, and its
// restore onto the data disk, as named steps on the waits the update uses:
// the device restarted as its data disk, the copy, the eject, the device
// followed back to serial mode. Both hold the device's claim and the
// connection's hold on the device chosen when they begin. Need no GUI: the
// window and the command line run them on their main thread, each with its
// own progress observer.
#pragma once

#include "BackupStore.h"
#include "CopyEngine.h"
#include "DiskSteps.h"
#include "OperationProgress.h"
#include "deviceconnection.h"

#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

class DeviceClaim;

/// How a backup or a restore ended.
enum class DataDiskCode
{
    Success,
    /// The device chosen is not connected (any more), or never said its
    /// serial number.
    DeviceGone,
    /// Another device is on the chosen one's port.
    DifferentDevice,
    /// Another program is working on the device.
    DeviceBusy,
    /// The device could not be claimed for this program.
    NoClaim,
    DiskNotFound,
    RecoveryDisk,
    UnmountFailed,
    /// The disk went away during the copy (pulled out, or it left disk mode).
    DiskLost,
    /// Backup: a file on the disk could not be read (see skipUnreadable).
    UnreadableFile,
    /// Backup: the backup's folder could not be made or written (not
    /// writable, disk full).
    HostWriteFailed,
    /// Stopped on request: a backup at the next file, a restore after the
    /// file it wrote.
    Stopped,
    /// Restore: the backup has no manifest (it is incomplete).
    Incomplete,
    /// Restore: the manifest is damaged, or a file of the backup does not
    /// match it.
    Damaged,
    /// Restore: the backup was made by a later version of the program.
    LaterVersion,
    /// Restore: the backup is of another device, and that was not allowed.
    OtherDevice,
    /// Restore: the backup does not fit on the data disk; nothing was written.
    NoSpace,
    /// Restore: a file could not be written onto the data disk.
    WriteFailed,
    /// Restore: a written file did not read back as the backup holds it.
    CopyMismatch,
};

/// A short stable name of a code ("disk-lost"), for scripts.
const char* DataDiskCodeName(DataDiskCode code);

struct DataDiskResult
{
    DataDiskCode code = DataDiskCode::Success;
    /// The message for the user.
    wxString message;
    /// The step in which it ended.
    UpdateStep step = UpdateStep::Done;
    /// The device was left mounted as a disk that the user must eject.
    bool leftAsDisk = false;
    /// The backup's folder (made, or restored from).
    wxString backupFolder;
    /// Regular files copied (backup: into the backup, linked ones included;
    /// restore: onto the disk and verified) and their bytes.
    uint64_t files = 0;
    uint64_t bytes = 0;
    /// Backup: files hard-linked from the previous complete backup.
    uint64_t linked = 0;
    /// What was left out and why (unreadable files skipped, special files).
    std::vector<wxString> warnings;
    /// Restore: the paths written and verified, in order.
    std::vector<std::string> restored;
    /// The file at which it failed, if any (relative to the disk's root).
    std::string failedPath;
};

/// What both operations share: the device's identity, the claim, the waits.
class DataDiskOperation
{
public:
    DataDiskOperation(DeviceConnection& connection, ProgressObserver* observer);
    virtual ~DataDiskOperation();

    void SetTimings(const DiskSteps::Timings& timings) { m_disk.SetTimings(timings); }
    /// The device to work on, as chosen before; without it, the device the
    /// connection has chosen when the operation begins.
    void SetDevice(const DeviceIdentity& device) { m_chosen = device; }
    /// Asked before each file; true stops the operation at a safe point.
    void SetStopRequest(std::function<bool()> stopRequested) { m_stopRequested = std::move(stopRequested); }

protected:
    /// The device as chosen, checked against the one connected, claimed and
    /// held; false (and m_result filled) when it cannot be used.
    bool Begin(const char* what);
    /// Ends with `code` and `message` in the current step.
    void Fail(DataDiskCode code, const wxString& message);
    /// Ejects the data disk and follows the device back to serial mode; a
    /// failure only adds to an earlier failure's message.
    void LeaveDisk();
    /// After the disk went away: waits for the device to come back.
    void FollowDeviceBack();
    /// The data disk, once the device has restarted as it; empty when the
    /// operation failed (m_result says why).
    wxString OpenDataDisk();
    /// The disk is still there (checked again): a failed read or write was
    /// the file's, not a pulled cable.
    bool DiskStillThere(const wxString& diskPath);
    bool StopRequested() const { return m_stopRequested && m_stopRequested(); }
    void Report(const wxString& message, double fraction = -1);
    /// Handles events now and then during a long copy, so that the connection
    /// keeps polling.
    void KeepAlive();

    DeviceConnection& m_connection;
    ProgressObserver* m_observer;
    DiskSteps m_disk;
    DeviceIdentity m_chosen;
    DeviceIdentity m_device;
    std::function<bool()> m_stopRequested;
    std::unique_ptr<DeviceClaim> m_claim;
    std::unique_ptr<DeviceConnection::Hold> m_hold;
    UpdateStep m_step = UpdateStep::Done;
    DataDiskResult m_result;
    bool m_diskInUse = false;
    std::chrono::steady_clock::time_point m_lastEvents;
};

/// "datadisk", then the whole tree of the disk copied (read only) into a new
/// folder <root>/<device serial>/<UTC time>/data, the manifest written last;
/// then the eject and the device back in serial mode.
class DataDiskBackup : public DataDiskOperation
{
public:
    DataDiskBackup(DeviceConnection& connection, ProgressObserver* observer = nullptr);

    /// Where the device folders are; default backupstore::DefaultRoot().
    void SetRoot(const wxString& root) { m_root = root; }
    /// Every file read from the device, none linked from the previous backup.
    void SetFull(bool full) { m_full = full; }
    /// A file that cannot be read is recorded as skipped (with a warning)
    /// instead of leaving the backup incomplete.
    void SetSkipUnreadable(bool skip) { m_skipUnreadable = skip; }

    DataDiskResult Run();

private:
    struct Totals
    {
        uint64_t files = 0;
        uint64_t bytes = 0;
    };
    bool MakeFolder(const wxString& serialFolder);
    void LoadPrevious(const wxString& serialFolder);
    void Count(int folder, Totals& totals, int depth);
    /// Copies the folder `from` (on the disk) into `to`; false ends the backup.
    bool CopyFolder(int from, int to, const std::string& relative, int depth);
    bool CopyFile(int from, int to, const std::string& name, const std::string& relative,
                  const struct stat& st);
    /// A read of the disk failed at `relative`: the disk is gone, or the file
    /// cannot be read.
    bool ReadFailed(const std::string& relative, int error);
    /// A file that could not be read: recorded as skipped when that is
    /// allowed; false ends the backup.
    bool Skip(BackupEntry entry, int error);

    wxString m_root;
    bool m_full = false;
    bool m_skipUnreadable = false;

    // One run's values.
    wxString m_diskPath;
    wxString m_folder;
    FileDescriptor m_previousData{-1};
    std::vector<BackupEntry> m_previous;
    BackupManifest m_manifest;
    Totals m_total;
    uint64_t m_bytesDone = 0;
};

/// "datadisk", then every file of a complete backup written onto the data
/// disk (replacing files of the same path, deleting none) and read back past
/// the page cache; then the eject and the device back in serial mode.
class DataDiskRestore : public DataDiskOperation
{
public:
    DataDiskRestore(DeviceConnection& connection, ProgressObserver* observer = nullptr);

    /// A backup of another device may be restored onto this one.
    void SetAllowOtherDevice(bool allow) { m_allowOtherDevice = allow; }

    DataDiskResult Run(const wxString& backupFolder);

private:
    bool Fits(const wxString& diskPath);
    bool RestoreAll(const wxString& diskPath);
    /// The folder of `relative`'s parent on the disk, made where missing,
    /// never through a link.
    FileDescriptor OpenParent(int root, const std::string& relative, std::string* name);

    bool m_allowOtherDevice = false;
    wxString m_backupFolder;
    BackupManifest m_manifest;
};
