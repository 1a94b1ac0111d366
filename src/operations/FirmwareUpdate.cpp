#include "FirmwareUpdate.h"

#include "DeviceClaim.h"
#include "DeviceEvents.h"
#include "FirmwareFile.h"
#include "LineInterpreter.h"
#include "Serial.h"
#include "SystemVersion.h"
#include "deviceconnection.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr std::chrono::milliseconds kPollRest = DiskSteps::kPollRest;

/// Told when what an update copied could not be taken back.
wxString CopyMayRemainNote()
{
    return _("A partial copy of the OS file may remain on the Vellamox.");
}

wxString DifferentDeviceMessage()
{
    return _("Update Error: A different Vellamox is connected now.");
}

/// Path of `name` in the root of the device disk mounted at `diskPath`.
wxString DiskFilePath(const wxString& diskPath, const wxString& name)
{
    return diskPath + wxFileName::GetPathSeparator() + name;
}

} // namespace

const char* UpdateStepName(UpdateStep step)
{
    switch (step) {
    case UpdateStep::CheckNames:
        return "check-names";
    case UpdateStep::CompareVersions:
        return "compare-versions";
    case UpdateStep::EjectLeftoverDisk:
        return "eject-leftover-disk";
    case UpdateStep::OpenDataDisk:
        return "open-data-disk";
    case UpdateStep::CopyFiles:
        return "copy-files";
    case UpdateStep::EjectAfterCopy:
        return "eject-after-copy";
    case UpdateStep::DeviceAfterCopy:
        return "device-after-copy";
    case UpdateStep::Install:
        return "install";
    case UpdateStep::InstallRestart:
        return "install-restart";
    case UpdateStep::DeviceAfterInstall:
        return "device-after-install";
    case UpdateStep::FlashComplete:
        return "flash-complete";
    case UpdateStep::FlashRestart:
        return "flash-restart";
    case UpdateStep::DeviceAfterFlash:
        return "device-after-flash";
    case UpdateStep::CleanupPause:
        return "cleanup-pause";
    case UpdateStep::CleanupDataDisk:
        return "cleanup-data-disk";
    case UpdateStep::CleanupRemove:
        return "cleanup-remove";
    case UpdateStep::CleanupEject:
        return "cleanup-eject";
    case UpdateStep::CleanupDevice:
        return "cleanup-device";
    case UpdateStep::ReadNewVersion:
        return "read-new-version";
    case UpdateStep::BackupFiles:
        return "backup-files";
    case UpdateStep::WriteManifest:
        return "write-manifest";
    case UpdateStep::CheckFreeSpace:
        return "check-free-space";
    case UpdateStep::RestoreFiles:
        return "restore-files";
    case UpdateStep::RecoverDisk:
        return "recover-disk";
    case UpdateStep::AbandonDisk:
        return "abandon-disk";
    case UpdateStep::Done:
        return "done";
    }
    return "?";
}

FirmwareUpdate::FirmwareUpdate(DeviceConnection& connection, ProgressObserver* observer)
    : m_connection(connection), m_observer(observer),
      m_disk(connection, [this](const wxString& message) { Report(message); })
{
    SetTimings(m_timings);
}

void FirmwareUpdate::SetTimings(const Timings& timings)
{
    m_timings = timings;
    m_disk.SetTimings({timings.diskEject, timings.dataDisk, timings.device, timings.ejectRetryPause});
}

