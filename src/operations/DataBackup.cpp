/*
 * Copies the tree of a device's data disk into a new backup folder on the computer, and writes
 * such a backup back onto the disk. Both operations share one path: Begin reserves the device,
 * OpenDataDisk waits for its disk and returns the path, the copying runs on that path, and
 * LeaveDisk ejects the disk, or FollowDeviceBack takes over when it was lost. The outcome gathers
 * in m_result, where Fail also records m_step, so the step must be set before the work it names. A
 * backup lists entries in m_manifest while it copies, and the restore walks that list in the same
 * order. Neither removes files from the disk that the backup does not list.
 */
#include "DataBackup.h"

#include "DeviceClaim.h"
#include "LineQueue.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// A tree deeper than this is not an owner's; it would only run out of
// descriptors.
constexpr int kMaxDepth = 256;
// How often a long copy lets the connection poll.
constexpr std::chrono::milliseconds kEventsEvery(50);
// The name a restored file is written under until it has been read back.
constexpr const char* kRestoreTemporary = ".vellamox-restore.partial";

// The bytes are passed with their length, so the conversion does not depend on a terminating NUL.
// BytesFromText is used for the way back.
wxString Text(const std::string& bytes)
{
    return TextFromBytes(bytes.data(), bytes.size());
}

// An empty folder stands for the disk's root, so "" and "a" give "a", while "a" and "b" give
// "a/b". The result has to stay relative: linkat and openat ignore their folder descriptor when
// the path starts with '/'.
std::string Join(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

// The text is 20 characters and a NUL, which fits the 32 bytes. The trailing Z is true only
// because gmtime_r, not localtime_r, fills the fields.
std::string UtcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc = {};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

/// The names in a folder (without "." and ".."), in byte order: the same
/// order at every run, for the manifest and for the progress.
bool FolderNames(int folder, std::vector<std::string>* names, int* error)
{
    // fdopendir takes its descriptor over and closedir closes it, so a duplicate is given away and
    // the caller's `folder` stays open for the openat calls that follow.
    const int copy = dup(folder);
    DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!dir) {
        *error = errno;
        // Without a DIR there is no closedir to close the duplicate. The error was saved first, as
        // close may change errno.
        if (copy >= 0) {
            close(copy);
        }
        return false;
    }
    // A duplicate shares its read position with the original. The backup lists the root twice
    // through one descriptor, in Count and then in CopyFolder, and the second listing would come
    // out empty without this.
    rewinddir(dir);
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before every call, because storing a name may change it in between.
    errno = 0;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names->push_back(name);
        }
        errno = 0;
    }
    *error = errno;
    closedir(dir);
    std::sort(names->begin(), names->end());
    // On an error the names read so far are still in the list, but the callers here give up on the
    // folder instead of using a partial listing.
    return *error == 0;
}

/// Opens a file of the device disk for reading only, without updating its
/// access time where the system lets this user ask for that: the backup
/// leaves the disk as it found it.
int OpenForReading(int folder, const std::string& name)
{
    // The name was examined with fstatat before this open and may be something else by now:
    // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a FIFO without a writer from blocking the
    // backup.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Linux grants O_NOATIME only to the file's owner or a privileged process and answers EPERM
    // otherwise. Just that error leads to the second try without the flag; other errors are the
    // file's own and go to the caller in errno.
    const int fd = openat(folder, name.c_str(), flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) {
        return fd;
    }
    return openat(folder, name.c_str(), flags);
}

// The comparison is exact down to the nanosecond. A file whose time differs at all counts as
// changed and is copied again, which costs space but never links old content.
bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

// There is no default case, so a compiler can warn when a code is added without a name. The "?" at
// the end is for a value that no case names.
const char* DataDiskCodeName(DataDiskCode code)
{
    switch (code) {
    case DataDiskCode::Success:
        return "success";
    case DataDiskCode::DeviceGone:
        return "device-gone";
    case DataDiskCode::DifferentDevice:
        return "different-device";
    case DataDiskCode::DeviceBusy:
        return "device-busy";
    case DataDiskCode::NoClaim:
        return "no-claim";
    case DataDiskCode::DiskNotFound:
        return "disk-not-found";
    case DataDiskCode::RecoveryDisk:
        return "recovery-disk";
    case DataDiskCode::UnmountFailed:
        return "unmount-failed";
    case DataDiskCode::DiskLost:
        return "disk-lost";
    case DataDiskCode::UnreadableFile:
        return "unreadable-file";
    case DataDiskCode::HostWriteFailed:
        return "host-write-failed";
    case DataDiskCode::Stopped:
        return "stopped";
    case DataDiskCode::Incomplete:
        return "incomplete";
    case DataDiskCode::Damaged:
        return "damaged";
    case DataDiskCode::LaterVersion:
        return "later-version";
    case DataDiskCode::OtherDevice:
        return "other-device";
    case DataDiskCode::NoSpace:
        return "no-space";
    case DataDiskCode::WriteFailed:
        return "write-failed";
    case DataDiskCode::CopyMismatch:
        return "copy-mismatch";
    }
    return "?";
}

// --- Shared ------------------------------------------------------------------

DataDiskOperation::DataDiskOperation(DeviceConnection& connection, ProgressObserver* observer)
    : m_connection(connection), m_observer(observer),
      m_disk(connection, [this](const wxString& message) { Report(message); })
{
}

// Destroying m_claim needs DeviceClaim as a complete type, which it is here.
DataDiskOperation::~DataDiskOperation() = default;

