// A Vellamox played on a umockdev testbed: it plugs itself in as a USB serial
// device, answers the line protocol on the tty's pseudo-terminal, turns into a
// USB disk backed by a real loop-mounted ext4 image when asked, installs OS
// files from that storage, and restarts by leaving the bus and coming back.
//
// The device runs on its own thread. Everything it does to the testbed (plug,
// unplug) happens on that thread; the public operations below are safe to call
// from any other thread. Loop devices and mounts need root.
//
// Several devices can share one testbed; each keeps its own USB port, tty,
// storage, serial number and version, and restarts on its own.
//
// Typical use in a test (the process runs under umockdev-wrapper):
//
//     vlktestbed::Testbed bed;
//     vsim::DeviceOptions options;
//     options.timings = vsim::DeviceTimings::Fast();
//     vsim::VirtualVellamox device(bed, options);
//     ASSERT_TRUE(device.Start(&error)) << error;
//     ... the code under test finds /dev/ttyACM0 and talks to it ...
//     EXPECT_EQ(device.Commands().back(), "factoryreset");
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vlktestbed {
class Testbed;
}

namespace vsim {

class LoopDevice;

/// How long the device takes for what it does on its own. All in milliseconds.
struct DeviceTimings
{
    /// Serial mode to disk: off the bus before the disk shows.
    int modeSwitchMs = 1500;
    /// Disk unmounted to serial mode again.
    int diskExitMs = 1000;
    /// Off the bus during a restart.
    int restartGapMs = 2000;
    /// Between two "fwup:" progress lines.
    int progressStepMs = 250;
    /// Writing the new firmware after the first restart of an install.
    int flashMs = 3000;
    /// After a restart into flashing, "flash complete" follows the version reply
    /// by this long; 0: in the same burst as the reply, right after its last
    /// line (when the flash is already done by then).
    int settleMs = 300;
    /// Between two lines of the version block; 0: the block is one burst.
    int versionLineGapMs = 0;
    /// Added before every answer and before every command takes effect.
    int answerDelayMs = 0;
    /// Unsolicited console lines while a host is talking; 0: none.
    int consoleIntervalMs = 0;
    /// After each plug-in in serial mode its command line is not up yet for
    /// this long: what the host sends meanwhile is lost (the USB serial
    /// function comes up before the firmware reads it).
    int deafAfterPlugMs = 0;

    /// Short delays for tests (a whole install in about two seconds).
    static DeviceTimings Fast();
};

/// The point at which a device told to vanish leaves the bus for good.
enum class VanishStep
{
    Never,
    /// On the first "datadisk": it leaves serial mode and never shows its disk.
    Datadisk,
    /// When its data disk is unmounted: the disk goes and nothing comes back.
    Eject,
    /// Half-way through unpacking an install.
    Unpacking,
    /// After "Update ready, restarting": it never comes back from that restart.
    UpdateRestart,
    /// After "flash complete": it never comes back from the second restart.
    FlashRestart,
};

/// A cable pulled out while the host reads back what it copied to the data disk.
enum class DiskPull
{
    Never,
    /// Put back at once: the device returns in serial mode.
    PluggedBackIn,
    /// Left out: the device is gone for good.
    LeftOut,
};

/// Parses "never", "back", "out".
bool ParseDiskPull(const std::string& text, DiskPull* pull);

/// The order of the version block's lines after "~version:".
enum class VersionOrder
{
    /// A different order for every block, drawn from DeviceOptions::seed.
    Shuffled,
    /// "serial#=" first, then the other fields.
    SerialFirst,
    /// The other fields first, "serial#=" last.
    SerialLast,
};

/// Parses "shuffled", "serial-first", "serial-last".
bool ParseVersionOrder(const std::string& text, VersionOrder* order);

/// Parses "datadisk", "eject", "unpack", "update-restart", "flash-restart".
bool ParseVanishStep(const std::string& text, VanishStep* step);

/// One control message of a scripted sequence: sent as "~ctl: " + text,
/// delayMs after the one before it (the first after "controller start").
struct ControlStep
{
    int delayMs = 0;
    std::string text;
};

/// Reads a control script: one step a line, "DELAY_MS TEXT" (for example
/// "50 crank 90.5"); blank lines and lines starting with '#' are skipped.
/// False, with the line's number and fault in `error`, on a malformed line.
bool ParseControlScript(const std::string& script, std::vector<ControlStep>* steps, std::string* error);

struct DeviceOptions
{
    /// Version block: the SDK version is the firmware version hosts compare.
    std::string sdkVersion = "1.9.0";
    std::string serialNumber = "VLX0001234";
    /// The USB port it is plugged into ("1-3"), in every mode and after every
    /// restart. Empty: the lowest free port when it starts. Several devices on
    /// one testbed each need a port of their own.
    std::string port;
    /// The serial number its USB device reports in both modes; empty: none.
    std::string usbSerial;
    std::string target = "VX1";
    std::string bootBuild = "b1042";
    std::string build = "r5517";