UpdateResult FirmwareUpdate::Run(const wxString& osPath, const wxString& keyPath, bool allowOlder)
{
    m_result = UpdateResult();
    m_osPath = osPath;
    m_keyPath = keyPath;
    m_allowOlder = allowOlder;
    m_osName.clear();
    m_keyName.clear();
    m_osVersion.clear();
    m_installed = false;
    m_diskInUse = false;
    m_copiesMade = false;

    DeviceIdentity chosen;
    chosen.port = m_chosenPort;
    chosen.usbSerial = m_chosenUsbSerial;
    chosen.serialNumber = m_chosenSerialNumber;
    m_step = UpdateStep::CheckNames;
    // Without a device chosen and connected the update ends at the version
    // check, before anything is sent; with one, it is checked again (it may
    // have gone, or another taken its place, while the files were being
    // chosen) and claimed, so that no other program that honours the claim
    // takes it while it leaves the bus in its restarts.
    std::unique_ptr<DeviceClaim> claim;
    if (chosen.IsKnown() || m_connection.ConnectionIsOpen()) {
        claim = std::make_unique<DeviceClaim>(m_connection, chosen);
        switch (claim->GetOutcome()) {
        case DeviceClaim::Outcome::Claimed:
            break;
        case DeviceClaim::Outcome::Gone:
        case DeviceClaim::Outcome::Different:
            wxLogMessage("The update was not started: %s.", claim->Problem());
            Fail(UpdateCode::DifferentDevice, DifferentDeviceMessage());
            return m_result;
        case DeviceClaim::Outcome::Busy:
            Fail(UpdateCode::DeviceBusy,
                 _("Update Error: The Vellamox is being updated by another program."));
            return m_result;
        case DeviceClaim::Outcome::Unavailable:
            wxLogMessage("The update was not started: %s", claim->Problem());
            Fail(UpdateCode::NoClaim,
                 _("Update Error: The Vellamox could not be reserved for this program."));
            return m_result;
        }
    }
    // It stays the one the connection works on until the end, and no other
    // device on its port is taken for it.
    const DeviceConnection::Hold hold(m_connection, claim ? claim->Device() : m_connection.ChosenDevice());
    while (m_step != UpdateStep::Done) {
        m_step = Perform(m_step);
        if (m_connection.DifferentDeviceOnPort() && m_result.code != UpdateCode::DifferentDevice) {
            // Nothing more is done: every step from here would act on a device
            // that is not the one being updated.
            m_result.code = UpdateCode::DifferentDevice;
            m_result.message = DifferentDeviceMessage();
            m_result.step = m_step;
            m_result.leftAsDisk = false;
            break;
        }
    }
    return m_result;
}

void FirmwareUpdate::SetDevice(const DeviceIdentity& device)
{
    m_chosenPort = device.port;
    m_chosenUsbSerial = device.usbSerial;
    m_chosenSerialNumber = device.serialNumber;
}

UpdateStep FirmwareUpdate::FailWithoutDataDisk()
{
    if (m_disk.SawRecoveryDisk()) {
        // It is a disk now, only the wrong one: eject it all the same.
        m_diskInUse = true;
        return Fail(
            UpdateCode::RecoveryDisk,
            _("Update Error: The Vellamox shows its recovery disk \"ZEPHRA\" instead of its data disk."));
    }
    return Fail(UpdateCode::DiskNotFound, _("Update Error: Vellamox disk not found."));
}

UpdateStep FirmwareUpdate::Fail(UpdateCode code, const wxString& message)
{
    m_result.code = code;
    m_result.message = message;
    m_result.step = m_step;
    return m_diskInUse ? UpdateStep::AbandonDisk : UpdateStep::Done;
}

