// The backup of a device's data disk and its restore, against the simulated
// Vellamox on a umockdev testbed (root: its disk is a loop mount): the round
// trip byte for byte, the incremental links, and the faults a backup must
// survive.
#include "BackupStore.h"
#include "DataBackup.h"
#include "DeviceLock.h"
#include "DeviceLog.h"
#include "Testbed.h"
#include "VirtualVellamox.h"
#include "WxTestSupport.h"
#include "deviceconnection.h"

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/log.h>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Drives DataDiskBackup and DataDiskRestore against a simulated device and judges them mostly by
// comparing whole trees: the device's storage, a backup's folder, and the storage after a restore.
// Snapshot turns a tree into a map so that one EXPECT_EQ covers names, contents and times. The
// fixture holds one set of device options; a test changes them and then calls StartDevice, which
// rebuilds device and connection, so no change counts before that call. Backup and Restore need a
// started device. Three parameterized suites send tables of backup faults, damaged manifests and
// restore faults through one body each.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // A file that cannot be opened yields an empty string, just as an empty file does.
    bytes << in.rdbuf();
    return bytes.str();
}

/// Every entry of a tree: its kind, size, modification time, content or link
/// target. With `ctime`, also the time of its last change of any kind: what a
/// write, a chmod or a new time would show.
std::map<std::string, std::string> Snapshot(const std::string& root, bool ctime = false)
{
    std::map<std::string, std::string> entries;
    // Recursion passes paths relative to the root, and these become the map's keys, so snapshots
    // of two different roots can be compared directly. The root folder itself gets no entry.
    std::function<void(const std::string&)> walk = [&](const std::string& relative) {
        const std::string folder = relative.empty() ? root : root + "/" + relative;
        DIR* dir = opendir(folder.c_str());
        if (!dir) {
            return;
        }
        // Names are collected and the folder closed before any descent, so only one directory
        // handle is open at a time however deep the tree is.
        std::vector<std::string> names;
        while (dirent* e = readdir(dir)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
                names.push_back(e->d_name);
            }
        }
        closedir(dir);
        for (const std::string& name : names) {
            const std::string path = relative.empty() ? name : relative + "/" + name;
            const std::string full = root + "/" + path;
            struct stat st;
            // lstat, not stat: a link has to be recorded as a link, not as whatever it points to.
            lstat(full.c_str(), &st);
            std::string what = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
            if (ctime) {
                // The change time cannot be set by a program, so it also gives away a write whose
                // modification time was put back afterwards. It is useful only for comparing a
                // tree with itself: a copy has change times of its own.
                what += " c" + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
            }
            if (S_ISDIR(st.st_mode)) {
                entries[path] = "dir " + what;
                walk(path);
            } else if (S_ISLNK(st.st_mode)) {
                char target[4096];
                const ssize_t n = readlink(full.c_str(), target, sizeof target);
                // readlink adds no terminating zero, so the length comes from its result; a
                // failure (-1) becomes an empty target. Links are recorded without times, even
                // with `ctime`.
                entries[path] = "link " + std::string(target, static_cast<size_t>(std::max<ssize_t>(n, 0)));
            } else if (S_ISREG(st.st_mode)) {
                // The content by its digest: a failure shows the names, not megabytes.
                const std::string content = ReadAll(full);
                entries[path] = "file " + what + " " + std::to_string(content.size()) + " " +
                                std::to_string(std::hash<std::string>()(content));
            } else {
                // Fifos, device nodes and sockets are noted by presence alone and never opened,
                // since opening a fifo for reading can block until a writer appears.
                entries[path] = "special";
            }
        }
    };
    walk("");
    return entries;
}