    /// The data storage image. Empty: a temporary one, deleted when the device
    /// goes. A given image is created and formatted if missing, and kept.
    std::string storageImage;
    unsigned storageMiB = 128;

    DeviceTimings timings;

    // Faults.
    /// On "datadisk" or "bootdisk" it restarts but comes back in serial mode.
    bool neverShowDisk = false;
    /// Its disk stays: when someone unmounts it, it is mounted again at once.
    bool ignoreUnmount = false;
    /// It leaves disk mode only when the host ejects its disk (SCSI START STOP
    /// UNIT with the eject bit); an unmount alone leaves it a disk, unmounted.
    bool leaveDiskOnEjectOnly = false;
    /// Non-empty: the install stops half-way with "fwup: " and this text.
    std::string fwupFailedText;
    /// Non-empty: the install stops early with "fwup_error: " and this text.
    std::string fwupErrorText;
    /// After the first restart of an install it never reports "flash complete"
    /// (and keeps its old version).
    bool noFlashComplete = false;
    VanishStep vanishAt = VanishStep::Never;
    /// The first time a host reads a file on its data disk (as a copy is
    /// checked after it was written), the cable is pulled: the disk leaves the
    /// bus, that read and every later access fail, and what was written stays
    /// on the storage. The device's own reads must not come first.
    DiskPull pullDiskDuringCopy = DiskPull::Never;
    /// The pull comes at the host's read of its (N+1)th file instead of its
    /// first: a backup is pulled half way through the tree.
    int pullAfterFiles = 0;
    /// Relative to its data disk's root: every read of this file by the host
    /// fails (a bad block, or a file it may not read).
    std::string unreadableFile;
    /// Relative to its data disk's root: the host's first read of this file
    /// waits until ReleaseHeldRead() (or the disk goes), so that a test can
    /// act while a copy from the disk is surely under way.
    std::string holdReadOf;
    /// Non-zero: its data storage holds an owner's tree of about this many
    /// MiB when it starts (see WriteOwnerTree).
    unsigned ownerDataMiB = 0;
    /// Its command line splits the install command's arguments at spaces, as
    /// the device's own does: a file name with a space arrives as two words.
    bool splitArgumentsAtSpaces = false;
    /// Its data disk is mounted read-only: every write fails.
    bool readOnlyDisk = false;
    /// Its data storage is full (a file "games.bin" takes all of it).
    bool fullDisk = false;
    /// On "datadisk" it shows its recovery disk ("ZEPHRA") instead.
    bool recoveryInsteadOfData = false;
    /// After its first version block it reads nothing more from the host: its
    /// input fills up and commands are never seen.
    bool stopReading = false;
    /// The first read of each file on its data disk finds one byte changed
    /// underneath the mount (failing flash): a read served from the host's
    /// page cache still sees the bytes written. Files read by the device
    /// itself must not be on the mounted disk meanwhile (it would wait for itself).
    bool corruptCopies = false;

    /// Played after every "controller start" while the host keeps the device a
    /// controller; "controller stop" (or a restart) ends it where it is.
    std::vector<ControlStep> controlScript;