UpdateStep FirmwareUpdate::Perform(UpdateStep step)
{
    switch (step) {
    case UpdateStep::CheckNames: {
        const wxString osName = wxFileName(m_osPath).GetFullName();
        const wxString keyName = m_keyPath.empty() ? wxString() : wxFileName(m_keyPath).GetFullName();
        // The names travel inside a one-line command: a line feed in a name
        // would end it early and send the rest as a command of its own.
        for (const wxString& name : {osName, keyName}) {
            if (!IsSendableFileName(name)) {
                return Fail(
                    UpdateCode::FileNameNotSendable,
                    wxString::Format(_("Update Error: The file name '%s' cannot be sent to the device."),
                                     PrintableFileName(name)));
            }
        }
        m_osName = DeviceFileName(osName);
        m_keyName = DeviceFileName(keyName);
        return UpdateStep::CompareVersions;
    }
    case UpdateStep::CompareVersions: {
        Report(_("Comparing firmware versions..."));
        wxString deviceVersion;
        m_connection.GetDeviceInfo(nullptr, nullptr, &deviceVersion);
        if (deviceVersion.empty()) {
            return Fail(UpdateCode::DeviceVersionUnknown,
                        _("Update Error: Device version could not be determined."));
        }
        const wxString fileError = ReadFirmwareFileVersion(m_osPath, m_osVersion);
        if (!fileError.empty()) {
            const bool invalid = fileError == _("Update Error: Invalid firmware file.");
            return Fail(invalid ? UpdateCode::InvalidFile : UpdateCode::CannotOpenFile, fileError);
        }
        // White space around the version text is not part of the version.
        if (!m_allowOlder &&
            VLK::SystemVersion(deviceVersion) > VLK::SystemVersion(ComparableVersion(m_osVersion))) {
            return Fail(UpdateCode::TooOld, _("Update Error: Firmware file is too old."));
        }
        Report(_("Restarting Vellamox..."));
        ProcessEventsNow();
        return UpdateStep::EjectLeftoverDisk;
    }
    case UpdateStep::EjectLeftoverDisk:
        if (!WaitForDiskEject()) {
            return Fail(UpdateCode::UnmountFailed, _("Update Error: Vellamox could not be unmounted."));
        }
        return UpdateStep::OpenDataDisk;
    case UpdateStep::OpenDataDisk:
        if (!WaitForDataDisk()) {
            return FailWithoutDataDisk();
        }
        m_diskInUse = true;
        return UpdateStep::CopyFiles;
    case UpdateStep::CopyFiles: {
        Report(_("Copying files to Vellamox..."), 0);
        ProcessEventsNow();
        // The disk can vanish between the check and here; an empty mount path
        // would put the files into the computer's own root directory.
        const wxString diskPath = m_connection.DeviceDisk();
        if (diskPath.empty()) {
            return Fail(UpdateCode::DiskNotFound, _("Update Error: Vellamox disk not found."));
        }
        if (!CopyToDisk(diskPath)) {
            if (m_connection.DeviceDisk() == diskPath) {
                return UpdateStep::AbandonDisk;
            }
            // Pulled out, or the device left disk mode, half way: nothing was
            // compared, and what was written may still be on its storage.
            m_diskInUse = false;
            Fail(UpdateCode::DiskLost, _("Update Error: The Vellamox disk went away during the copy."));
            return UpdateStep::RecoverDisk;
        }
        return UpdateStep::EjectAfterCopy;
    }
    case UpdateStep::EjectAfterCopy:
        if (!WaitForDiskEject()) {
            return Fail(UpdateCode::UnmountFailed, _("Update Error: Vellamox could not be unmounted."));
        }
        m_diskInUse = false;
        return UpdateStep::DeviceAfterCopy;
    case UpdateStep::DeviceAfterCopy:
        if (!WaitForDevice()) {
            return Fail(UpdateCode::DeviceNotFound, _("Update Error: Vellamox could not be found."));
        }
        return UpdateStep::Install;
    case UpdateStep::Install:
        m_installed = WaitForFirmwareUpdate(m_osName, m_keyName);
        // A failed install still gets the clean-up: the copies must not stay.
        return m_installed ? UpdateStep::InstallRestart : UpdateStep::CleanupPause;
    case UpdateStep::InstallRestart:
        if (!WaitForDeviceDisconnect(m_timings.deviceRestart)) {
            return Fail(UpdateCode::StillConnected, _("Update Error: Vellamox is still connected."));
        }
        return UpdateStep::DeviceAfterInstall;
    case UpdateStep::DeviceAfterInstall:
        if (!WaitForDevice()) {
            return Fail(UpdateCode::DeviceNotFound, _("Update Error: Vellamox could not be found."));
        }
        return UpdateStep::FlashComplete;
    case UpdateStep::FlashComplete:
        m_installed = WaitForFirmwareUpdateSuccess();
        return m_installed ? UpdateStep::FlashRestart : UpdateStep::DeviceAfterFlash;
    case UpdateStep::FlashRestart:
        if (!WaitForDeviceDisconnect(m_timings.deviceRestart)) {
            return Fail(UpdateCode::StillConnected, _("Update Error: Vellamox is still connected."));
        }
        return UpdateStep::DeviceAfterFlash;
    case UpdateStep::DeviceAfterFlash:
        if (!WaitForDevice()) {
            return Fail(UpdateCode::DeviceNotFound, _("Update Error: Vellamox could not be found."));
        }
        return UpdateStep::CleanupPause;
    case UpdateStep::CleanupPause:
        Report(_("Cleaning Up..."));
        ProcessEventsNow();
        WaitUntil({m_timings.cleanupPause, _("Cleaning Up..."), {}, kPollRest}, [] { return false; });
        return UpdateStep::CleanupDataDisk;
    case UpdateStep::CleanupDataDisk:
        if (!WaitForDataDisk()) {
            return FailWithoutDataDisk();
        }
        m_diskInUse = true;
        return UpdateStep::CleanupRemove;
    case UpdateStep::CleanupRemove: {
        // Never delete relative to the computer's root directory.
        const wxString diskPath = m_connection.DeviceDisk();
        if (diskPath.empty()) {
            return Fail(UpdateCode::DiskNotFound, _("Update Error: Vellamox disk not found."));
        }
        if (!RemoveCopies(diskPath, true)) {
            return Fail(UpdateCode::RemoveFailed, _("Update Error: Remove file failed."));
        }
        return UpdateStep::CleanupEject;
    }
    case UpdateStep::CleanupEject:
        if (!WaitForDiskEject()) {
            return Fail(UpdateCode::UnmountFailed, _("Update Error: Vellamox could not be unmounted."));
        }
        m_diskInUse = false;
        return UpdateStep::CleanupDevice;
    case UpdateStep::CleanupDevice:
        if (!WaitForDevice()) {
            return Fail(UpdateCode::DeviceNotFound, _("Update Error: Vellamox could not be found."));
        }
        return UpdateStep::ReadNewVersion;
    case UpdateStep::ReadNewVersion: {
        // Read into a fresh string: the version from before the update must
        // never be reported as the new one.
        wxString newVersion;
        m_connection.GetDeviceInfo(nullptr, nullptr, &newVersion);
        m_result.deviceVersion = newVersion;
        m_result.step = UpdateStep::ReadNewVersion;
        // The device reports its version without the white space the file's
        // entry may carry around it ("2.7.0\n"), as in the check before.
        if (m_installed && ComparableVersion(newVersion) == ComparableVersion(m_osVersion)) {
            m_result.code = UpdateCode::Success;
            m_result.message = wxString::Format(_("Update Successful: Device firmware version is: %s."),
                                                EscapeDeviceText(newVersion));
        } else {
            m_result.code = UpdateCode::Failed;
            m_result.message = wxString::Format(_("Update Failed: Device firmware version is: %s."),
                                                EscapeDeviceText(newVersion));
        }
        return UpdateStep::Done;
    }
    case UpdateStep::RecoverDisk: {
        // Back to its data disk (once it is back at all), where AbandonDisk
        // takes away what was copied.
        if (!m_connection.HasDataDisk() && WaitForDevice()) {
            WaitForDataDisk();
        }
        const bool dataDisk = m_connection.HasDataDisk();
        if (!dataDisk) {
            m_result.message += "\n" + CopyMayRemainNote();
        }
        if (dataDisk || m_disk.SawRecoveryDisk()) {
            m_diskInUse = true;
            return UpdateStep::AbandonDisk;
        }
        return UpdateStep::Done;
    }
    case UpdateStep::AbandonDisk: {
        // The device must not stay a disk after a failure: take back what was
        // copied and eject it, so that it returns to normal.
        m_diskInUse = false;
        const wxString diskPath = m_connection.DeviceDisk();
        bool removed = false;
        if (!diskPath.empty()) {
            wxLogNull quiet; // a copy that was never made is no news
            removed = RemoveCopies(diskPath, false);
        }
        if (m_result.code == UpdateCode::DiskLost && !removed) {
            m_result.message += "\n" + CopyMayRemainNote();
        }
        bool ejected = false;
        if (m_result.code != UpdateCode::UnmountFailed) {
            // Any device disk, the recovery disk included.
            ejected = m_disk.WaitForAnyDiskEject();
        }
        if (!ejected) {
            m_result.leftAsDisk = true;
            m_result.message +=
                "\n" +
                _("The Vellamox is still connected as a disk and must be ejected in the file manager.");
        }
        return UpdateStep::Done;
    }
    case UpdateStep::BackupFiles:
    case UpdateStep::WriteManifest:
    case UpdateStep::CheckFreeSpace:
    case UpdateStep::RestoreFiles:
        // Steps of the backup and the restore, never the update's.
    case UpdateStep::Done:
        break;
    }
    return UpdateStep::Done;
}