// Gives each test its own temporary folder with the claim folder, the storage image and the
// backups. No device runs after SetUp; the test calls StartDevice itself.
class BackupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the simulated device loop-mounts its storage: needs root";
        }
        ASSERT_TRUE(vlktestbed::Testbed::InMockEnvironment()) << "run under umockdev-wrapper";
        // Points the system bus at a socket path that does not exist, so that code honouring this
        // variable does not reach the host's real bus.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vellamox-backup-tests", 1);
        // A writable array, because mkdtemp replaces the X characters in place.
        char dir[] = "/tmp/vellamox-backup.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_files = dir;
        // A claim folder of this run's own.
        ASSERT_EQ(mkdir((m_files + "/locks").c_str(), 0700), 0);
        // Set before any DeviceConnection exists, and unset again in TearDown because the folder
        // it names is deleted there.
        setenv(DeviceLock::kFolderVariable, (m_files + "/locks").c_str(), 1);
        m_root = m_files + "/backups";
        m_options.timings = vsim::DeviceTimings::Fast();
        m_options.storageMiB = 32;
        m_options.storageImage = m_files + "/storage.img";
        m_options.ownerDataMiB = 4;
        // The callback holds its own shared_ptr to the log, so a line arriving late from the
        // device still has somewhere to go.
        m_options.log = [log = m_deviceLog](const std::string& line) { log->Add(line); };
        // Collects wx log output in m_log. The replaced target is kept rather than deleted, so
        // that TearDown can put it back.
        m_previousLog = wxLog::SetActiveTarget(new wxLogStream(&m_log));
    }

    // Runs even when SetUp skipped or failed half way, so each step here has to cope with members
    // that were never filled.
    void TearDown() override
    {
        // The connection goes first, while the device it talks to still exists; StartDevice keeps
        // the same order.
        m_connection.reset();
        m_device.reset();
        if (m_previousLog) {
            // Reinstates the former target and deletes the stream target, which SetActiveTarget
            // hands back. This has to happen before m_log is destroyed, because that target writes
            // into it.
            delete wxLog::SetActiveTarget(m_previousLog);
        }
        if (HasFailure()) {
            std::fprintf(stderr, "--- device ---\n%s--- log ---\n%s\n", m_deviceLog->Text().c_str(),
                         m_log.str().c_str());
        }
        unsetenv(DeviceLock::kFolderVariable);
        // Empty unless mkdtemp succeeded, so a skipped test removes nothing.
        if (!m_files.empty()) {
            wxFileName::Rmdir(m_files, wxPATH_RMDIR_RECURSIVE);
        }
    }

    /// (Re)starts the device on the same storage with the options as they are.
    void StartDevice()
    {
        m_connection.reset();
        m_device.reset();
        m_device = std::make_unique<vsim::VirtualVellamox>(m_bed, m_options);
        std::string error;
        ASSERT_TRUE(m_device->Start(&error)) << error;
        // The tree is written once; later starts keep what is on the storage.
        m_options.ownerDataMiB = 0;
        m_connection = std::make_unique<DeviceConnection>(nullptr);
        // The connection finds the device while events are pumped; a test may only go on once
        // HasDevice holds.
        ASSERT_TRUE(vlktest::PumpUntil([&] { return m_connection->HasDevice(); }, 5000));
        // Drops whatever was recorded while connecting, so that a later look at Commands() shows
        // only what the operation under test sent.
        m_device->ClearCommands();
    }

    DiskSteps::Timings Timings() const
    {
        DiskSteps::Timings timings;
        timings.diskEject = 20s;
        timings.dataDisk = 5s;
        timings.device = 10s;
        timings.ejectRetryPause = 100ms;
        return timings;
    }

    // Runs one backup into m_root with a fresh DataDiskBackup. `setup` is called after the
    // defaults are in place, so a test can override them, as the unwritable host folder case does
    // with SetRoot.
    DataDiskResult Backup(const std::function<void(DataDiskBackup&)>& setup = {})
    {
        DataDiskBackup backup(*m_connection);
        backup.SetTimings(Timings());
        backup.SetRoot(m_root);
        if (setup) {
            setup(backup);
        }
        return backup.Run();
    }

    // The counterpart of Backup for the given backup folder; an empty `setup` is allowed and
    // skipped.
    DataDiskResult Restore(const wxString& folder, const std::function<void(DataDiskRestore&)>& setup = {})
    {
        DataDiskRestore restore(*m_connection);
        restore.SetTimings(Timings());
        if (setup) {
            setup(restore);
        }
        return restore.Run(folder);
    }

    // Snapshot of the device's own storage, read through EditStorage without changing it. Should
    // EditStorage fail, the test is marked failed and the map stays empty.
    std::map<std::string, std::string> Storage(bool ctime = false)
    {
        std::map<std::string, std::string> tree;
        EXPECT_TRUE(m_device->EditStorage([&](const std::string& root) { tree = Snapshot(root, ctime); }));
        return tree;
    }

    // Waits for the mode instead of reading it once, since the device may still be switching when
    // Run returns.
    bool BackInSerialMode()
    {
        return vlktest::PumpUntil([&] { return m_device->Mode() == vsim::DeviceMode::Serial; }, 10000);
    }

    // Looks only at whether the manifest exists, not at what it says: its presence is what marks a
    // backup as complete.
    static bool HasManifest(const wxString& folder)
    {
        return access((std::string(folder.utf8_str()) + "/" + backupstore::kManifestName).c_str(), F_OK) == 0;
    }

    std::shared_ptr<maintenancetest::DeviceLog> m_deviceLog = std::make_shared<maintenancetest::DeviceLog>();
    // Declared before m_device, which is built on it, so that it is destroyed after the device.
    vlktestbed::Testbed m_bed;
    // Survives restarts: whatever a test sets here stays in force for each later StartDevice until
    // it is changed back.
    vsim::DeviceOptions m_options;
    std::unique_ptr<vsim::VirtualVellamox> m_device;
    std::unique_ptr<DeviceConnection> m_connection;
    std::ostringstream m_log;
    wxLog* m_previousLog = nullptr;
    std::string m_files;
    std::string m_root;
};

} // namespace