    VersionOrder versionOrder = VersionOrder::Shuffled;
    /// Seeds the order of the version block's lines.
    unsigned seed = 1;
    /// Non-empty: every command line received is appended to this file.
    std::string recordFile;
    /// Receives the device's own account of what it does; may be empty.
    std::function<void(const std::string&)> log;
};

enum class DeviceMode
{
    Off,          ///< not on the bus (between modes, restarting, unplugged)
    Serial,       ///< 1331:5740 with a tty
    DataDisk,     ///< 1331:5741, volume "VELLAMOX" mounted
    RecoveryDisk, ///< 1331:5741, volume "ZEPHRA" mounted
    Gone,         ///< vanished at a chosen step; comes back only through Plug()
};

struct TimelineEvent
{
    double ms = 0; ///< since Start
    std::string what;
};

/// One file written to the device's disk while it was mounted.
struct FileTransfer
{
    std::string name;
    double createdMs = 0;
    double closedMs = 0;
    long long bytes = 0;
};

class VirtualVellamox
{
public:
    VirtualVellamox(vlktestbed::Testbed& bed, DeviceOptions options);
    /// Stops the device: it leaves the bus, its disk is unmounted, temporary
    /// storage deleted.
    ~VirtualVellamox();
    VirtualVellamox(const VirtualVellamox&) = delete;
    VirtualVellamox& operator=(const VirtualVellamox&) = delete;

    /// Prepares the storage and plugs the device in, in serial mode.
    bool Start(std::string* error);
    void Stop();

    /// Every command line received, in order.
    std::vector<std::string> Commands() const;
    void ClearCommands();
    DeviceMode Mode() const;
    /// The SDK version the device reports now.
    std::string SdkVersion() const;
    /// The tty node of the current serial-mode plug-in ("/dev/ttyACM1"), or empty.
    std::string TtyNode() const;
    /// The USB port it is plugged into (set once it has started).
    std::string Port() const;
    /// Where its disk is mounted while it shows one, or empty.
    std::string MountPoint() const;
    /// How many times it has plugged in in serial mode.
    int SerialPlugCount() const;

    /// Names in the root directory of the data storage (without lost+found),
    /// sorted. Works in every mode.
    std::vector<std::string> StorageFiles();
    /// Puts a file into the root of the data storage, as if a host had copied it.
    bool WriteStorageFile(const std::string& name, const std::string& bytes);

    /// Runs `edit` on the root of its data storage (mounted writable where it
    /// is not shown), as its owner changing files between two visits to a host.
    bool EditStorage(const std::function<void(const std::string& root)>& edit);
    /// True while the host's read of DeviceOptions::holdReadOf waits.
    bool ReadHeld() const;
    /// Lets the held read go on.
    void ReleaseHeldRead();
    /// The cable: out (from any mode) and in (serial mode).
    void Unplug();
    void Plug();

    /// The device's own delays so far: time spent between being asked for
    /// something (a command, an unmount) and being ready again.
    double BusyMs() const;
    /// The same as intervals [begin, end] on the timeline's clock; an interval
    /// still open ends now.
    std::vector<std::pair<double, double>> BusyIntervals() const;
    std::vector<TimelineEvent> Timeline() const;
    std::vector<FileTransfer> Transfers() const;
    /// Milliseconds since Start, on the timeline's clock.
    double Now() const;

private:
    using Clock = std::chrono::steady_clock;
    enum class Phase
    {
        Normal,
        Flashing,
    };

    // Thread plumbing.
    void Run();
    void Post(std::function<void()> task);
    void Call(const std::function<void()>& task);
    void Wake();
    void Schedule(int ms, std::function<void()> action);
    /// Like Schedule, but dropped if the device has restarted or changed mode since.
    void ScheduleInSession(int ms, std::function<void()> action);

    // Bus.
    void PlugSerial();
    void UnplugSerial();
    bool ShowDisk(bool recovery);
    void RemoveDisk();
    void OnMountsChanged();
    /// A SCSI command the host sent to the disk `diskSysPath`.
    void OnScsiCommand(const std::string& diskSysPath, const std::vector<unsigned char>& command);
    void LeaveDisk();
    void Vanish(const std::string& where);
    /// The cable is pulled while `file` is read from its disk: off the bus,
    /// file system failing. LeaveAfterPull then goes on once the read may go on.
    void PullDiskCable(const std::string& file);
    void LeaveAfterPull();
    void AllowAccessAndClose(int eventFd);
    void Restart(std::function<void()> afterReplug);