bool FirmwareUpdate::CopyToDisk(const wxString& diskPath)
{
    struct Copy
    {
        wxString from;
        wxString name;
    };
    std::vector<Copy> copies = {{m_osPath, m_osName}};
    if (!m_keyPath.empty()) {
        copies.push_back({m_keyPath, m_keyName});
    }
    // One bar for both files: the key file is small next to the OS file.
    uint64_t total = 0;
    for (const Copy& copy : copies) {
        total += 2 * static_cast<uint64_t>(wxFileName::GetSize(copy.from).GetValue());
    }
    uint64_t before = 0;
    const wxString message = _("Copying files to Vellamox...");
    for (const Copy& copy : copies) {
        m_copiesMade = true;
        uint64_t fileTotal = 0;
        const CopyCheck check =
            CopyAndCheck(copy.from, DiskFilePath(diskPath, copy.name), [&](uint64_t done, uint64_t all) {
                fileTotal = all;
                if (total > 0) {
                    Report(message, static_cast<double>(before + done) / static_cast<double>(total));
                }
            });
        before += fileTotal;
        if (!check.copied) {
            Fail(UpdateCode::CopyFailed, _("Update Error: Copy file failed."));
            return false;
        }
        wxLogMessage("Copied %s: SHA-256 %s, read back from the disk %s", copy.name, check.sourceSha256,
                     check.copySha256.empty() ? std::string("(unreadable)") : check.copySha256);
        if (!check.matches) {
            Fail(UpdateCode::CopyMismatch,
                 _("Update Error: The copy on the Vellamox disk does not match the OS file."));
            return false;
        }
    }
    return true;
}