// The step sent along is whatever m_step holds now, also for the messages that m_disk sends
// through the constructor's callback. Set m_step first, then report. Without an observer nothing
// happens.
void DataDiskOperation::Report(const wxString& message, double fraction)
{
    if (m_observer) {
        OperationProgress progress;
        progress.step = m_step;
        progress.message = message;
        progress.fraction = fraction;
        m_observer->OnProgress(progress);
    }
}

void DataDiskOperation::KeepAlive()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastEvents >= kEventsEvery) {
        // The time is stored before the events run, so a handler that gets back here within 50 ms
        // does not start another round.
        m_lastEvents = now;
        ProcessEventsNow();
    }
}

// A later call overwrites the code, message and step of an earlier one. Code that may run after a
// failure, such as LeaveDisk, therefore checks the code first and then only appends to the
// message.
void DataDiskOperation::Fail(DataDiskCode code, const wxString& message)
{
    m_result.code = code;
    m_result.message = message;
    m_result.step = m_step;
}

// `what` is used for the log alone. On false the failure is already in m_result and the disk has
// not been asked for, so the callers return without LeaveDisk.
bool DataDiskOperation::Begin(const char* what)
{
    m_claim = std::make_unique<DeviceClaim>(m_connection, m_chosen);
    // Taken before the outcome is looked at, because the message for a missing device describes
    // it.
    m_device = m_claim->Device();
    switch (m_claim->GetOutcome()) {
    case DeviceClaim::Outcome::Claimed:
        break;
    case DeviceClaim::Outcome::Gone:
        Fail(DataDiskCode::DeviceGone, wxString::Format(_("The Vellamox chosen (%s) is not connected."),
                                                        m_device.IsKnown() ? m_device.Describe() : "none"));
        return false;
    case DeviceClaim::Outcome::Different:
        wxLogMessage("The %s was not started: %s.", what, m_claim->Problem());
        Fail(DataDiskCode::DifferentDevice, _("A different Vellamox is connected now."));
        return false;
    case DeviceClaim::Outcome::Busy:
        Fail(DataDiskCode::DeviceBusy, _("Another program is working on the Vellamox."));
        return false;
    case DeviceClaim::Outcome::Unavailable:
        wxLogMessage("The %s was not started: %s", what, m_claim->Problem());
        Fail(DataDiskCode::NoClaim, _("The Vellamox could not be reserved for this program."));
        return false;
    }
    // The hold is made only once the claim has succeeded. Both are members, so they last beyond
    // this method and cover the copying and the eject at the end.
    m_hold = std::make_unique<DeviceConnection::Hold>(m_connection, m_device);
    return true;
}

// Returns an empty path on failure, with the reason in m_result. The caller must still call
// LeaveDisk then: the recovery disk, or a data disk without a path, is connected and has to be
// ejected, and m_diskInUse says so.
wxString DataDiskOperation::OpenDataDisk()
{
    // A disk still mounted from earlier is ejected first, so that the wait below is for a newly
    // connected one.
    m_step = UpdateStep::EjectLeftoverDisk;
    if (!m_disk.WaitForDiskEject()) {
        Fail(DataDiskCode::UnmountFailed, _("The Vellamox could not be unmounted."));
        return wxString();
    }
    m_step = UpdateStep::OpenDataDisk;
    Report(_("Restarting Vellamox..."));
    if (!m_disk.WaitForDataDisk()) {
        if (m_disk.SawRecoveryDisk()) {
            // It is the wrong disk, but it is a disk all the same. Marking it in use makes
            // LeaveDisk eject it, whereas for a disk that was never found LeaveDisk returns at
            // once.
            m_diskInUse = true;
            Fail(DataDiskCode::RecoveryDisk,
                 _("The Vellamox shows its recovery disk \"ZEPHRA\" instead of its data disk."));
        } else {
            Fail(DataDiskCode::DiskNotFound, _("The Vellamox disk was not found."));
        }
        return wxString();
    }
    m_diskInUse = true;
    // An empty path would be this computer's own root folder.
    const wxString path = m_connection.DeviceDisk();
    if (path.empty()) {
        Fail(DataDiskCode::DiskNotFound, _("The Vellamox disk was not found."));
    }
    return path;
}

// Tells a file that fails from a disk that is gone. The path is compared too, because a disk
// mounted elsewhere is not the one the open descriptors and built paths belong to.
bool DataDiskOperation::DiskStillThere(const wxString& diskPath)
{
    return m_connection.HasDataDisk() && m_connection.DeviceDisk() == diskPath;
}

// Used instead of LeaveDisk when the result is DiskLost, as there may be nothing left to eject.
// That code stays in the result: whatever happens here can only add a line to the message.
void DataDiskOperation::FollowDeviceBack()
{
    m_diskInUse = false;
    if (!m_connection.HasDataDisk() && m_disk.WaitForDevice()) {
        return;
    }
    // A disk is connected after all, either from the start or since the wait began. It is marked
    // in use again, as LeaveDisk would otherwise return without ejecting it.
    if (m_connection.HasDataDisk()) {
        m_diskInUse = true;
        LeaveDisk();
        return;
    }
    m_result.message += "\n" + _("The Vellamox did not come back.");
}

