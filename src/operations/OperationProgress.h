// What a long device operation tells whoever shows it: the step it is in, a
// message for the user and, where the amount of work is known, how much of it
// is done.
#pragma once

#include <wx/string.h>

/// The steps of the operations on the device (the firmware update's in the
/// order they normally run, then the backup's and restore's own).
enum class UpdateStep
{
    CheckNames,
    CompareVersions,
    EjectLeftoverDisk,
    OpenDataDisk,
    CopyFiles,
    EjectAfterCopy,
    DeviceAfterCopy,
    Install,
    InstallRestart,
    DeviceAfterInstall,
    FlashComplete,
    FlashRestart,
    DeviceAfterFlash,
    CleanupPause,
    CleanupDataDisk,
    CleanupRemove,
    CleanupEject,
    CleanupDevice,
    ReadNewVersion,
    /// Backup: the data disk's tree copied into the backup's folder.
    BackupFiles,
    /// Backup: the manifest written, last.
    WriteManifest,
    /// Restore: the backup must fit on the data disk before anything is written.
    CheckFreeSpace,
    /// Restore: the backup's files written onto the data disk and read back.
    RestoreFiles,
    /// After the disk went away during the copy: the device back to its data
    /// disk, so that AbandonDisk can take back what was copied.
    RecoverDisk,
    /// After a failure while the device is a disk: copies removed, disk ejected.
    AbandonDisk,
    Done,
};

/// A short stable name of a step ("copy-files"), for logs and scripts.
const char* UpdateStepName(UpdateStep step);

struct OperationProgress
{
    UpdateStep step = UpdateStep::CheckNames;
    wxString message;
    /// 0..1 when the amount of work is known (copying, checking), else negative.
    double fraction = -1;
};

/// Receives progress on the thread that runs the operation, once per poll of a
/// wait and at every step change; it may handle events, but must not start
/// another operation on the same connection.
class ProgressObserver
{
public:
    virtual ~ProgressObserver() = default;
    virtual void OnProgress(const OperationProgress& progress) = 0;
};