bool FirmwareUpdate::RemoveCopies(const wxString& diskPath, bool strict)
{
    if (!m_copiesMade) {
        return true;
    }
    bool removed = true;
    for (const wxString& name : {m_osName, m_keyName}) {
        if (name.empty()) {
            continue;
        }
        const wxString path = DiskFilePath(diskPath, name);
        // The clean-up expects its copies to be there; after a failure some may
        // never have been made.
        if ((strict || wxFileExists(path)) && !wxRemoveFile(path)) {
            removed = false;
        }
    }
    return removed;
}

void FirmwareUpdate::Report(const wxString& message, double fraction)
{
    if (m_observer) {
        OperationProgress progress;
        progress.step = m_step;
        progress.message = message;
        progress.fraction = fraction;
        m_observer->OnProgress(progress);
    }
}

bool FirmwareUpdate::WaitUntil(const DiskSteps::Wait& wait, const std::function<bool()>& done)
{
    return m_disk.WaitUntil(wait, done);
}

bool FirmwareUpdate::WaitForDiskEject()
{
    return m_disk.WaitForDiskEject();
}

bool FirmwareUpdate::WaitForDataDisk()
{
    return m_disk.WaitForDataDisk();
}

bool FirmwareUpdate::WaitForDevice()
{
    return m_disk.WaitForDevice();
}