TEST_F(BackupTest, ARoundTripBringsEveryFileBackByteForByteWithItsTime)
{
    StartDevice();
    const auto before = Storage(true);
    // Two empty trees would compare equal, so the storage must really hold files before the
    // comparisons below mean anything.
    ASSERT_GT(before.size(), 50u);

    const DataDiskResult backup = Backup();
    ASSERT_EQ(backup.code, DataDiskCode::Success) << backup.message;
    EXPECT_TRUE(HasManifest(backup.backupFolder));
    EXPECT_TRUE(BackInSerialMode());
    // Nothing on the device changed: not a byte, not a time, not a mode.
    EXPECT_EQ(Storage(true), before);
    const std::string data = std::string(backup.backupFolder.utf8_str()) + "/" + backupstore::kDataName;
    // Compared without change times, as the copies were created on the host and have their own.
    // Modification times, of folders too, must match.
    EXPECT_EQ(Snapshot(data), Storage());
    const auto commands = m_device->Commands();
    // StartDevice cleared the list, so this count belongs to the backup alone: one switch to the
    // data disk, with no repeat.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "datadisk"), 1);

    // The owner plays on: a save changes, a file is added, one removed.
    const auto backedUp = Storage();
    // One edit of each kind: a changed file and a removed one, which the restore must bring back,
    // and an added one, which it must leave alone.
    ASSERT_TRUE(m_device->EditStorage([](const std::string& root) {
        std::ofstream(root + "/saves/slot 1.sav") << "overwritten";
        std::ofstream(root + "/new since.txt") << "kept";
        unlink((root + "/.hidden").c_str());
    }));
    const DataDiskResult restore = Restore(backup.backupFolder);
    ASSERT_EQ(restore.code, DataDiskCode::Success) << restore.message;
    EXPECT_TRUE(BackInSerialMode());
    // The restore's count covers the whole backup, although only two of its files differed on the
    // device.
    EXPECT_EQ(restore.files, backup.files);
    auto after = Storage();
    // A file the backup does not hold is never deleted.
    ASSERT_EQ(after.count("new since.txt"), 1u);
    after.erase("new since.txt");
    EXPECT_EQ(after, backedUp);
}