    // Serial line.
    void ReadSerial();
    void OnCommand(const std::string& line);
    void Execute(const std::string& line);
    void Say(const std::string& line);
    /// Writes the lines in one burst, as one write where the tty takes it.
    void SayAll(const std::vector<std::string>& lines);
    void SendVersionBlock();
    /// The version block's lines, after "~version:", in the configured order.
    std::vector<std::string> VersionFields();
    /// The last line of a version block is out.
    void VersionAnswered(std::vector<std::string> burst);
    /// "flash complete" is out: the device restarts into its new firmware.
    void FlashReported();
    void ConsoleTick();
    void StartControlScript();

    // Commands.
    void EnterDiskMode(bool recovery);
    void Install(const std::string& arguments);
    void InstallStep(int percent);
    void CheckFlash();
    void FactoryReset();

    // Storage.
    bool InspectStorage(const std::function<void(const std::string& root)>& look, std::string* error);
    void OnFileEvents();
    void OnFileAccess();
    bool FillStorage(std::string* error);

    // Accounting and state shared with other threads (all under m_mutex).
    void BeginBusy(const std::string& why);
    void EndBusy(const std::string& why);
    /// Ends any busy time at once: what the device was busy with will not finish.
    void StopBusy();
    /// Adds the busy time that ends now; the caller holds m_mutex.
    void CloseBusyInterval();
    void Event(const std::string& what);
    void Log(const std::string& text);
    void SetMode(DeviceMode mode);

    vlktestbed::Testbed& m_bed;
    DeviceOptions m_options;
    const Clock::time_point m_epochStart;

    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopRequested = false;
    std::vector<std::string> m_commands;
    DeviceMode m_mode = DeviceMode::Off;
    std::string m_sdk;
    std::string m_ttyNode;
    std::string m_port;
    std::string m_mountPoint;
    int m_serialPlugs = 0;
    int m_busyDepth = 0;
    Clock::time_point m_busySince;
    double m_busyMs = 0;
    std::vector<std::pair<double, double>> m_busyIntervals;
    std::vector<TimelineEvent> m_timeline;
    std::vector<FileTransfer> m_transfers;

    // Device thread only.
    std::thread m_thread;
    int m_wakeFd = -1;
    int m_mountsFd = -1;
    int m_inotifyFd = -1;
    int m_watch = -1;
    int m_accessFd = -1;
    std::vector<std::string> m_corrupted;
    bool m_readingStopped = false;
    std::multimap<Clock::time_point, std::function<void()>> m_timers;
    std::uint64_t m_session = 0;
    std::string m_workDir;
    std::string m_storageImage;
    std::string m_recoveryImage;
    std::string m_serialSysPath;
    int m_masterFd = -1;
    bool m_hostHungUp = true;
    Clock::time_point m_deafUntil;
    Clock::time_point m_hupRetryAt;
    std::string m_input;
    std::string m_diskSysPath;
    std::unique_ptr<LoopDevice> m_loop;
    std::string m_diskMount;
    /// The host unmounted the disk shown now (only noted while waiting for its eject).
    bool m_unmountSeen = false;
    bool m_recoveryShown = false;
    Phase m_phase = Phase::Normal;
    std::string m_pendingVersion;
    Clock::time_point m_flashDoneAt;
    Clock::time_point m_flashGiveUpAt;
    bool m_versionAnswered = false;
    Clock::time_point m_versionAnsweredAt;
    bool m_hostTalking = false;
    bool m_vanishUsed = false;
    bool m_pullUsed = false;
    /// The permission event of the held read (-1: none), and whether one was held.
    int m_heldReadFd = -1;
    bool m_readWasHeld = false;
    /// The files the host has read on the disk shown now.
    std::vector<std::string> m_hostReads;
    /// Bumped by "controller start" and "controller stop": a step of an older
    /// run of the control script is dropped.
    std::uint64_t m_controlRun = 0;
    unsigned m_versionBlocks = 0;
    unsigned m_consoleLine = 0;
};

} // namespace vsim