// Ejects the disk and waits for the device to come back. A failure here becomes the result only if
// the work itself succeeded; otherwise the first failure keeps its code and step, and a line is
// added. A restore that wrote every file but could not eject thus ends with UnmountFailed and its
// file counts intact.
void DataDiskOperation::LeaveDisk()
{
    if (!m_diskInUse) {
        return;
    }
    // Cleared before the eject is tried, so a second call does nothing, even after an eject that
    // failed.
    m_diskInUse = false;
    const bool failedBefore = m_result.code != DataDiskCode::Success;
    if (!failedBefore) {
        m_step = UpdateStep::EjectAfterCopy;
    }
    // Any disk is accepted here, since OpenDataDisk may have ended with the recovery disk instead
    // of the data disk.
    if (!m_disk.WaitForAnyDiskEject()) {
        m_result.leftAsDisk = true;
        if (!failedBefore) {
            Fail(DataDiskCode::UnmountFailed, _("The Vellamox could not be unmounted."));
        }
        m_result.message +=
            "\n" + _("The Vellamox is still connected as a disk and must be ejected in the file manager.");
        return;
    }
    if (!failedBefore) {
        m_step = UpdateStep::DeviceAfterCopy;
    }
    if (!m_disk.WaitForDevice()) {
        if (!failedBefore) {
            Fail(DataDiskCode::DeviceGone, _("The Vellamox did not come back after the eject."));
        } else {
            m_result.message += "\n" + _("The Vellamox did not come back after the eject.");
        }
    }
}

// --- Backup ------------------------------------------------------------------

DataDiskBackup::DataDiskBackup(DeviceConnection& connection, ProgressObserver* observer)
    : DataDiskOperation(connection, observer)
{
}