// Three backups in a row: the first has nothing to link to, the second links all but the one
// changed file, and the third links nothing because it is asked to be full.
TEST_F(BackupTest, UnchangedFilesAreLinkedFromTheLastCompleteBackupUnlessFull)
{
    StartDevice();
    const DataDiskResult first = Backup();
    ASSERT_EQ(first.code, DataDiskCode::Success) << first.message;
    EXPECT_EQ(first.linked, 0u);
    ASSERT_TRUE(m_device->EditStorage(
        [](const std::string& root) { std::ofstream(root + "/saves/slot 2.sav") << "played again"; }));

    const DataDiskResult second = Backup();
    ASSERT_EQ(second.code, DataDiskCode::Success) << second.message;
    EXPECT_EQ(second.files, first.files);
    // Only slot 2.sav was rewritten in between; with 60 files, for example, 59 would have to be
    // linked.
    EXPECT_EQ(second.linked, first.files - 1);
    const std::string one = std::string(first.backupFolder.utf8_str()) + "/data/";
    const std::string two = std::string(second.backupFolder.utf8_str()) + "/data/";
    struct stat a, b;
    ASSERT_EQ(stat((one + "games/big game 1.vxg").c_str(), &a), 0);
    ASSERT_EQ(stat((two + "games/big game 1.vxg").c_str(), &b), 0);
    // The same inode number shows a hard link, not merely an equal copy.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(ReadAll(two + "saves/slot 2.sav"), "played again");
    // Each backup is a whole tree of its own.
    EXPECT_EQ(Snapshot(two), Storage());

    // Nothing changed since the second backup, so without SetFull there would be files to link;
    // the zero comes from the flag.
    const DataDiskResult full = Backup([](DataDiskBackup& b) { b.SetFull(true); });
    ASSERT_EQ(full.code, DataDiskCode::Success) << full.message;
    EXPECT_EQ(full.linked, 0u);
}

TEST_F(BackupTest, AnIncompleteBackupIsNeverBuiltUpon)
{
    StartDevice();
    // The stop request answers no ten times and yes from the eleventh time on, which ends the
    // backup after it has begun its work.
    int asked = 0;
    const DataDiskResult stopped =
        Backup([&](DataDiskBackup& b) { b.SetStopRequest([&] { return ++asked > 10; }); });
    ASSERT_EQ(stopped.code, DataDiskCode::Stopped) << stopped.message;
    EXPECT_FALSE(HasManifest(stopped.backupFolder));
    EXPECT_TRUE(BackInSerialMode());
    const DataDiskResult next = Backup();
    ASSERT_EQ(next.code, DataDiskCode::Success) << next.message;
    // The stopped folder is the only earlier backup, so a single linked file would mean it had
    // been used as a base.
    EXPECT_EQ(next.linked, 0u);
    const auto listed = backupstore::List(m_root);
    ASSERT_EQ(listed.size(), 2u);
    // The newer, complete backup is listed first and the stopped one after it: incomplete backups
    // are still listed, but marked.
    EXPECT_TRUE(listed[0].complete);
    EXPECT_FALSE(listed[1].complete);
}