bool FirmwareUpdate::WaitForDeviceDisconnect(std::chrono::milliseconds timeout)
{
    return m_disk.WaitForDeviceDisconnect(timeout);
}

bool FirmwareUpdate::WaitForFirmwareUpdate(const wxString& osName, const wxString& keyName)
{
    // The progress lines are ours to read; the connection must not consume them.
    m_connection.SetReadMode(DeviceReadModeManual);
    m_connection.UpdateFirmware(osName, keyName);
    Report("Installing firmware...");

    bool success = false;
    WaitUntil({m_timings.install, "", {}, kPollRest}, [&] {
        // Every line waiting is read at once; the wait rests only when none is.
        for (wxString line = m_connection.ReadSerialLine(); !line.empty();
             line = m_connection.ReadSerialLine()) {
            wxString text;
            if (line.StartsWith("fwup:", &text)) {
                // The device writes a space after the colon ("fwup: Update
                // ready, restarting"); taken literally, the ready message would
                // never match and every good install would end as a failure.
                wxString report = text;
                report.Trim(false).Trim(true);
                if (text.Contains("failed")) {
                    wxLogMessage("%s", EscapeDeviceText(text));
                    m_result.deviceReason = report;
                    return true;
                }
                if (report == "Update ready, restarting") {
                    success = true;
                    return true;
                }
                Report(wxString::Format("Unpacking firmware: %s.", EscapeDeviceText(report)));
            } else if (line.StartsWith("fwup_error:")) {
                wxLogMessage("%s", EscapeDeviceText(line));
                m_result.deviceReason = line;
                return true;
            }
        }
        return false;
    });

    Report("Firmware installed...");
    m_connection.SetReadMode(DeviceReadModeAutomatic);
    if (!success) {
        wxLogMessage("Firmware unpacking error.");
    }
    return success;
}

bool FirmwareUpdate::WaitForFirmwareUpdateSuccess()
{
    m_connection.SetReadMode(DeviceReadModeManual);
    const bool success = WaitUntil({m_timings.flashComplete, _("Applying Update..."), {}, kPollRest}, [this] {
        // The report may already have been taken by the connection while it
        // consumed lines on its own (with the version reply, before this wait).
        if (m_connection.TakeFlashComplete()) {
            return true;
        }
        for (wxString line = m_connection.ReadSerialLine(); !line.empty();
             line = m_connection.ReadSerialLine()) {
            if (line.Contains("flash complete")) {
                // Taken here: the connection's note of it is used up too.
                m_connection.TakeFlashComplete();
                return true;
            }
        }
        return false;
    });
    if (!success) {
        wxLogMessage("Waiting for flash complete timeout.");
    }
    m_connection.SetReadMode(DeviceReadModeAutomatic);
    return success;
}

wxString FactoryResetWarning()
{
    return _(
        "This will permanently erase all games and data on the device, are you sure you want to continue?");
}

ResetResult SendFactoryReset(DeviceConnection& connection, const DeviceIdentity& device)
{
    ResetResult result;
    const DeviceClaim claim(connection, device);
    result.message = claim.Problem();
    switch (claim.GetOutcome()) {
    case DeviceClaim::Outcome::Claimed:
        break;
    case DeviceClaim::Outcome::Gone:
        result.code = ResetCode::DeviceGone;
        return result;
    case DeviceClaim::Outcome::Different:
        result.code = ResetCode::DifferentDevice;
        return result;
    case DeviceClaim::Outcome::Busy:
        result.code = ResetCode::DeviceBusy;
        return result;
    case DeviceClaim::Outcome::Unavailable:
        result.code = ResetCode::NoClaim;
        return result;
    }
    if (VLK::VellamoxSerialWriteLine("factoryreset") <= 0) {
        result.code = ResetCode::WriteFailed;
        result.message = "the factory reset could not be sent to the Vellamox";
        return result;
    }
    result.message = wxString::Format("Factory reset sent to the Vellamox on %s.", claim.Device().Describe());
    return result;
}