// Makes one backup. Every early return before OpenDataDisk leaves the device running as it was;
// from there on, each way out passes through LeaveDisk or FollowDeviceBack.
DataDiskResult DataDiskBackup::Run()
{
    // State of an earlier run is cleared, so that the same object can run again without its old
    // entries entering the new manifest or its old previous backup being linked.
    m_result = DataDiskResult();
    m_step = UpdateStep::CheckNames;
    m_diskInUse = false;
    m_previous.clear();
    m_previousData = FileDescriptor(-1);
    m_manifest = BackupManifest();
    m_total = Totals();
    m_bytesDone = 0;
    if (!Begin("backup")) {
        return m_result;
    }
    // The serial number names the device's folder. FolderNameOf never returns an empty name, so
    // devices without a number would share one folder and be taken for each other's previous
    // backups.
    if (m_device.serialNumber.empty()) {
        Fail(DataDiskCode::DeviceGone, _("The Vellamox did not tell its serial number."));
        return m_result;
    }
    const wxString serialFolder = backupstore::FolderNameOf(m_device.serialNumber);
    // The previous backup is chosen before this one's folder exists.
    if (!m_full) {
        LoadPrevious(serialFolder);
    }
    // What cannot be written here is known before the device is touched.
    if (!MakeFolder(serialFolder)) {
        return m_result;
    }
    m_result.backupFolder = m_folder;
    m_manifest.format = backupstore::kFormat;
    m_manifest.programVersion = backupstore::ProgramVersion();
    m_manifest.serialNumber = BytesFromText(m_device.serialNumber);
    m_manifest.usbPort = BytesFromText(m_device.port);
    // The clock is read again after MakeFolder named the folder, so this time can be slightly
    // later than the one in the folder's name.
    m_manifest.created = UtcNow();

    m_diskPath = OpenDataDisk();
    if (m_diskPath.empty()) {
        LeaveDisk();
        return m_result;
    }
    m_step = UpdateStep::BackupFiles;
    Report(_("Backing up games and data..."), 0);
    // Both trees are walked from descriptors, one name at a time, so long paths do not matter and
    // a renamed parent folder cannot redirect a copy.
    const std::string dataPath = BytesFromText(m_folder) + "/" + backupstore::kDataName;
    FileDescriptor disk(open(BytesFromText(m_diskPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FileDescriptor data(open(dataPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    bool copied = false;
    if (disk.Get() < 0) {
        // An empty path means the root, which ReadFailed does not skip even with m_skipUnreadable
        // set. The result is therefore a failure here and the return value is not needed.
        ReadFailed("", errno);
    } else if (data.Get() < 0) {
        Fail(DataDiskCode::HostWriteFailed, wxString::Format(_("The backup folder %s cannot be written: %s"),
                                                             m_folder, wxString(std::strerror(errno))));
    } else {
        // A first pass over the disk gives the total that the progress fraction is measured
        // against. It decides nothing about what is copied.
        Count(disk.Get(), m_total, 0);
        copied = CopyFolder(disk.Get(), data.Get(), "", 0);
    }
    // An open descriptor on the disk keeps its file system busy, and the unmount in LeaveDisk
    // would fail.
    disk.Close();
    if (copied) {
        m_step = UpdateStep::WriteManifest;
        Report(_("Writing the backup's manifest..."));
        // Every copy on the computer's disk first, then the manifest that
        // says they are there.
        std::string problem;
        // CopyIntoNewFile does not flush its files, so syncfs does it once for all of them. The
        // order matters: if Store came first, a power cut could leave a complete manifest that
        // lists files whose content never reached the disk. `problem` is empty when syncfs is what
        // failed, and errno is shown then.
        if (syncfs(data.Get()) != 0 || !backupstore::Store(m_folder, m_manifest, &problem)) {
            Fail(DataDiskCode::HostWriteFailed,
                 wxString::Format(_("The backup's manifest could not be written in %s: %s"), m_folder,
                                  Text(problem.empty() ? std::strerror(errno) : problem)));
        }
    }
    if (m_result.code == DataDiskCode::Success) {
        // LeaveDisk runs after this and replaces the message if the eject fails, so the text is
        // final only when the whole run succeeded.
        m_result.message = wxString::Format(_("Backup complete: %llu files, %llu bytes in %s."),
                                            static_cast<unsigned long long>(m_result.files),
                                            static_cast<unsigned long long>(m_result.bytes), m_folder);
        if (!m_result.warnings.empty()) {
            m_result.message += " " + wxString::Format(_("%zu warnings."), m_result.warnings.size());
        }
    } else if (m_result.code != DataDiskCode::HostWriteFailed || copied) {
        // A host write failure during the copying gets no such line, as its message already names
        // the folder. A failed manifest does get it, because `copied` is true by then.
        m_result.message += "\n" + wxString::Format(_("The backup in %s is incomplete."), m_folder);
    }
    if (m_result.code == DataDiskCode::DiskLost) {
        FollowDeviceBack();
    } else {
        LeaveDisk();
    }
    return m_result;
}

// Makes <root>/<serial>/<time>/data and sets m_folder. Mode 0700 keeps the device's files readable
// by this user alone.
bool DataDiskBackup::MakeFolder(const wxString& serialFolder)
{
    const wxString root = m_root.empty() ? backupstore::DefaultRoot() : m_root;
    const wxString device = root + "/" + serialFolder;
    // With wxPATH_MKDIR_FULL missing parents are made and an existing folder counts as success, so
    // the first and later backups of a device take the same path.
    if (!wxFileName::Mkdir(device, 0700, wxPATH_MKDIR_FULL)) {
        Fail(DataDiskCode::HostWriteFailed,
             wxString::Format(_("The backup folder %s cannot be made."), device));
        return false;
    }
    const wxString base = backupstore::TimeFolderName(std::time(nullptr));
    // Two backups can start in the same second. mkdir fails with EEXIST for a taken name, so an
    // existing backup is never written into: after "T" come "T-2", "T-3" and so on up to "T-99".
    for (int attempt = 1; attempt < 100; ++attempt) {
        m_folder = device + "/" + base + (attempt == 1 ? wxString() : wxString::Format("-%d", attempt));
        if (mkdir(BytesFromText(m_folder).c_str(), 0700) == 0) {
            const std::string data = BytesFromText(m_folder) + "/" + backupstore::kDataName;
            if (mkdir(data.c_str(), 0700) == 0) {
                return true;
            }
            break;
        }
        // Another error, such as a missing permission, would be the same for every name. errno
        // still holds it for the message below.
        if (errno != EEXIST) {
            break;
        }
    }
    Fail(DataDiskCode::HostWriteFailed, wxString::Format(_("The backup folder in %s cannot be made: %s"),
                                                         device, wxString(std::strerror(errno))));
    return false;
}

// Finds the backup whose unchanged files can be linked. None is not a failure: m_previousData
// stays at -1 and CopyFile then copies everything.
void DataDiskBackup::LoadPrevious(const wxString& serialFolder)
{
    const wxString root = m_root.empty() ? backupstore::DefaultRoot() : m_root;
    // List returns the newest first, so the first complete one is the latest. The search ends
    // there even if its data folder cannot be opened.
    for (const backupstore::Listed& listed : backupstore::List(root, serialFolder)) {
        if (!listed.complete) {
            continue; // never built upon
        }
        const std::string data = BytesFromText(listed.folder) + "/" + backupstore::kDataName;
        m_previousData = FileDescriptor(open(data.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (m_previousData.Get() >= 0) {
            m_previous = listed.manifest.entries;
            // CopyFile searches by binary search over whole paths, and the order of copying is a
            // different one. Names "a" and "a.txt" are copied as "a", "a/b", "a.txt", but by bytes
            // "a.txt" comes before "a/b", since '.' is less than '/'.
            std::sort(m_previous.begin(), m_previous.end(),
                      [](const BackupEntry& a, const BackupEntry& b) { return a.path < b.path; });
        }
        return;
    }
}

// Adds up the regular files below `folder`. Errors are passed over in silence, because CopyFolder
// meets the same entries again and reports them there. The depth limit matches that of CopyFolder,
// so both reach the same folders.
void DataDiskBackup::Count(int folder, Totals& totals, int depth)
{
    std::vector<std::string> names;
    int error = 0;
    if (depth > kMaxDepth || !FolderNames(folder, &names, &error)) {
        return;
    }
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            ++totals.files;
            totals.bytes += static_cast<uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            FileDescriptor sub(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.Get() >= 0) {
                Count(sub.Get(), totals, depth + 1);
            }
        }
    }
}

// Decides what a read error on the device means. True tells the caller to leave the entry out and
// go on; false means that m_result holds a failure and the backup has to end. A warning is added
// only in the first case.
bool DataDiskBackup::ReadFailed(const std::string& relative, int error)
{
    // Asked first, because with the disk gone every remaining file would fail too, and with
    // skipping on, the backup would end as a long list of warnings instead of a lost disk.
    if (!DiskStillThere(m_diskPath)) {
        Fail(DataDiskCode::DiskLost,
             _("The Vellamox disk went away during the backup: the backup is incomplete."));
        m_result.failedPath = relative;
        return false;
    }
    const wxString why = wxString(std::strerror(error), wxConvLibc);
    if (m_skipUnreadable && !relative.empty()) {
        m_result.warnings.push_back(wxString::Format(_("Skipped %s: it cannot be read (%s)."),
                                                     EscapeDeviceText(Text(relative)), why));
        return true;
    }
    m_result.failedPath = relative;
    Fail(DataDiskCode::UnreadableFile,
         wxString::Format(_("The file %s on the Vellamox cannot be read (%s)."),
                          EscapeDeviceText(relative.empty() ? wxString("/") : Text(relative)), why));
    return false;
}

// Copies one folder's content, calling itself for the folders in it. False means that m_result
// holds a failure, and every level returns it at once. Entries go into the manifest in the order
// they are copied, a folder before its content, which the restore relies on to make folders with
// their own mode.
bool DataDiskBackup::CopyFolder(int from, int to, const std::string& relative, int depth)
{
    std::vector<std::string> names;
    int error = 0;
    if (!FolderNames(from, &names, &error)) {
        // When skipping is allowed this returns true, and the folder stays in the backup and the
        // manifest with nothing in it.
        return ReadFailed(relative, error);
    }
    struct Made
    {
        std::string name;
        timespec mtime;
    };
    for (const std::string& name : names) {
        // Stopped between two files: what was copied stays, without a manifest.
        if (StopRequested()) {
            Fail(DataDiskCode::Stopped, _("The backup was stopped: it is incomplete."));
            return false;
        }
        KeepAlive();
        const std::string path = Join(relative, name);
        struct stat st;
        // The entry itself is looked at, not what a link points to, so a link to a folder is not
        // walked into and a loop of links cannot occur.
        if (fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!ReadFailed(path, errno)) {
                return false;
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // Each level keeps two descriptors open, one on each side, until its content is done.
            // The folder is left out of the manifest too, and only the warning tells of it.
            if (depth >= kMaxDepth) {
                m_result.warnings.push_back(
                    wxString::Format(_("Skipped %s: folders too deep."), EscapeDeviceText(Text(path))));
                continue;
            }
            FileDescriptor sub(openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.Get() < 0) {
                if (!ReadFailed(path, errno)) {
                    return false;
                }
                continue;
            }
            // Made with 0700 whatever the original's mode, so that files can be put into a folder
            // that is read-only on the device. The true mode goes into the entry.
            if (mkdirat(to, name.c_str(), 0700) != 0) {
                Fail(DataDiskCode::HostWriteFailed,
                     wxString::Format(_("The backup folder %s cannot be written: %s"), m_folder,
                                      wxString(std::strerror(errno))));
                return false;
            }
            FileDescriptor copy(openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            BackupEntry entry;
            entry.kind = BackupEntry::Kind::Folder;
            entry.path = path;
            entry.mtime = st.st_mtim;
            entry.mode = st.st_mode & 07777;
            // Recorded before the call below adds the entries of its content.
            m_manifest.entries.push_back(entry);
            if (copy.Get() < 0 || !CopyFolder(sub.Get(), copy.Get(), path, depth + 1)) {
                if (copy.Get() < 0) {
                    Fail(DataDiskCode::HostWriteFailed,
                         wxString::Format(_("The backup folder %s cannot be written."), m_folder));
                }
                return false;
            }
            // Its time once its content is there: adding files changes it.
            const timespec times[2] = {st.st_atim, st.st_mtim};
            futimens(copy.Get(), times);
            // The owner's bits are added so that this user can enter, link from and delete the
            // backup later: 0555 on the device becomes 0755 here. Changing the mode does not touch
            // the modification time just set.
            fchmod(copy.Get(), (st.st_mode & 07777) | 0700);
        } else if (S_ISREG(st.st_mode)) {
            if (!CopyFile(from, to, name, path, st)) {
                return false;
            }
        } else if (S_ISLNK(st.st_mode)) {
            // Recorded as the link it is; what it points to is never read.
            std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
            // readlinkat adds no terminator and returns the number of bytes it wrote, so the
            // string is cut to that length afterwards.
            const ssize_t length = readlinkat(from, name.c_str(), &target[0], target.size());
            if (length < 0) {
                if (!ReadFailed(path, errno)) {
                    return false;
                }
                continue;
            }
            target.resize(static_cast<size_t>(length));
            if (symlinkat(target.c_str(), to, name.c_str()) != 0) {
                Fail(DataDiskCode::HostWriteFailed,
                     wxString::Format(_("The backup folder %s cannot be written: %s"), m_folder,
                                      wxString(std::strerror(errno))));
                return false;
            }
            const timespec times[2] = {st.st_atim, st.st_mtim};
            // AT_SYMLINK_NOFOLLOW sets the time of the link itself and not of a file on this
            // computer that its target may happen to name.
            utimensat(to, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
            BackupEntry entry;
            entry.kind = BackupEntry::Kind::Link;
            entry.path = path;
            entry.mtime = st.st_mtim;
            entry.target = target;
            m_manifest.entries.push_back(entry);
        } else {
            // Devices, sockets and FIFOs have no content to keep. They get no entry in the
            // manifest and do not fail the backup, whether skipping is on or not.
            m_result.warnings.push_back(wxString::Format(_("Skipped %s: it is not a file, folder or link."),
                                                         EscapeDeviceText(Text(path))));
        }
    }
    return true;
}

// Adds one regular file, as a hard link to the previous backup's copy or as a new copy. `from` and
// `name` lead to it on the device, while `relative` is its path from the root, needed for the
// manifest and for the previous backup. False ends the backup.
bool DataDiskBackup::CopyFile(int from, int to, const std::string& name, const std::string& relative,
                              const struct stat& st)
{
    BackupEntry entry;
    entry.kind = BackupEntry::Kind::File;
    entry.path = relative;
    entry.size = static_cast<uint64_t>(st.st_size);
    entry.mtime = st.st_mtim;
    entry.mode = st.st_mode & 07777;

    // Unchanged since the previous complete backup (same size and time): its
    // copy there is linked, and its digest taken over.
    if (m_previousData.Get() >= 0) {
        BackupEntry key;
        key.path = relative;
        const auto found =
            std::lower_bound(m_previous.begin(), m_previous.end(), key,
                             [](const BackupEntry& a, const BackupEntry& b) { return a.path < b.path; });
        // linkat comes last in the condition, so it is tried only for a file that matches. If it
        // fails, because the old copy is gone or the file system allows no more links, the file is
        // simply copied below.
        if (found != m_previous.end() && found->path == relative && found->kind == BackupEntry::Kind::File &&
            found->size == entry.size && SameTime(found->mtime, entry.mtime) &&
            linkat(m_previousData.Get(), relative.c_str(), to, name.c_str(), 0) == 0) {
            // The content is not read here. If the old copy has changed since, the restore finds
            // out when it compares the digest. The linked file is one and the same in both
            // backups, so its mode and times are left alone; a mode changed on the device is kept
            // in this entry, which is where the restore takes it from.
            entry.sha256 = found->sha256;
            m_manifest.entries.push_back(entry);
            ++m_result.files;
            ++m_result.linked;
            m_result.bytes += entry.size;
            // Linked bytes count as done because Count included them in the total. The observer
            // sees them with the next file that is copied.
            m_bytesDone += entry.size;
            return true;
        }
    }
    FileDescriptor source(OpenForReading(from, name));
    if (source.Get() < 0) {
        return Skip(entry, errno);
    }
    const StreamCopy copy = CopyIntoNewFile(source.Get(), to, name, 0600);
    if (!copy.ok) {
        // The source failed, so the file may be skipped. Any other error is the computer's side
        // and would hit the following files as well, which is why it ends the backup. In both
        // cases CopyIntoNewFile has removed the partial copy.
        if (copy.readFailed) {
            return Skip(entry, copy.error);
        }
        Fail(DataDiskCode::HostWriteFailed, wxString::Format(_("The backup folder %s cannot be written: %s"),
                                                             m_folder, wxString(std::strerror(copy.error))));
        return false;
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(to, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    // The owner can always read and write the copy: 0444 becomes 0644 here, while the manifest
    // keeps 0444. The link at the next backup and the restore need to reach it.
    fchmodat(to, name.c_str(), (st.st_mode & 07777) | 0600, 0);
    entry.sha256 = copy.sha256;
    // The size is what was really read. It can differ from the size seen before if the file
    // changed meanwhile, and it has to agree with the digest.
    entry.size = copy.bytes;
    m_manifest.entries.push_back(entry);
    ++m_result.files;
    m_result.bytes += copy.bytes;
    m_bytesDone += copy.bytes;
    if (m_total.bytes > 0) {
        // Capped at 1, since files can grow after Count or appear only later. A device without any
        // bytes to copy never gets here, which avoids a division by zero.
        Report(_("Backing up games and data..."),
               std::min(1.0, static_cast<double>(m_bytesDone) / static_cast<double>(m_total.bytes)));
    }
    return true;
}

// Takes the entry by value, as it is turned into a Skipped one. Recording it keeps the gap visible
// in the manifest, and the restore passes over it, leaving whatever the device has under that
// name.
bool DataDiskBackup::Skip(BackupEntry entry, int error)
{
    if (!ReadFailed(entry.path, error)) {
        return false;
    }
    entry.kind = BackupEntry::Kind::Skipped;
    m_manifest.entries.push_back(entry);
    return true;
}

// --- Restore -----------------------------------------------------------------

DataDiskRestore::DataDiskRestore(DeviceConnection& connection, ProgressObserver* observer)
    : DataDiskOperation(connection, observer)
{
}

// Writes a backup onto the device's disk. The checks run from cheap to costly: the manifest, then
// the device and its serial number, then the free space, so that a refusal comes before any file
// is written.
DataDiskResult DataDiskRestore::Run(const wxString& backupFolder)
{
    m_result = DataDiskResult();
    m_step = UpdateStep::CheckNames;
    m_diskInUse = false;
    m_backupFolder = backupFolder;
    m_result.backupFolder = backupFolder;
    // The backup is judged before the device is touched.
    std::string problem;
    switch (backupstore::Load(backupFolder, &m_manifest, &problem)) {
    case backupstore::ReadOutcome::Read:
        break;
    case backupstore::ReadOutcome::Missing:
        Fail(DataDiskCode::Incomplete,
             wxString::Format(_("The backup in %s is incomplete (%s): it cannot be restored."), backupFolder,
                              Text(problem)));
        return m_result;
    case backupstore::ReadOutcome::Damaged:
        Fail(DataDiskCode::Damaged,
             wxString::Format(_("The backup in %s is damaged (%s): it cannot be restored."), backupFolder,
                              Text(problem)));
        return m_result;
    case backupstore::ReadOutcome::Later:
        Fail(DataDiskCode::LaterVersion,
             wxString::Format(_("The backup in %s was made by a later version of this program (%s): "
                                "update the program to restore it."),
                              backupFolder, Text(problem)));
        return m_result;
    }
    if (!Begin("restore")) {
        return m_result;
    }
    const std::string serial = BytesFromText(m_device.serialNumber);
    // Can be asked only after Begin, which is what sets m_device. The disk has not been requested
    // yet, so a refusal leaves the device running.
    if (serial != m_manifest.serialNumber && !m_allowOtherDevice) {
        Fail(DataDiskCode::OtherDevice,
             wxString::Format(_("The backup is of the Vellamox %s, not of this one (%s)."),
                              EscapeDeviceText(Text(m_manifest.serialNumber)),
                              EscapeDeviceText(m_device.serialNumber)));
        return m_result;
    }
    const wxString diskPath = OpenDataDisk();
    if (diskPath.empty()) {
        LeaveDisk();
        return m_result;
    }
    m_step = UpdateStep::CheckFreeSpace;
    // When it does not fit, m_step stays at CheckFreeSpace, and the line about files already
    // restored is left out below.
    if (Fits(diskPath)) {
        m_step = UpdateStep::RestoreFiles;
        RestoreAll(diskPath);
    }
    if (m_result.code == DataDiskCode::Success) {
        m_result.message = wxString::Format(
            _("Restore complete: %llu files, %llu bytes written and checked."),
            static_cast<unsigned long long>(m_result.files), static_cast<unsigned long long>(m_result.bytes));
    } else if (m_step == UpdateStep::RestoreFiles) {
        m_result.message += "\n" + wxString::Format(_("%zu files were restored and checked before this."),
                                                    m_result.restored.size());
    }
    if (m_result.code == DataDiskCode::DiskLost) {
        FollowDeviceBack();
    } else {
        LeaveDisk();
    }
    return m_result;
}

// Compares what the restore needs with what the disk has free, before anything is written. Folders
// and links are not counted. False leaves the reason in m_result.
bool DataDiskRestore::Fits(const wxString& diskPath)
{
    const std::string root = BytesFromText(diskPath);
    struct statvfs fs;
    if (statvfs(root.c_str(), &fs) != 0) {
        Fail(DataDiskCode::DiskLost, _("The Vellamox disk went away before the restore."));
        return false;
    }
    // Whole blocks, as the disk gives them; a file replaced gives its blocks back.
    const uint64_t block = fs.f_frsize > 0 ? fs.f_frsize : 4096;
    // Rounds up to whole blocks. With blocks of 4096, a size of 5000 gives 9095 / 4096 = 2 blocks,
    // so 8192; 4096 stays 4096, and 0 stays 0.
    auto blocks = [block](uint64_t size) { return (size + block - 1) / block * block; };
    uint64_t needed = 0;
    uint64_t freed = 0;
    for (const BackupEntry& e : m_manifest.entries) {
        if (e.kind != BackupEntry::Kind::File) {
            continue;
        }
        needed += blocks(e.size);
        struct stat st;
        // lstat, because replacing a link frees the link and not the file it points to.
        if (lstat((root + "/" + e.path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            freed += blocks(static_cast<uint64_t>(st.st_size));
        }
    }
    // f_bavail leaves out the blocks reserved for the superuser, which this program may not be
    // able to use.
    const uint64_t available = static_cast<uint64_t>(fs.f_bavail) * block;
    // The largest file is written beside the one it replaces before that one goes.
    uint64_t largest = 0;
    for (const BackupEntry& e : m_manifest.entries) {
        if (e.kind == BackupEntry::Kind::File) {
            largest = std::max(largest, blocks(e.size));
        }
    }
    // The sums are unsigned, so needed - freed is taken only when it cannot wrap. With 100 MB
    // needed, 60 freed and a largest file of 30, 70 MB must be available. When more is freed than
    // needed, there still has to be room for the largest file.
    if (needed > freed ? needed - freed + largest > available : largest > available) {
        Fail(DataDiskCode::NoSpace,
             wxString::Format(_("The backup does not fit on the Vellamox disk: %llu bytes more are needed "
                                "than the %llu free. Nothing was written."),
                              static_cast<unsigned long long>(needed > freed ? needed - freed : 0),
                              static_cast<unsigned long long>(available)));
        return false;
    }
    return true;
}

// Walks to the folder that holds `relative` and puts the last component into `name`. For "a/b/c"
// it opens "a", then "b" in it, and returns that with "c"; for "c" it returns the root. A
// descriptor of -1 means that a component could not be made or opened.
FileDescriptor DataDiskRestore::OpenParent(int root, const std::string& relative, std::string* name)
{
    // A duplicate, so that the caller can close what it gets without closing the root, which is
    // needed for the next entry.
    FileDescriptor folder(dup(root));
    size_t start = 0;
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
        const std::string component = relative.substr(start, slash - start);
        start = slash + 1;
        // Made where missing; a link on the way is never followed.
        if (mkdirat(folder.Get(), component.c_str(), 0755) != 0 && errno != EEXIST) {
            return FileDescriptor(-1);
        }
        // O_NOFOLLOW with O_DIRECTORY makes a link or a file in this place an error. A link on the
        // disk thus cannot lead the restore out of it to another folder of the computer.
        FileDescriptor next(
            openat(folder.Get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.Get() < 0) {
            return FileDescriptor(-1);
        }
        folder = std::move(next);
    }
    *name = relative.substr(start);
    return folder;
}

// Restores the entries one after the other and stops at the first failure, leaving the files
// before it in place with their new content. The descriptor on the disk is local, so it is closed
// before Run ejects the disk.
bool DataDiskRestore::RestoreAll(const wxString& diskPath)
{
    const std::string root = BytesFromText(diskPath);
    const std::string data = BytesFromText(m_backupFolder) + "/" + backupstore::kDataName;
    FileDescriptor disk(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (disk.Get() < 0) {
        Fail(DataDiskCode::DiskLost, _("The Vellamox disk went away during the restore."));
        return false;
    }
    uint64_t total = 0;
    for (const BackupEntry& e : m_manifest.entries) {
        total += e.kind == BackupEntry::Kind::File ? e.size : 0;
    }
    // Ends the restore for one entry, and returns false so that callers can return its result. It
    // separates a lost disk from a write that failed, since Run handles the two differently
    // afterwards.
    auto writeFailed = [&](const BackupEntry& e, int error) {
        m_result.failedPath = e.path;
        if (!DiskStillThere(diskPath)) {
            Fail(DataDiskCode::DiskLost, wxString::Format(_("The Vellamox disk went away during the restore, "
                                                            "while %s was written."),
                                                          EscapeDeviceText(Text(e.path))));
        } else {
            Fail(DataDiskCode::WriteFailed,
                 wxString::Format(_("%s could not be written onto the Vellamox: %s"),
                                  EscapeDeviceText(Text(e.path)), wxString(std::strerror(error))));
        }
        return false;
    };
    uint64_t done = 0;
    for (const BackupEntry& e : m_manifest.entries) {
        KeepAlive();
        std::string name;
        FileDescriptor parent = OpenParent(disk.Get(), e.path, &name);
        if (parent.Get() < 0) {
            return writeFailed(e, errno);
        }
        if (e.kind == BackupEntry::Kind::Folder) {
            // A folder that exists keeps its mode, and the entry's mode applies to one made here,
            // less the bits the umask takes away.
            if (mkdirat(parent.Get(), name.c_str(), e.mode & 07777) != 0 && errno != EEXIST) {
                return writeFailed(e, errno);
            }
            continue;
        }
        if (e.kind == BackupEntry::Kind::Link) {
            // symlinkat refuses a name that exists, so a leftover of an interrupted restore would
            // block it. The rename then replaces an old file or link in one step.
            unlinkat(parent.Get(), kRestoreTemporary, 0);
            if (symlinkat(e.target.c_str(), parent.Get(), kRestoreTemporary) != 0 ||
                renameat(parent.Get(), kRestoreTemporary, parent.Get(), name.c_str()) != 0) {
                return writeFailed(e, errno);
            }
            const timespec times[2] = {e.mtime, e.mtime};
            utimensat(parent.Get(), name.c_str(), times, AT_SYMLINK_NOFOLLOW);
            continue;
        }
        if (e.kind != BackupEntry::Kind::File) {
            continue;
        }
        // Written beside the file it replaces, read back from the medium, and
        // only then given its name.
        const std::string folder =
            e.path.find('/') == std::string::npos ? root : root + "/" + e.path.substr(0, e.path.rfind('/'));
        // CopyAndCheck takes paths and not descriptors, so the same folder is spelled out once
        // more. It has to be the folder that `parent` has open, as the rename works from there.
        const wxString temporary = Text(folder + "/" + kRestoreTemporary);
        // A leftover may be a link, since links use the same temporary name. CopyAndCheck opens
        // its target with O_TRUNC and would follow it, writing into whatever it points to.
        unlinkat(parent.Get(), kRestoreTemporary, 0);
        const uint64_t before = done;
        const CopyCheck check = CopyAndCheck(Text(data + "/" + e.path), temporary, [&](uint64_t n, uint64_t) {
            if (total > 0) {
                // Each file counts twice, once written and once read back. With 300 bytes in all
                // and 100 done, a file of 200 is at (200 + 200) / 600 = 0.67 once written and at 1
                // once read back.
                Report(_("Restoring games and data..."),
                       std::min(1.0, static_cast<double>(before * 2 + n) / static_cast<double>(total * 2)));
            }
            KeepAlive();
        });
        if (!check.copied) {
            const int error = errno;
            // The backup's own copy may be what failed.
            struct stat st;
            if (stat((data + "/" + e.path).c_str(), &st) != 0) {
                m_result.failedPath = e.path;
                Fail(DataDiskCode::Damaged, wxString::Format(_("The backup's copy of %s is missing."),
                                                             EscapeDeviceText(Text(e.path))));
                return false;
            }
            return writeFailed(e, error);
        }
        // Checked before the read-back result: this digest is of the bytes read from the backup,
        // so a difference means that the backup's copy changed after it was made. The device's old
        // file is still in place, as only the temporary was written.
        if (check.sourceSha256 != e.sha256) {
            unlinkat(parent.Get(), kRestoreTemporary, 0);
            m_result.failedPath = e.path;
            Fail(DataDiskCode::Damaged,
                 wxString::Format(_("The backup's copy of %s does not match its manifest."),
                                  EscapeDeviceText(Text(e.path))));
            return false;
        }
        if (!check.matches) {
            // A read-back that was cut off also leaves `matches` false. With the disk gone, that
            // is reported as a lost disk and not as a bad copy.
            if (!DiskStillThere(diskPath)) {
                return writeFailed(e, EIO);
            }
            unlinkat(parent.Get(), kRestoreTemporary, 0);
            m_result.failedPath = e.path;
            Fail(DataDiskCode::CopyMismatch,
                 wxString::Format(_("%s did not read back from the Vellamox disk as it was written."),
                                  EscapeDeviceText(Text(e.path))));
            return false;
        }
        const timespec times[2] = {e.mtime, e.mtime};
        // Time and mode are set on the temporary, so the file never appears under its real name
        // without them. The rename swaps old for new in one step, and the fsync of the folder puts
        // the new name onto the medium, so a restored file is counted only once it will survive
        // the disk's removal.
        if (utimensat(parent.Get(), kRestoreTemporary, times, AT_SYMLINK_NOFOLLOW) != 0 ||
            fchmodat(parent.Get(), kRestoreTemporary, e.mode & 07777, 0) != 0 ||
            renameat(parent.Get(), kRestoreTemporary, parent.Get(), name.c_str()) != 0 ||
            fsync(parent.Get()) != 0) {
            // Saved because unlinkat may change errno. If the fsync was what failed, the temporary
            // has its real name already and there is nothing left to remove.
            const int error = errno;
            unlinkat(parent.Get(), kRestoreTemporary, 0);
            return writeFailed(e, error);
        }
        // Counted after the rename, so `done`, the totals and the restored list cover finished
        // files alone.
        done += e.size;
        ++m_result.files;
        m_result.bytes += e.size;
        m_result.restored.push_back(e.path);
        // Stopped after the file it wrote, never inside one.
        if (StopRequested()) {
            Fail(DataDiskCode::Stopped, _("The restore was stopped."));
            return false;
        }
    }
    // Folder times last: every file written into a folder changes its time.
    for (auto e = m_manifest.entries.rbegin(); e != m_manifest.entries.rend(); ++e) {
        if (e->kind == BackupEntry::Kind::Folder) {
            const timespec times[2] = {e->mtime, e->mtime};
            // The result is not looked at: a folder whose time cannot be set does not fail a
            // restore whose files are all written and checked.
            utimensat(disk.Get(), e->path.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
    return true;
}