namespace {

// One way for a backup to go wrong and the outcome expected of it. `fault` changes the simulated
// device, `setup` the backup object; either kind alone can make a case.
struct BackupFault
{
    const char* name;
    std::function<void(vsim::DeviceOptions&)> fault;
    // Also gets the test's temporary folder, for faults on the host side. May be empty.
    std::function<void(DataDiskBackup&, const std::string& files)> setup;
    DataDiskCode code;
    // Whether the manifest must exist afterwards; checked only when the result names a backup
    // folder.
    bool complete;
    /// Part of the message; null: not looked at.
    const char* message;
    // Last and defaulted, so that only a case failing before the device is asked for its disk has
    // to mention it.
    bool sendsDatadisk = true;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the type's namespace.
// Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const BackupFault& c, std::ostream* os)
{
    *os << c.name;
}

class BackupFaultTest : public BackupTest, public ::testing::WithParamInterface<BackupFault>
{
};

} // namespace

// Whatever goes wrong, a backup without its manifest is incomplete, the one
// before it untouched, nothing written to the device, and the device back
// in serial mode.
TEST_P(BackupFaultTest, EndsIncompleteWithTheDeviceUntouchedAndBackInSerialMode)
{
    const BackupFault& c = GetParam();
    StartDevice();
    // Made while the device is still sound, so that there is a complete earlier backup for the
    // faulty one to leave alone.
    const DataDiskResult previous = Backup();
    ASSERT_EQ(previous.code, DataDiskCode::Success) << previous.message;
    // Its files' link counts (and so their change times) move when a later
    // backup links them; their bytes and times must not.
    const std::string previousData = std::string(previous.backupFolder.utf8_str());
    // Taken from the whole backup folder, so the manifest is covered along with the data.
    const auto previousTree = Snapshot(previousData);

    // The options are read when a device is built, so the fault takes hold only with the restart
    // that follows.
    c.fault(m_options);
    StartDevice();
    // Taken after the restart, so that anything starting the device does to the storage is not
    // blamed on the backup.
    const auto storage = Storage(true);
    const DataDiskResult result = Backup([&](DataDiskBackup& b) {
        // Every file read from the device again, none linked.
        b.SetFull(true);
        if (c.setup) {
            c.setup(b, m_files);
        }
    });
    EXPECT_EQ(result.code, c.code) << DataDiskCodeName(result.code) << ": " << result.message;
    if (c.message) {
        EXPECT_TRUE(result.message.Contains(c.message)) << result.message;
    }
    // A backup that fails before making its folder reports none, and there is then no manifest to
    // look for.
    if (!result.backupFolder.empty()) {
        EXPECT_EQ(HasManifest(result.backupFolder), c.complete);
    }
    EXPECT_EQ(Snapshot(previousData), previousTree);
    EXPECT_TRUE(BackInSerialMode());
    EXPECT_EQ(Storage(true), storage);
    const auto commands = m_device->Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "datadisk") > 0, c.sendsDatadisk);
}

// The two unreadable file cases share one fault and differ only in SetSkipUnreadable: without it
// the backup ends incomplete, with it the backup succeeds, has its manifest and reports one
// warning.
INSTANTIATE_TEST_SUITE_P(
    Faults, BackupFaultTest,
    ::testing::Values(BackupFault{"PulledHalfWay",
                                  [](vsim::DeviceOptions& o) {
                                      o.pullDiskDuringCopy = vsim::DiskPull::PluggedBackIn;
                                      o.pullAfterFiles = 20;
                                  },
                                  {},
                                  DataDiskCode::DiskLost,
                                  false,
                                  "went away during the backup"},
                      BackupFault{"UnreadableFile",
                                  [](vsim::DeviceOptions& o) { o.unreadableFile = "saves/slot 2.sav"; },
                                  {},
                                  DataDiskCode::UnreadableFile,
                                  false,
                                  "saves/slot 2.sav"},
                      BackupFault{"UnreadableFileSkipped",
                                  [](vsim::DeviceOptions& o) { o.unreadableFile = "saves/slot 2.sav"; },
                                  [](DataDiskBackup& b, const std::string&) { b.SetSkipUnreadable(true); },
                                  DataDiskCode::Success, true, "1 warnings"},
                      BackupFault{"HostFolderNotWritable", [](vsim::DeviceOptions&) {},
                                  [](DataDiskBackup& b, const std::string& files) {
                                      // A regular file stands where a parent folder is needed.
                                      // Permission bits would not do here, because the tests run
                                      // as root and root is not held back by them.
                                      std::ofstream(files + "/a file") << "x";
                                      b.SetRoot(files + "/a file/backups");
                                  },
                                  DataDiskCode::HostWriteFailed, false, "cannot be made", false},
                      BackupFault{"StoppedAtTheNextFile", [](vsim::DeviceOptions&) {},
                                  [](DataDiskBackup& b, const std::string&) {
                                      // The counter is shared and heap-held because the stop
                                      // request outlives this setup call, and copies of the
                                      // callable must go on counting together. The first 30
                                      // questions are answered no, the 31st yes.
                                      auto asked = std::make_shared<int>(0);
                                      b.SetStopRequest([asked] { return ++*asked > 30; });
                                  },
                                  DataDiskCode::Stopped, false, "stopped"}));

TEST_F(BackupTest, HostileNamesStayInsideTheBackupAndLinksAreNotFollowed)
{
    StartDevice();
    // 255 bytes is the longest file name Linux file systems commonly allow, so adding even one
    // character to it on the host would fail.
    const std::string longName(255, 'n');
    ASSERT_TRUE(m_device->EditStorage([&](const std::string& root) {
        std::ofstream(root + "/line\nfeed") << "1";
        std::ofstream(root + "/esc \x1b[31mred") << "2";
        std::ofstream(root + "/-rf") << "3";
        std::ofstream(root + "/" + longName) << "4";
        // These bytes are not valid UTF-8, so the name survives only if it is carried as bytes and
        // not lost in a text conversion.
        std::ofstream(root + "/\xff\xfe not utf8") << "5";
        // Both targets lie outside the tree, one by absolute path and one by climbing. The backup
        // has to store the link text itself and copy nothing from behind it.
        symlink("/etc/passwd", (root + "/to passwd").c_str());
        symlink("../../../outside", (root + "/up and out").c_str());
        mkfifo((root + "/a fifo").c_str(), 0644);
        mknod((root + "/a device").c_str(), S_IFCHR | 0644, makedev(1, 3));
    }));
    const auto outsideBefore = Snapshot(m_files + "/locks");
    const DataDiskResult backup = Backup();
    ASSERT_EQ(backup.code, DataDiskCode::Success) << backup.message;
    // One warning each for the fifo and the device node, the two entries that are left out; the
    // odd names and the links give none.
    EXPECT_EQ(backup.warnings.size(), 2u);
    const std::string data = std::string(backup.backupFolder.utf8_str()) + "/data";
    auto tree = Snapshot(data);
    EXPECT_EQ(tree["to passwd"], "link /etc/passwd");
    EXPECT_EQ(tree["up and out"], "link ../../../outside");
    EXPECT_EQ(tree.count("a fifo"), 0u);
    EXPECT_EQ(tree.count("a device"), 0u);
    auto device = Storage();
    // Taken out of the device's side because the backup leaves them out; everything else must
    // match, times included.
    device.erase("a fifo");
    device.erase("a device");
    EXPECT_EQ(tree, device);
    // Only the backup's own folder was written.
    std::vector<std::string> top;
    for (const auto& entry : Snapshot(m_files)) {
        // Keeps top-level names only. The map is sorted, so the list can be compared in a fixed
        // order.
        if (entry.first.find('/') == std::string::npos) {
            top.push_back(entry.first);
        }
    }
    EXPECT_EQ(top, (std::vector<std::string>{"backups", "locks", "storage.img"}));

    // And they come back as they were.
    ASSERT_TRUE(m_device->EditStorage([&](const std::string& root) {
        // Removes a file with a hostile name and a link, so the restore has to create both anew
        // instead of finding them in place.
        unlink((root + "/line\nfeed").c_str());
        unlink((root + "/to passwd").c_str());
    }));
    const DataDiskResult restore = Restore(backup.backupFolder);
    ASSERT_EQ(restore.code, DataDiskCode::Success) << restore.message;
    auto after = Storage();
    EXPECT_EQ(after["line\nfeed"], tree["line\nfeed"]);
    EXPECT_EQ(after["to passwd"], "link /etc/passwd");
}

namespace {

// One way to spoil a good manifest, and the code the restore must refuse it with.
struct DamagedCase
{
    const char* name;
    // Edits the manifest text in place; leaving it empty means the file is to be deleted.
    std::function<void(std::string& manifest)> damage;
    DataDiskCode code;
};

void PrintTo(const DamagedCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedManifestTest : public BackupTest, public ::testing::WithParamInterface<DamagedCase>
{
};

} // namespace

// A manifest that cannot be trusted is refused before the device is asked
// for anything.
TEST_P(DamagedManifestTest, IsRefusedBeforeTheDeviceIsTouched)
{
    StartDevice();
    const DataDiskResult backup = Backup();
    ASSERT_EQ(backup.code, DataDiskCode::Success) << backup.message;
    const std::string path = std::string(backup.backupFolder.utf8_str()) + "/" + backupstore::kManifestName;
    std::string manifest = ReadAll(path);
    GetParam().damage(manifest);
    if (manifest.empty()) {
        unlink(path.c_str());
    } else {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << manifest;
    }
    // The backup just made has sent commands of its own; they are cleared so that an empty list
    // below speaks for the restore alone.
    m_device->ClearCommands();
    const auto storage = Storage(true);
    const DataDiskResult restore = Restore(backup.backupFolder);
    EXPECT_EQ(restore.code, GetParam().code) << restore.message;
    EXPECT_TRUE(m_device->Commands().empty());
    EXPECT_EQ(Storage(true), storage);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, DamagedManifestTest,
    ::testing::Values(
        DamagedCase{"Missing", [](std::string& m) { m.clear(); }, DataDiskCode::Incomplete},
        DamagedCase{"CutShort", [](std::string& m) { m.resize(m.size() / 2); }, DataDiskCode::Damaged},
        DamagedCase{"OneByteChanged", [](std::string& m) { m[m.find("F ") + 2] ^= 1; },
                    DataDiskCode::Damaged},
        DamagedCase{"LaterFormat", [](std::string& m) { m.replace(0, m.find('\n'), "vellamox-backup 2"); },
                    DataDiskCode::LaterVersion},
        DamagedCase{"LaterProgram",
                    [](std::string& m) {
                        // Goes through Parse and Serialize instead of editing the text, so that
                        // the manifest is well formed and the program version is the sole reason
                        // to refuse it.
                        BackupManifest parsed;
                        std::string problem;
                        ASSERT_EQ(backupstore::Parse(m, &parsed, &problem), backupstore::ReadOutcome::Read);
                        parsed.programVersion = "99.0.0";
                        m = backupstore::Serialize(parsed);
                    },
                    DataDiskCode::LaterVersion}));

TEST_F(BackupTest, RestoreChecksTheDeviceAndTheFreeSpaceFirst)
{
    StartDevice();
    const DataDiskResult backup = Backup();
    ASSERT_EQ(backup.code, DataDiskCode::Success) << backup.message;

    // Another device: refused unless allowed.
    m_options.serialNumber = "VLX0009999";
    StartDevice();
    const DataDiskResult other = Restore(backup.backupFolder);
    EXPECT_EQ(other.code, DataDiskCode::OtherDevice) << other.message;
    // The refusal comes before any command is sent; the device never leaves serial mode for it.
    EXPECT_TRUE(m_device->Commands().empty());
    const DataDiskResult allowed =
        Restore(backup.backupFolder, [](DataDiskRestore& r) { r.SetAllowOtherDevice(true); });
    EXPECT_EQ(allowed.code, DataDiskCode::Success) << allowed.message;

    // A full disk: nothing is written.
    m_options.serialNumber = "VLX0001234";
    // A separate image, so that the full disk does not take the place of the storage used so far.
    m_options.storageImage = m_files + "/full.img";
    m_options.fullDisk = true;
    StartDevice();
    const auto storage = Storage(true);
    const DataDiskResult full = Restore(backup.backupFolder);
    EXPECT_EQ(full.code, DataDiskCode::NoSpace) << full.message;
    EXPECT_TRUE(full.restored.empty());
    EXPECT_TRUE(BackInSerialMode());
    EXPECT_EQ(Storage(true), storage);
}

namespace {

// One way for a restore to be cut short. `restored` is the exact number of files it must report,
// not a minimum.
struct RestoreFault
{
    const char* name;
    std::function<void(vsim::DeviceOptions&)> fault;
    std::function<void(DataDiskRestore&)> setup;
    DataDiskCode code;
    size_t restored;
};

void PrintTo(const RestoreFault& c, std::ostream* os)
{
    *os << c.name;
}

class RestoreFaultTest : public BackupTest, public ::testing::WithParamInterface<RestoreFault>
{
};

} // namespace

// A restore cut short reports exactly the files it wrote and read back.
TEST_P(RestoreFaultTest, ReportsWhatWasWrittenAndVerified)
{
    const RestoreFault& c = GetParam();
    StartDevice();
    const DataDiskResult backup = Backup();
    ASSERT_EQ(backup.code, DataDiskCode::Success) << backup.message;
    ASSERT_TRUE(m_device->EditStorage([](const std::string& root) {
        // Spoils one file after the backup, so the storage no longer equals the backup before the
        // restore begins.
        std::ofstream(root + "/games/big game 1.vxg", std::ios::trunc) << "spoiled";
    }));
    // Applied only after the backup, which needs a sound device to succeed.
    c.fault(m_options);
    StartDevice();
    const DataDiskResult restore = Restore(backup.backupFolder, c.setup);
    EXPECT_EQ(restore.code, c.code) << DataDiskCodeName(restore.code) << ": " << restore.message;
    EXPECT_EQ(restore.restored.size(), c.restored);
    EXPECT_TRUE(BackInSerialMode());
    // What it says it restored is on the disk as the backup holds it.
    const std::string data = std::string(backup.backupFolder.utf8_str()) + "/data/";
    // EditStorage serves for reading here. Only contents are compared, file by file, and only for
    // the paths the restore claims; it may have left others as they were.
    ASSERT_TRUE(m_device->EditStorage([&](const std::string& root) {
        for (const std::string& path : restore.restored) {
            EXPECT_EQ(ReadAll(root + "/" + path), ReadAll(data + path)) << path;
        }
    }));
}

INSTANTIATE_TEST_SUITE_P(Faults, RestoreFaultTest,
                         ::testing::Values(RestoreFault{"PulledHalfWay",
                                                        [](vsim::DeviceOptions& o) {
                                                            o.pullDiskDuringCopy =
                                                                vsim::DiskPull::PluggedBackIn;
                                                            // The disk goes away after five files, and exactly
                                                            // those five must be reported: none that was merely
                                                            // begun.
                                                            o.pullAfterFiles = 5;
                                                        },
                                                        {},
                                                        DataDiskCode::DiskLost,
                                                        5},
                                           RestoreFault{
                                               "StoppedAfterTheFileItWrites", [](vsim::DeviceOptions&) {},
                                               [](DataDiskRestore& r) {
                                                   auto asked = std::make_shared<int>(0);
                                                   // Answers no six times and yes from the seventh time
                                                   // on. Seven files are expected all the same: the one
                                                   // in hand when the stop is noticed is finished and
                                                   // counted, not dropped.
                                                   r.SetStopRequest([asked] { return ++*asked >= 7; });
                                               },
                                               DataDiskCode::Stopped, 7}));
