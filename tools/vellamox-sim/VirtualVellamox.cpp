/*
 * Plays a USB device towards a host program: it appears in the testbed as a serial port or a disk,
 * answers command lines and imitates installs, restarts and the faults chosen in the options. One
 * device thread, Run, works the descriptors, timers and phases; other threads hand it work through
 * Post or Call and read state guarded by m_mutex. Delayed actions belong to a session, and
 * plugging or unplugging starts a new one, so actions planned for an earlier state expire. Start
 * prepares the images before the thread exists, and Stop joins it before the destructor closes its
 * descriptors.
 */
#include "VirtualVellamox.h"

#include "OsFile.h"
#include "OwnerTree.h"
#include "SimStorage.h"
#include "Testbed.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vsim {

namespace {

// Each label names the file system, the directory under media and the disk on the bus, so the host
// meets one name in all three places.
const char* const kDataLabel = "VELLAMOX";
const char* const kRecoveryLabel = "ZEPHRA";
constexpr unsigned kRecoveryMiB = 16;
// The host closes the tty when the device goes; until it opens the new node the
// pseudo-terminal reports a hang-up at once, so it is looked at only this often.
constexpr int kHangUpRecheckMs = 20;
// A line longer than this without a line feed is noise, not a command.
constexpr size_t kMaxLine = 4096;
// A short pause between a line the host must read and leaving the bus, so the
// line is not lost with the tty.
constexpr int kLeaveBusDelayMs = 100;
// The pause between two looks of CheckFlash while the flash is not due or the host has not yet had
// its version answer.
constexpr int kFlashRecheckMs = 50;
// A device that restarted into flashing reports completion even if no host
// asks for its version within this time (the report is then lost).
constexpr int kFlashGiveUpMs = 30000;
const char* const kFlashCompleteLine = "boot: flash complete, restarting";

bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "fwup /NAME /KEY": names cannot contain "/", so every "/" starts a name and
// the single space before it separates.
std::vector<std::string> ParseInstallNames(const std::string& arguments)
{
    // "/My OS.vxos /KEY" gives "My OS.vxos" and "KEY": the first piece runs up to the second slash
    // and loses its one trailing space. "/a/b" has no space before the slash, so the whole list
    // comes back empty, which Install reports as bad arguments.
    std::vector<std::string> names;
    if (arguments.empty() || arguments[0] != '/') {
        return names;
    }
    size_t start = 1;
    for (;;) {
        const size_t slash = arguments.find('/', start);
        std::string name =
            arguments.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash != std::string::npos) {
            if (name.empty() || name.back() != ' ') {
                return {};
            }
            name.pop_back();
        }
        if (name.empty()) {
            return {};
        }
        names.push_back(name);
        if (slash == std::string::npos) {
            return names;
        }
        start = slash + 1;
    }
}

// The device's own command line: arguments are separated by spaces, so a
// name with a space in it becomes two arguments.
std::vector<std::string> SplitInstallNames(const std::string& arguments)
{
    // Here "/My OS.vxos /KEY" becomes "My", "OS.vxos" and "KEY", three names, which Install
    // refuses because it takes at most two.
    std::vector<std::string> names;
    size_t start = 0;
    while (start < arguments.size()) {
        // find gives npos after the last space; the minimum turns that into the end of the text.
        const size_t end = std::min(arguments.find(' ', start), arguments.size());
        std::string word = arguments.substr(start, end - start);
        start = end + 1;
        if (word.empty()) {
            continue;
        }
        names.push_back(word[0] == '/' ? word.substr(1) : word);
    }
    return names;
}

std::vector<std::string> ListDirectory(const std::string& root)
{
    // lost+found comes from mkfs.ext4, not from the owner, and is left out. The order of a
    // directory is arbitrary, so the names are sorted. A directory that cannot be opened gives an
    // empty list.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        const std::string name = entry.path().filename().string();
        if (name != "lost+found") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose writes out what is still buffered, so a full disk may show only here. It is called
    // first, which closes the file even after a short write.
    return std::fclose(file) == 0 && ok;
}

} // namespace

// Short delays for quick runs; fields not set here keep their defaults. An answerDelayMs of 0
// makes OnCommand execute at once, and a consoleIntervalMs of 0 means that PlugSerial never starts
// the console lines.
DeviceTimings DeviceTimings::Fast()
{
    DeviceTimings t;
    t.modeSwitchMs = 150;
    t.diskExitMs = 100;
    t.restartGapMs = 200;
    t.progressStepMs = 20;
    t.flashMs = 150;
    t.settleMs = 300;
    t.answerDelayMs = 0;
    t.consoleIntervalMs = 0;
    return t;
}

// Matches the whole text exactly. Unknown text returns false and leaves the output untouched, so a
// caller's default survives. ParseDiskPull and ParseVanishStep work the same way.
bool ParseVersionOrder(const std::string& text, VersionOrder* order)
{
    static const std::pair<const char*, VersionOrder> kOrders[] = {
        {"shuffled", VersionOrder::Shuffled},
        {"serial-first", VersionOrder::SerialFirst},
        {"serial-last", VersionOrder::SerialLast},
    };
    for (const auto& [name, value] : kOrders) {
        if (text == name) {
            *order = value;
            return true;
        }
    }
    return false;
}

bool ParseDiskPull(const std::string& text, DiskPull* pull)
{
    static const std::pair<const char*, DiskPull> kPulls[] = {
        {"never", DiskPull::Never},
        {"back", DiskPull::PluggedBackIn},
        {"out", DiskPull::LeftOut},
    };
    for (const auto& [name, value] : kPulls) {
        if (text == name) {
            *pull = value;
            return true;
        }
    }
    return false;
}

bool ParseVanishStep(const std::string& text, VanishStep* step)
{
    static const std::pair<const char*, VanishStep> kSteps[] = {
        {"never", VanishStep::Never},
        {"datadisk", VanishStep::Datadisk},
        {"eject", VanishStep::Eject},
        {"unpack", VanishStep::Unpacking},
        {"update-restart", VanishStep::UpdateRestart},
        {"flash-restart", VanishStep::FlashRestart},
    };
    for (const auto& [name, value] : kSteps) {
        if (text == name) {
            *step = value;
            return true;
        }
    }
    return false;
}

VirtualVellamox::VirtualVellamox(vlktestbed::Testbed& bed, DeviceOptions options)
    : m_bed(bed), m_options(std::move(options)), m_epochStart(Clock::now())
{
    // Read from m_options because options has already been moved from. The value changes again
    // only when FlashReported applies an installed version.
    m_sdk = m_options.sdkVersion;
}

VirtualVellamox::~VirtualVellamox()
{
    // The thread polls the descriptors below, so it has to be joined before they close. The work
    // directory goes last, after the mounts inside it were taken down; an image path given in the
    // options is not part of it unless the caller put it there.
    Stop();
    for (int fd : {m_wakeFd, m_mountsFd, m_inotifyFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    RemoveTree(m_workDir);
}

// Works in the caller's thread until m_thread is set, so the storage steps may use device state
// directly. After a failure the work directory and descriptors made so far are left for the
// destructor.
bool VirtualVellamox::Start(std::string* error)
{
    auto fail = [error](const std::string& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    if (m_thread.joinable()) {
        return fail("already started");
    }
    if (geteuid() != 0) {
        return fail("the simulated Vellamox needs root: its storage is loop-mounted");
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string problem;
    m_workDir = MakeTempDir(tmp && *tmp ? tmp : "/tmp", "vellamox-sim.", &problem);
    if (m_workDir.empty()) {
        return fail(problem);
    }
    if (mkdir((m_workDir + "/media").c_str(), 0755) != 0 ||
        mkdir((m_workDir + "/inspect").c_str(), 0755) != 0) {
        return fail("cannot prepare " + m_workDir);
    }
    m_storageImage = m_options.storageImage.empty() ? m_workDir + "/storage.img" : m_options.storageImage;
    // An image named in the options is formatted only if it is not there yet as a regular file, so
    // its contents carry over from one run to the next.
    if (m_options.storageImage.empty() || !IsRegularFile(m_storageImage)) {
        if (!FormatImage(m_storageImage, m_options.storageMiB, kDataLabel, &problem)) {
            return fail(problem);
        }
    }
    if (m_options.fullDisk && !FillStorage(&problem)) {
        return fail(problem);
    }
    if (m_options.ownerDataMiB > 0 && !EditStorage([this](const std::string& root) {
            WriteOwnerTree(root, m_options.ownerDataMiB, m_options.seed);
        })) {
        return fail("cannot write the owner's tree");
    }
    m_recoveryImage = m_workDir + "/recovery.img";
    if (!FormatImage(m_recoveryImage, kRecoveryMiB, kRecoveryLabel, &problem)) {
        return fail(problem);
    }
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Poll reports this descriptor with POLLPRI whenever the mount table changes. It stays open
    // for the life of the object, and Run watches it while a disk is shown.
    m_mountsFd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    m_inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_wakeFd < 0 || m_mountsFd < 0 || m_inotifyFd < 0) {
        return fail(std::string("cannot set up the device's event sources: ") + std::strerror(errno));
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_port = m_options.port.empty() ? m_bed.NextFreePort() : m_options.port;
    }
    m_thread = std::thread([this] { Run(); });
    // Call returns only after the plug attempt is over. PlugSerial leaves the mode alone when the
    // testbed refuses the device, so the mode then tells whether it worked.
    Call([this] { PlugSerial(); });
    if (Mode() != DeviceMode::Serial) {
        return fail("could not plug the device into the testbed");
    }
    return true;
}

void VirtualVellamox::Stop()
{
    // After a join the thread is no longer joinable, so a second call, such as the one from the
    // destructor, does nothing.
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
    }
    Wake();
    m_thread.join();
}

// --- Observers -------------------------------------------------------------

std::vector<std::string> VirtualVellamox::Commands() const
{
    // The observers copy under the lock, so a caller holds a snapshot that the device thread
    // cannot change while it is being read.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

void VirtualVellamox::ClearCommands()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.clear();
}

DeviceMode VirtualVellamox::Mode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mode;
}

std::string VirtualVellamox::SdkVersion() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sdk;
}

std::string VirtualVellamox::TtyNode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ttyNode;
}

std::string VirtualVellamox::Port() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_port;
}

std::string VirtualVellamox::MountPoint() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mountPoint;
}

int VirtualVellamox::SerialPlugCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serialPlugs;
}

double VirtualVellamox::BusyMs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An interval still running is counted up to now: 200 ms of closed intervals and one begun 50
    // ms ago give 250.
    double total = m_busyMs;
    if (m_busyDepth > 0) {
        total += std::chrono::duration<double, std::milli>(Clock::now() - m_busySince).count();
    }
    return total;
}

std::vector<std::pair<double, double>> VirtualVellamox::BusyIntervals() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<double, double>> intervals = m_busyIntervals;
    if (m_busyDepth > 0) {
        intervals.emplace_back(std::chrono::duration<double, std::milli>(m_busySince - m_epochStart).count(),
                               Now());
    }
    return intervals;
}

std::vector<TimelineEvent> VirtualVellamox::Timeline() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timeline;
}

std::vector<FileTransfer> VirtualVellamox::Transfers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transfers;
}

double VirtualVellamox::Now() const
{
    // Needs only the start time set in the constructor and takes no lock, so BusyIntervals may
    // call it while holding m_mutex.
    return std::chrono::duration<double, std::milli>(Clock::now() - m_epochStart).count();
}

std::vector<std::string> VirtualVellamox::StorageFiles()
{
    std::vector<std::string> names;
    Call([this, &names] {
        std::string problem;
        if (!InspectStorage([&names](const std::string& root) { names = ListDirectory(root); }, &problem)) {
            Log("cannot list storage: " + problem);
        }
    });
    return names;
}

bool VirtualVellamox::WriteStorageFile(const std::string& name, const std::string& bytes)
{
    bool written = false;
    Call([&] {
        auto write = [&](const std::string& root) { written = WriteWholeFile(root + "/" + name, bytes); };
        // While the data disk is shown, the file goes through the mount the host uses. While the
        // recovery disk or no disk is shown, the data image is free and gets a private mount
        // instead.
        if (!m_diskMount.empty() && !m_recoveryShown) {
            write(m_diskMount);
            return;
        }
        std::string problem;
        std::unique_ptr<LoopDevice> loop = LoopDevice::Attach(m_storageImage, &problem);
        const std::string dir = m_workDir + "/inspect";
        if (!loop || !MountExt4(loop->Path(), dir, false, &problem)) {
            Log("cannot write storage: " + problem);
            return;
        }
        write(dir);
        // Has to come before loop leaves its scope, so that closing the handle lets autoclear
        // detach the device.
        Unmount(dir, &problem);
    });
    return written;
}

bool VirtualVellamox::EditStorage(const std::function<void(const std::string& root)>& edit)
{
    bool edited = false;
    auto run = [&] {
        if (!m_diskMount.empty() && !m_recoveryShown) {
            edit(m_diskMount);
            edited = true;
            return;
        }
        std::string problem;
        std::unique_ptr<LoopDevice> loop = LoopDevice::Attach(m_storageImage, &problem);
        const std::string dir = m_workDir + "/inspect";
        mkdir(dir.c_str(), 0755);
        if (!loop || !MountExt4(loop->Path(), dir, false, &problem)) {
            Log("cannot edit storage: " + problem);
            return;
        }
        edit(dir);
        // For a private mount, true also means that the unmount succeeded.
        edited = Unmount(dir, &problem);
    };
    // Before the device runs, its thread is not there to ask.
    if (m_thread.joinable()) {
        Call(run);
    } else {
        run();
    }
    return edited;
}

void VirtualVellamox::Unplug()
{
    Call([this] {
        Event("cable out");
        UnplugSerial();
        RemoveDisk();
        m_phase = Phase::Normal;
        // UnplugSerial and RemoveDisk return early when their device is not there, without
        // starting a new session. In the gap of a restart or mode switch this line alone cancels
        // the delayed replug.
        ++m_session;
        // The EndBusy calls that belonged to the cancelled actions will not run any more, so the
        // busy count is reset here.
        StopBusy();
        SetMode(DeviceMode::Off);
    });
}

void VirtualVellamox::Plug()
{
    Call([this] {
        Event("cable in");
        // Does nothing while a port or a disk is on the bus, so calling it twice gives one device.
        if (m_serialSysPath.empty() && m_diskSysPath.empty()) {
            PlugSerial();
        }
    });
}

// --- Thread plumbing ---------------------------------------------------------

void VirtualVellamox::Wake()
{
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        if (write(m_wakeFd, &one, sizeof one) < 0) {
            // The counter is full only if nobody reads it, and then it is awake anyway.
        }
    }
}

void VirtualVellamox::Post(std::function<void()> task)
{
    {
        // The task is queued before the wake-up. The event counter stays readable until Run reads
        // it, so a task added between Run's swap and its poll still ends that poll at once.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    Wake();
}

void VirtualVellamox::Call(const std::function<void()>& task)
{
    // On the device thread a wait would be for itself and never end, so the task runs in place.
    // The same happens before the thread starts, when nobody would take it from the queue.
    if (!m_thread.joinable() || std::this_thread::get_id() == m_thread.get_id()) {
        task();
        return;
    }
    // std::function needs a copyable callable and std::promise cannot be copied, hence the shared
    // pointer.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    Post([task, done] {
        task();
        done->set_value();
    });
    finished.wait();
}

void VirtualVellamox::Schedule(int ms, std::function<void()> action)
{
    // Wakes nobody, so it belongs on the device thread, which looks at the timers before each
    // poll. A negative delay counts as 0.
    m_timers.emplace(Clock::now() + std::chrono::milliseconds(std::max(0, ms)), std::move(action));
}

void VirtualVellamox::ScheduleInSession(int ms, std::function<void()> action)
{
    // An action planned in session 7 is dropped without notice once the number is 8. Callers
    // therefore plug, unplug or remove the disk first and schedule afterwards; the other way
    // round, their own action would be lost.
    const std::uint64_t session = m_session;
    Schedule(ms, [this, session, action = std::move(action)] {
        if (session == m_session) {
            action();
        }
    });
}

void VirtualVellamox::Run()
{
    // An exception from one task, timer or handler is logged and the loop goes on with the next.
    auto guarded = [this](const std::function<void()>& action) {
        try {
            action();
        } catch (const std::exception& e) {
            Log(std::string("device fault: ") + e.what());
        }
    };
    for (;;) {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopRequested) {
                break;
            }
            // Tasks are taken out under the lock but run without it, because they lock m_mutex
            // themselves, for example through Event and SetMode. What is posted meanwhile waits
            // for the next round.
            tasks.swap(m_tasks);
        }
        for (const auto& task : tasks) {
            guarded(task);
        }
        Clock::time_point now = Clock::now();
        while (!m_timers.empty() && m_timers.begin()->first <= now) {
            // Moved out and erased before it runs, since the action may schedule timers of its
            // own. The time is read again after each one, so timers that came due meanwhile also
            // run before the poll.
            std::function<void()> action = std::move(m_timers.begin()->second);
            m_timers.erase(m_timers.begin());
            guarded(action);
            now = Clock::now();
        }

        // At most five entries: wake-up, file access, serial line, mount table and file events.
        // The last four join only while they are in use, and an index of -1 marks one that is
        // absent this round.
        pollfd fds[5];
        nfds_t count = 0;
        fds[count++] = {m_wakeFd, POLLIN, 0};
        int accessIndex = -1;
        if (m_accessFd >= 0) {
            accessIndex = static_cast<int>(count);
            fds[count++] = {m_accessFd, POLLIN, 0};
        }
        int masterIndex = -1;
        int mountsIndex = -1;
        int inotifyIndex = -1;
        if (m_masterFd >= 0 && !m_readingStopped && (!m_hostHungUp || now >= m_hupRetryAt)) {
            masterIndex = static_cast<int>(count);
            fds[count++] = {m_masterFd, POLLIN, 0};
        }
        if (!m_diskMount.empty()) {
            mountsIndex = static_cast<int>(count);
            fds[count++] = {m_mountsFd, POLLPRI, 0};
            inotifyIndex = static_cast<int>(count);
            fds[count++] = {m_inotifyFd, POLLIN, 0};
        }
        int timeout = -1;
        if (!m_timers.empty()) {
            // Rounded up: with 0.4 ms left, a wait of 0 would make the loop spin until the timer
            // is due, while 1 ms wakes after it.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_timers.begin()->first - now);
            timeout = static_cast<int>(std::max<long long>(0, wait.count()));
        }
        if (m_masterFd >= 0 && m_hostHungUp && !m_readingStopped) {
            timeout = timeout < 0 ? kHangUpRecheckMs : std::min(timeout, kHangUpRecheckMs);
        }
        if (poll(fds, count, timeout) < 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t value;
            // One read resets the event counter to zero; the next one fails because the descriptor
            // does not block, which ends the loop.
            while (read(m_wakeFd, &value, sizeof value) > 0) {
            }
        }
        if (masterIndex >= 0) {
            const short revents = fds[masterIndex].revents;
            // Input is checked before the hang-up, so commands written just before the host closed
            // the tty are still read.
            if (revents & POLLIN) {
                guarded([this] { ReadSerial(); });
            } else if (revents & (POLLHUP | POLLERR)) {
                m_hostHungUp = true;
                m_hupRetryAt = Clock::now() + std::chrono::milliseconds(kHangUpRecheckMs);
            } else {
                // Polled with nothing to report, not even a hang-up: the host has the node open
                // again.
                m_hostHungUp = false;
            }
        }
        if (mountsIndex >= 0 && (fds[mountsIndex].revents & (POLLPRI | POLLERR))) {
            guarded([this] { OnMountsChanged(); });
        }
        // OnMountsChanged may have removed the disk in this same round. m_accessFd is then -1, and
        // OnFileAccess returns at its first failed read.
        if (accessIndex >= 0 && (fds[accessIndex].revents & POLLIN)) {
            guarded([this] { OnFileAccess(); });
        }
        if (inotifyIndex >= 0 && (fds[inotifyIndex].revents & POLLIN)) {
            guarded([this] { OnFileEvents(); });
        }
    }

    // Leave the bus and the mounts as a pulled cable would.
    m_timers.clear();
    try {
        UnplugSerial();
        RemoveDisk();
    } catch (const std::exception& e) {
        Log(std::string("device fault while stopping: ") + e.what());
    }
}

// --- Bus ---------------------------------------------------------------------

void VirtualVellamox::PlugSerial()
{
    // When the testbed throws, the function returns with mode and session unchanged.
    vlktestbed::Device device;
    try {
        device = m_bed.AddSerialVellamox({}, Port(), m_options.usbSerial);
    } catch (const std::exception& e) {
        Log(std::string("cannot plug in: ") + e.what());
        return;
    }
    m_serialSysPath = device.sysPath;
    m_masterFd = device.masterFd;
    if (m_masterFd >= 0) {
        // ReadSerial reads until nothing is left and SayAll does its own limited waiting; a
        // blocking descriptor would hold up the timers and tasks as well.
        fcntl(m_masterFd, F_SETFL, fcntl(m_masterFd, F_GETFL) | O_NONBLOCK);
    }
    m_hostHungUp = false;
    m_input.clear();
    m_hostTalking = false;
    m_versionAnswered = false;
    m_deafUntil = Clock::now() + std::chrono::milliseconds(m_options.timings.deafAfterPlugMs);
    // Raised before the ScheduleInSession calls below, so the console lines and the flash check
    // belong to this plug.
    ++m_session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ttyNode = device.ttyNode;
        ++m_serialPlugs;
    }
    SetMode(DeviceMode::Serial);
    Event("plugged in, serial mode, " + device.ttyNode);
    if (m_options.timings.consoleIntervalMs > 0) {
        ScheduleInSession(m_options.timings.consoleIntervalMs, [this] { ConsoleTick(); });
    }
    // The port comes back in this phase after an install. With flashMs 150 the flash is done 150
    // ms after the plug, and the wait for a version request ends at 30150 ms.
    if (m_phase == Phase::Flashing) {
        const Clock::time_point now = Clock::now();
        m_flashDoneAt = now + std::chrono::milliseconds(m_options.timings.flashMs);
        m_flashGiveUpAt = m_flashDoneAt + std::chrono::milliseconds(kFlashGiveUpMs);
        ScheduleInSession(m_options.timings.flashMs, [this] { CheckFlash(); });
    }
}

void VirtualVellamox::UnplugSerial()
{
    // Without a port this returns early and changes neither mode nor session, so callers may use
    // it in whatever state the device is.
    if (m_serialSysPath.empty()) {
        return;
    }
    try {
        m_bed.RemoveDevice(m_serialSysPath);
    } catch (const std::exception& e) {
        Log(std::string("cannot unplug: ") + e.what());
    }
    // The port counts as gone even when the testbed failed to remove it.
    m_serialSysPath.clear();
    m_masterFd = -1;
    m_input.clear();
    m_hostTalking = false;
    ++m_session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ttyNode.clear();
    }
    SetMode(DeviceMode::Off);
    Event("unplugged");
}

bool VirtualVellamox::ShowDisk(bool recovery)
{
    const std::string label = recovery ? kRecoveryLabel : kDataLabel;
    std::string problem;
    std::unique_ptr<LoopDevice> loop =
        LoopDevice::Attach(recovery ? m_recoveryImage : m_storageImage, &problem);
    if (!loop) {
        Log("cannot show the disk: " + problem);
        return false;
    }
    const std::string mountPoint = m_workDir + "/media/" + label;
    mkdir(mountPoint.c_str(), 0755);
    if (!MountExt4(loop->Path(), mountPoint, !recovery && m_options.readOnlyDisk, &problem)) {
        Log("cannot show the disk: " + problem);
        return false;
    }
    // Once the pull has happened, a disk shown later is not watched on its account.
    const bool pullPending = m_options.pullDiskDuringCopy != DiskPull::Never && !m_pullUsed;
    m_hostReads.clear();
    if (!recovery && (m_options.corruptCopies || pullPending || !m_options.unreadableFile.empty() ||
                      !m_options.holdReadOf.empty())) {
        // Every read on the mount waits for the device's permission: that is
        // when it spoils the file's first byte on the storage itself, or when
        // the cable is pulled.
        m_accessFd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
        // The mark covers this one mount, so private mounts of the image under inspect raise no
        // events. If the watch fails, the disk is still shown.
        if (m_accessFd < 0 || fanotify_mark(m_accessFd, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_ACCESS_PERM,
                                            AT_FDCWD, mountPoint.c_str()) != 0) {
            Log(std::string("cannot watch reads on the disk: ") + std::strerror(errno));
        }
    }
    // Mounted before it appears on the bus: whoever finds the partition finds its mount.
    vlktestbed::Device device;
    try {
        device = m_bed.AddDiskVellamox(loop->Devnum(), label, Port(), m_options.usbSerial);
    } catch (const std::exception& e) {
        Log(std::string("cannot show the disk: ") + e.what());
        // Takes the mount back; the loop device detaches when loop is destroyed at the return.
        Unmount(mountPoint, &problem);
        return false;
    }
    m_diskSysPath = device.sysPath;
    m_diskMount = mountPoint;
    m_recoveryShown = recovery;
    m_unmountSeen = false;
    try {
        // The callback only posts, so the command is handled on the device thread whichever thread
        // the testbed calls from. It carries the path of its disk, because another disk may be
        // shown by the time the task runs.
        m_bed.OnScsiCommand(device, [this, disk = device.sysPath](const std::vector<unsigned char>& command) {
            Post([this, disk, command] { OnScsiCommand(disk, command); });
        });
    } catch (const std::exception& e) {
        Log(std::string("the disk takes no SCSI commands: ") + e.what());
    }
    // The watch covers the top directory only, as inotify does not look into subdirectories.
    m_watch = inotify_add_watch(m_inotifyFd, mountPoint.c_str(),
                                IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_TO);
    Event("disk " + label + " shown: " + loop->Path() + " on " + mountPoint);
    m_loop = std::move(loop);
    ++m_session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mountPoint = mountPoint;
    }
    SetMode(recovery ? DeviceMode::RecoveryDisk : DeviceMode::DataDisk);
    return true;
}

void VirtualVellamox::RemoveDisk()
{
    // Both are checked because PullDiskCable clears the bus path but leaves the loop device and
    // its mount for this function.
    if (m_diskSysPath.empty() && !m_loop) {
        return;
    }
    if (m_watch >= 0) {
        inotify_rm_watch(m_inotifyFd, m_watch);
        m_watch = -1;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Closed without an answer: closing m_accessFd below lets the waiting read through. The
        // lock is there for ReadHeld, which other threads call.
        if (m_heldReadFd >= 0) {
            close(m_heldReadFd);
            m_heldReadFd = -1;
        }
    }
    // Comes before the unmount, because a reader still waiting for permission has its file open
    // and would keep the mount busy.
    if (m_accessFd >= 0) {
        // Reads still waiting for permission are let through by the close.
        close(m_accessFd);
        m_accessFd = -1;
    }
    // Files read from the next disk shown are spoiled anew.
    m_corrupted.clear();
    if (!m_diskSysPath.empty()) {
        try {
            m_bed.RemoveDevice(m_diskSysPath);
        } catch (const std::exception& e) {
            Log(std::string("cannot remove the disk: ") + e.what());
        }
        m_diskSysPath.clear();
    }
    // The host has often unmounted the disk by now. Checking the device number as well leaves
    // alone a different file system on the same directory.
    if (m_loop && IsMountedFrom(m_diskMount, m_loop->Devnum())) {
        std::string problem;
        if (!Unmount(m_diskMount, &problem)) {
            Log(problem);
        }
    }
    // Closing the loop device detaches it (autoclear) now that nothing mounts it.
    m_loop.reset();
    if (!m_diskMount.empty()) {
        rmdir(m_diskMount.c_str());
    }
    m_diskMount.clear();
    m_recoveryShown = false;
    ++m_session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mountPoint.clear();
    }
    SetMode(DeviceMode::Off);
    Event("disk gone");
}

void VirtualVellamox::OnMountsChanged()
{
    // Changes to unrelated mounts arrive here too, so the disk's own mount is looked up.
    // m_unmountSeen keeps an unmounted disk that waits for its eject from being reported again at
    // the next change.
    if (m_diskMount.empty() || !m_loop || m_unmountSeen || IsMountedFrom(m_diskMount, m_loop->Devnum())) {
        return;
    }
    Event("disk unmounted by the host");
    if (m_options.leaveDiskOnEjectOnly) {
        m_unmountSeen = true;
        Event("disk stays until it is ejected");
        return;
    }
    if (m_options.ignoreUnmount) {
        std::string problem;
        if (MountExt4(m_loop->Path(), m_diskMount, false, &problem)) {
            // The kernel dropped the old watch together with the old mount, so the new mount needs
            // its own.
            m_watch = inotify_add_watch(m_inotifyFd, m_diskMount.c_str(),
                                        IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_TO);
            Event("disk mounted again");
            return;
        }
        Log(problem);
    }
    LeaveDisk();
}

void VirtualVellamox::OnScsiCommand(const std::string& diskSysPath, const std::vector<unsigned char>& command)
{
    // The low bits of byte 4 decide: 0x02 ejects, 0x03 loads and 0x00 only stops the unit. Only
    // the first combination passes the test below, and the size check comes before that byte is
    // read.
    constexpr unsigned char kStartStopUnit = 0x1b;
    constexpr unsigned char kLoadEject = 0x02;
    constexpr unsigned char kStart = 0x01;
    // Commands that come after the disk has gone (or for an earlier one) find no one.
    if (diskSysPath != m_diskSysPath || command.size() < 5 || command[0] != kStartStopUnit ||
        (command[4] & (kLoadEject | kStart)) != kLoadEject) {
        return;
    }
    Event("disk ejected by the host");
    if (m_options.ignoreUnmount) {
        return;
    }
    LeaveDisk();
}

void VirtualVellamox::LeaveDisk()
{
    BeginBusy("leaving disk mode");
    // Starts a new session, so it must come before the replug is scheduled.
    RemoveDisk();
    if (m_options.vanishAt == VanishStep::Eject && !m_vanishUsed) {
        Vanish("eject");
        return;
    }
    ScheduleInSession(m_options.timings.diskExitMs, [this] {
        PlugSerial();
        EndBusy("leaving disk mode");
    });
}

void VirtualVellamox::Vanish(const std::string& where)
{
    m_vanishUsed = true;
    UnplugSerial();
    RemoveDisk();
    m_phase = Phase::Normal;
    ++m_session;
    StopBusy();
    // Set last, because UnplugSerial and RemoveDisk leave the mode at Off. StopBusy has already
    // ended the busy time, so callers return without EndBusy.
    SetMode(DeviceMode::Gone);
    Event("vanished (" + where + ")");
}

// Leaves the mount, the loop device and m_accessFd in place, since OnFileAccess still has reads to
// answer through that descriptor. LeaveAfterPull does the rest and ends the busy time begun here,
// directly or through Vanish.
void VirtualVellamox::PullDiskCable(const std::string& file)
{
    m_pullUsed = true;
    Event("cable pulled while " + file + " is read back");
    BeginBusy("cable pulled");
    // Off the bus first, as with a real cable; then every access to its file
    // system fails, and what was written before stays on the storage.
    if (!m_diskSysPath.empty()) {
        try {
            m_bed.RemoveDevice(m_diskSysPath);
        } catch (const std::exception& e) {
            Log(std::string("cannot remove the disk: ") + e.what());
        }
        m_diskSysPath.clear();
    }
    std::string problem;
    if (!ShutDownFileSystem(m_diskMount, &problem)) {
        Log(problem);
    }
}

void VirtualVellamox::LeaveAfterPull()
{
    RemoveDisk();
    if (m_options.pullDiskDuringCopy == DiskPull::LeftOut) {
        Vanish("cable pulled");
        return;
    }
    ScheduleInSession(m_options.timings.diskExitMs, [this] {
        PlugSerial();
        EndBusy("cable pulled");
    });
}

void VirtualVellamox::Restart(std::function<void()> afterReplug)
{
    Event("restarting");
    UnplugSerial();
    // Scheduled after UnplugSerial has started its new session. afterReplug may be empty; it runs
    // once the port is back, so what it schedules belongs to the new plug.
    ScheduleInSession(m_options.timings.restartGapMs, [this, afterReplug = std::move(afterReplug)] {
        PlugSerial();
        if (afterReplug) {
            afterReplug();
        }
    });
}

// --- Serial line -------------------------------------------------------------

void VirtualVellamox::ReadSerial()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(m_masterFd, buffer, sizeof buffer);
        // Bytes that arrive too soon after a plug are read and thrown away, so they do not turn up
        // later as part of a command.
        if (n > 0 && Clock::now() < m_deafUntil) {
            Event("not reading yet: " + std::to_string(n) + " bytes lost");
            continue;
        }
        if (n > 0) {
            m_input.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            // EIO: the host closed the tty.
            m_hostHungUp = true;
            m_hupRetryAt = Clock::now() + std::chrono::milliseconds(kHangUpRecheckMs);
        }
        break;
    }
    // An unfinished line stays in m_input until its line feed arrives: "ver" and then "sion\n"
    // make one command. A command such as datadisk unplugs the port, which empties the input and
    // sets m_masterFd to -1, so the loop checks it each time.
    for (size_t end = m_input.find('\n'); end != std::string::npos && m_masterFd >= 0;
         end = m_input.find('\n')) {
        std::string line = m_input.substr(0, end);
        m_input.erase(0, end + 1);
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        OnCommand(line);
    }
    if (m_input.size() > kMaxLine) {
        m_input.clear();
    }
}

void VirtualVellamox::OnCommand(const std::string& line)
{
    {
        // Recorded before execution, so empty and unknown lines are listed too, as are those whose
        // delayed execution is dropped.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(line);
    }
    Event("host> " + line);
    if (!m_options.recordFile.empty()) {
        if (FILE* record = std::fopen(m_options.recordFile.c_str(), "a")) {
            std::fprintf(record, "%s\n", line.c_str());
            std::fclose(record);
        }
    }
    m_hostTalking = true;
    const int delay = m_options.timings.answerDelayMs;
    if (delay <= 0) {
        Execute(line);
        return;
    }
    BeginBusy("slow answer");
    const std::uint64_t session = m_session;
    // Uses Schedule, not ScheduleInSession: EndBusy has to run even if the port went away
    // meanwhile, otherwise the busy count would stay raised. Only the execution depends on the
    // session.
    Schedule(delay, [this, line, session] {
        EndBusy("slow answer");
        if (session == m_session) {
            Execute(line);
        }
    });
}

void VirtualVellamox::Execute(const std::string& line)
{
    auto startsWith = [&line](const char* prefix) {
        return line.compare(0, std::strlen(prefix), prefix) == 0;
    };
    if (line == "controller start") {
        StartControlScript();
        return;
    }
    if (line == "controller stop") {
        // The new number makes the script lines still waiting skip themselves.
        ++m_controlRun;
        return;
    }
    // Accepted without a reply; anything not listed in this function is answered as unknown.
    if (line.empty() || line == "echo off" || line == "echo on" || startsWith("settime ")) {
        return;
    }
    if (line == "version") {
        SendVersionBlock();
    } else if (line == "datadisk") {
        EnterDiskMode(false);
    } else if (line == "bootdisk") {
        EnterDiskMode(true);
    } else if (startsWith("fwup ")) {
        Install(line.substr(5));
    } else if (line == "factoryreset") {
        FactoryReset();
    } else if (line == "screen" || line == "stats" || line == "memstats") {
        // Their replies are binary payloads the simulator does not produce; a
        // tag without its payload would leave a host waiting for it.
    } else {
        Say("Unknown command: " + line);
    }
}

void VirtualVellamox::Say(const std::string& line)
{
    SayAll({line});
}

void VirtualVellamox::SayAll(const std::vector<std::string>& lines)
{
    std::string bytes;
    // All lines go into one buffer, so a host can receive them in a single read.
    for (const std::string& line : lines) {
        bytes += line + "\n";
    }
    // Off the bus the lines are only noted in the timeline as lost; they are not sent after the
    // next plug.
    if (m_masterFd < 0) {
        for (const std::string& line : lines) {
            Event("(lost, not on the bus) " + line);
        }
        return;
    }
    size_t done = 0;
    int stalls = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(m_masterFd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Up to 19 waits of 50 ms, just under a second for the whole call, because stalls is not
        // reset when some bytes get through. The device thread does nothing else during that time.
        if (n < 0 && errno == EAGAIN && ++stalls < 20) {
            // The host is not reading; give it a moment, then drop the rest.
            pollfd out = {m_masterFd, POLLOUT, 0};
            poll(&out, 1, 50);
            continue;
        }
        for (const std::string& line : lines) {
            Event("(write failed) " + line);
        }
        return;
    }
    for (const std::string& line : lines) {
        Event("device< " + line);
    }
}

std::vector<std::string> VirtualVellamox::VersionFields()
{
    std::string sdk;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sdk = m_sdk;
    }
    const std::string serial = "serial#=" + m_options.serialNumber;
    std::vector<std::string> fields = {
        "target=" + m_options.target,
        "boot_build=" + m_options.bootBuild,
        "build=" + m_options.build,
        "SDK=" + sdk,
    };
    switch (m_options.versionOrder) {
    case VersionOrder::Shuffled: {
        // The device lists its fields in no fixed order.
        fields.push_back(serial);
        // The block counter gives each answer its own shuffle, and the same seed repeats the same
        // series of orders.
        std::mt19937 order(m_options.seed + m_versionBlocks++);
        std::shuffle(fields.begin(), fields.end(), order);
        break;
    }
    case VersionOrder::SerialFirst:
        fields.insert(fields.begin(), serial);
        break;
    case VersionOrder::SerialLast:
        fields.push_back(serial);
        break;
    }
    return fields;
}

void VirtualVellamox::SendVersionBlock()
{
    std::vector<std::string> lines = VersionFields();
    lines.insert(lines.begin(), "~version:");
    const int gap = m_options.timings.versionLineGapMs;
    if (gap <= 0) {
        VersionAnswered(std::move(lines));
        return;
    }
    // Line by line: a host sees the block arrive in pieces.
    Say(lines.front());
    // With a gap of 10 ms the heading goes out at once and the five fields follow after 10, 20,
    // 30, 40 and 50 ms. Only the last goes through VersionAnswered, so the answer counts as given
    // when it is complete.
    for (size_t i = 1; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        ScheduleInSession(gap * static_cast<int>(i), [this, line = lines[i], last] {
            if (last) {
                VersionAnswered({line});
            } else {
                Say(line);
            }
        });
    }
}

void VirtualVellamox::VersionAnswered(std::vector<std::string> burst)
{
    m_versionAnswered = true;
    // CheckFlash measures the settling time from here.
    m_versionAnsweredAt = Clock::now();
    // Nothing in this file clears m_readingStopped, so Run leaves the port out of its poll from
    // now on, after a replug too.
    if (m_options.stopReading && !m_readingStopped) {
        m_readingStopped = true;
        Event("stops reading from the host");
    }
    const bool flashing = m_phase == Phase::Flashing;
    if (flashing) {
        burst.push_back("boot: writing new firmware, do not unplug");
    }
    // Without a settling time and with the flash already due, the completion line goes out in the
    // same write as the version. FlashReported then ends the phase, so the CheckFlash still
    // waiting does nothing.
    const bool reportNow = flashing && m_options.timings.settleMs <= 0 && Clock::now() >= m_flashDoneAt &&
                           !m_options.noFlashComplete;
    if (!reportNow) {
        SayAll(burst);
        return;
    }
    burst.push_back(kFlashCompleteLine);
    SayAll(burst);
    FlashReported();
}

void VirtualVellamox::ConsoleTick()
{
    static const char* const kLines[] = {
        "pwr: battery 3.97V (86%)",
        "sys: 14 games installed, 2104 MB free",
        "pwr: charging at 412 mA",
    };
    // Stays silent until the host has sent its first command on this plug, then goes round the
    // three lines.
    if (m_hostTalking) {
        Say(kLines[m_consoleLine++ % (sizeof kLines / sizeof kLines[0])]);
    }
    // Each tick plans the next within the session, so the chain ends at an unplug and PlugSerial
    // begins a new one.
    ScheduleInSession(m_options.timings.consoleIntervalMs, [this] { ConsoleTick(); });
}

void VirtualVellamox::StartControlScript()
{
    const std::uint64_t run = ++m_controlRun;
    int at = 0;
    for (const ControlStep& step : m_options.controlScript) {
        // Delays add up: steps of 100 and 50 ms are spoken 100 and 150 ms after the command. Each
        // line also checks the run number, so another start or a stop silences the rest.
        at += step.delayMs;
        ScheduleInSession(at, [this, run, text = step.text] {
            if (run == m_controlRun) {
                Say("~ctl: " + text);
            }
        });
    }
}

bool ParseControlScript(const std::string& script, std::vector<ControlStep>* steps, std::string* error)
{
    // Both pointers must be valid. After an error, steps holds the lines parsed before it.
    steps->clear();
    size_t start = 0;
    int number = 0;
    // "<=" lets the text after the last line feed count as a line, even an empty one; start then
    // becomes size + 1 and ends the loop.
    while (start <= script.size()) {
        size_t end = script.find('\n', start);
        if (end == std::string::npos) {
            end = script.size();
        }
        std::string line = script.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        char* rest = nullptr;
        errno = 0;
        // "250 left 3" gives a delay of 250 and the text "left 3". "250" alone fails here for want
        // of a blank, while "250 " passes and fails below for its empty text. Delays end at
        // 3600000 ms, one hour.
        const long delay = std::strtol(line.c_str() + first, &rest, 10);
        if (rest == line.c_str() + first || errno != 0 || delay < 0 || delay > 3600000L ||
            (*rest != ' ' && *rest != '\t')) {
            *error = "line " + std::to_string(number) + ": expected \"DELAY_MS TEXT\"";
            return false;
        }
        std::string text(rest);
        text.erase(0, text.find_first_not_of(" \t"));
        if (text.empty()) {
            *error = "line " + std::to_string(number) + ": no control text";
            return false;
        }
        steps->push_back({static_cast<int>(delay), text});
    }
    return true;
}

// --- Commands ----------------------------------------------------------------

void VirtualVellamox::EnterDiskMode(bool recovery)
{
    if (!recovery && m_options.vanishAt == VanishStep::Datadisk && !m_vanishUsed) {
        Vanish("datadisk");
        return;
    }
    // Fixed before recovery may be changed below, so the timeline names the command the host sent,
    // not the disk it gets.
    const std::string why = recovery ? "bootdisk" : "datadisk";
    if (m_options.recoveryInsteadOfData) {
        recovery = true;
    }
    BeginBusy(why);
    UnplugSerial();
    if (m_options.neverShowDisk) {
        Event("refusing to show the disk");
        ScheduleInSession(m_options.timings.restartGapMs, [this, why] {
            PlugSerial();
            EndBusy(why);
        });
        return;
    }
    ScheduleInSession(m_options.timings.modeSwitchMs, [this, recovery, why] {
        // If the disk cannot be shown, the port returns, so the host still finds a device.
        if (!ShowDisk(recovery)) {
            PlugSerial();
        }
        EndBusy(why);
    });
}

void VirtualVellamox::Install(const std::string& arguments)
{
    // A successful install stays busy from here through unpacking and flashing until the second
    // restart is over; each way out on the line calls EndBusy or goes through Vanish.
    BeginBusy("install");
    const std::vector<std::string> names =
        m_options.splitArgumentsAtSpaces ? SplitInstallNames(arguments) : ParseInstallNames(arguments);
    std::string problem;
    std::string version;
    // One or two names are accepted. Both must be regular files on the storage, but only the first
    // is opened, for its version.
    if (names.empty() || names.size() > 2) {
        problem = "bad arguments";
    } else {
        std::string storageProblem;
        const bool inspected = InspectStorage(
            [&](const std::string& root) {
                for (const std::string& name : names) {
                    // The first problem found is kept and the later checks are skipped.
                    if (problem.empty() && !IsRegularFile(root + "/" + name)) {
                        problem = "file /" + name + " not found";
                    }
                }
                if (problem.empty()) {
                    const OsFileStatus status = ReadOsFileVersion(root + "/" + names[0], &version);
                    if (status != OsFileStatus::Ok) {
                        problem = std::string("/") + names[0] + ": " + OsFileStatusText(status);
                    }
                }
            },
            &storageProblem);
        if (!inspected) {
            problem = "storage not readable";
            Log(storageProblem);
        }
    }
    if (!problem.empty()) {
        Say("fwup: Update failed: " + problem);
        EndBusy("install");
        return;
    }
    // Only remembered here. The device goes on reporting its old version until FlashReported puts
    // this one in place.
    m_pendingVersion = version;
    ScheduleInSession(m_options.timings.progressStepMs, [this] { InstallStep(10); });
}

void VirtualVellamox::InstallStep(int percent)
{
    // percent runs from 10 to 100 in tens, so each test for 30 or 50 is met once. The tests come
    // before the progress line: an error at 30 follows "20%", a failure at 50 follows "40%".
    if (percent == 50 && m_options.vanishAt == VanishStep::Unpacking && !m_vanishUsed) {
        Vanish("unpacking");
        return;
    }
    if (percent == 30 && !m_options.fwupErrorText.empty()) {
        Say("fwup_error: " + m_options.fwupErrorText);
        EndBusy("install");
        return;
    }
    if (percent == 50 && !m_options.fwupFailedText.empty()) {
        Say("fwup: " + m_options.fwupFailedText);
        EndBusy("install");
        return;
    }
    Say("fwup: Unpacking " + std::to_string(percent) + "%");
    if (percent < 100) {
        ScheduleInSession(m_options.timings.progressStepMs, [this, percent] { InstallStep(percent + 10); });
        return;
    }
    ScheduleInSession(m_options.timings.progressStepMs, [this] {
        Say("fwup: Update ready, restarting");
        ScheduleInSession(kLeaveBusDelayMs, [this] {
            if (m_options.vanishAt == VanishStep::UpdateRestart && !m_vanishUsed) {
                Vanish("update restart");
                return;
            }
            // Set before Restart, because PlugSerial looks at the phase to start the flash timing.
            m_phase = Phase::Flashing;
            Restart(nullptr);
        });
    });
}

void VirtualVellamox::CheckFlash()
{
    if (m_phase != Phase::Flashing) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // With flashMs 150 and settleMs 300, a version answered 50 ms after the plug lets the
    // completion out at about 350 ms. Without a version request it waits for m_flashGiveUpAt.
    const bool versionTold = m_versionAnswered && now - m_versionAnsweredAt >=
                                                      std::chrono::milliseconds(m_options.timings.settleMs);
    if (now < m_flashDoneAt || (!versionTold && now < m_flashGiveUpAt)) {
        ScheduleInSession(kFlashRecheckMs, [this] { CheckFlash(); });
        return;
    }
    if (m_options.noFlashComplete) {
        // The install ends here with the old version still in place and no second restart.
        m_phase = Phase::Normal;
        Event("flash never reported");
        EndBusy("install");
        return;
    }
    Say(kFlashCompleteLine);
    FlashReported();
}

void VirtualVellamox::FlashReported()
{
    // Cleared at once, so a waiting CheckFlash cannot report a second time. The new version takes
    // effect only just before the restart, and the busy time ends when the port is back.
    m_phase = Phase::Normal;
    ScheduleInSession(kLeaveBusDelayMs, [this] {
        if (m_options.vanishAt == VanishStep::FlashRestart && !m_vanishUsed) {
            Vanish("flash restart");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sdk = m_pendingVersion;
        }
        Restart([this] { EndBusy("install"); });
    });
}

void VirtualVellamox::FactoryReset()
{
    BeginBusy("factory reset");
    // Off the bus before the image is formatted. The formatting runs on the device thread, so
    // commands and timers wait for it; a failure is logged and the device comes back all the same.
    UnplugSerial();
    std::string problem;
    if (!FormatImage(m_storageImage, m_options.storageMiB, kDataLabel, &problem)) {
        Log("factory reset: " + problem);
    }
    Event("storage erased");
    ScheduleInSession(m_options.timings.restartGapMs, [this] {
        PlugSerial();
        EndBusy("factory reset");
    });
}

// --- Storage -----------------------------------------------------------------

bool VirtualVellamox::InspectStorage(const std::function<void(const std::string& root)>& look,
                                     std::string* error)
{
    // A second loop device on an image in use could miss data that so far exists only in the first
    // mount's cache, so a disk on show is looked at through its own mount.
    if (!m_diskMount.empty() && !m_recoveryShown) {
        look(m_diskMount);
        return true;
    }
    // The storage is not shown to anyone: mount it privately, read-only, to look.
    std::unique_ptr<LoopDevice> loop = LoopDevice::Attach(m_storageImage, error);
    if (!loop) {
        return false;
    }
    const std::string dir = m_workDir + "/inspect";
    if (!MountExt4(loop->Path(), dir, true, error)) {
        return false;
    }
    look(dir);
    // A failed unmount returns false even though look has already run.
    return Unmount(dir, error);
}

void VirtualVellamox::OnFileEvents()
{
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(m_inotifyFd, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Records vary in length: a fixed head and then len bytes for the padded name.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Without a name the event concerns the directory itself. Another watch number means
            // it was queued for a disk or mount shown earlier.
            if (event->len == 0 || event->wd != m_watch) {
                continue;
            }
            const std::string name = event->name;
            const double now = Now();
            if (event->mask & IN_CREATE) {
                std::lock_guard<std::mutex> lock(m_mutex);
                // A closing time of 0 marks a transfer still under way.
                m_transfers.push_back({name, now, 0, 0});
            }
            if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
                struct stat st;
                const long long size = stat((m_diskMount + "/" + name).c_str(), &st) == 0
                                           ? static_cast<long long>(st.st_size)
                                           : 0;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    auto open =
                        std::find_if(m_transfers.rbegin(), m_transfers.rend(), [&](const FileTransfer& t) {
                            return t.name == name && t.closedMs == 0;
                        });
                    if (open != m_transfers.rend()) {
                        open->closedMs = now;
                        open->bytes = size;
                    } else {
                        m_transfers.push_back({name, now, now, size});
                    }
                }
                Event("file written: " + name + " (" + std::to_string(size) + " bytes)");
            }
            if (event->mask & IN_DELETE) {
                Event("file deleted: " + name);
            }
        }
    }
}

// Each event stands for a process stopped in a read on the disk until an answer is written to
// m_accessFd. Every event brings its own descriptor, which has to be closed unless the read is
// being held.
void VirtualVellamox::OnFileAccess()
{
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
        const ssize_t n = read(m_accessFd, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        ssize_t left = n;
        for (; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if (event->fd < 0) {
                continue;
            }
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", event->fd);
            char target[4096];
            const ssize_t length = readlink(link, target, sizeof target - 1);
            // readlink adds no terminator, so the length it returns limits the string.
            const std::string path = length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
            const std::string name = path.substr(path.rfind('/') + 1);
            struct stat st;
            // Directories, empty files and names already spoiled are not fresh; they count neither
            // for the cable pull nor for spoiling.
            const bool fresh = fstat(event->fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                               std::find(m_corrupted.begin(), m_corrupted.end(), name) == m_corrupted.end();
            // The path below the mount point, such as "games/a.bin". The options for refused and
            // held reads are compared with this, not with the bare name.
            const std::string relative =
                path.size() > m_diskMount.size() + 1 ? path.substr(m_diskMount.size() + 1) : std::string();
            if (!m_options.unreadableFile.empty() && relative == m_options.unreadableFile) {
                fanotify_response response = {event->fd, FAN_DENY};
                if (write(m_accessFd, &response, sizeof response) < 0) {
                    Log(std::string("cannot refuse a read: ") + std::strerror(errno));
                }
                close(event->fd);
                continue;
            }
            // A file written again under the same name is another file.
            const std::string file = path + "#" + std::to_string(static_cast<unsigned long long>(st.st_ino));
            if (!m_options.holdReadOf.empty() && relative == m_options.holdReadOf && !m_readWasHeld) {
                // Only the first matching read is held. It gets no answer here and its descriptor
                // stays open, so the reader waits until ReleaseHeldRead or RemoveDisk.
                m_readWasHeld = true;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_heldReadFd = event->fd;
                }
                Event("holding the read of " + relative);
                continue;
            }
            if (fresh && std::find(m_hostReads.begin(), m_hostReads.end(), file) == m_hostReads.end()) {
                m_hostReads.push_back(file);
            }
            // This file is already in m_hostReads, so with pullAfterFiles at 2 the cable goes at
            // the first read of the third different file.
            if (fresh && m_options.pullDiskDuringCopy != DiskPull::Never && !m_pullUsed &&
                static_cast<int>(m_hostReads.size()) > m_options.pullAfterFiles) {
                // The read waits until the cable is out: then it fails, as
                // every access to the disk does from now on.
                PullDiskCable(name);
                AllowAccessAndClose(event->fd);
                // The rest of what was read is let through as the watch closes.
                for (event = FAN_EVENT_NEXT(event, left); FAN_EVENT_OK(event, left);
                     event = FAN_EVENT_NEXT(event, left)) {
                    AllowAccessAndClose(event->fd);
                }
                // Closes m_accessFd, so the function returns instead of reading from it again.
                LeaveAfterPull();
                return;
            }
            if (fresh && m_options.corruptCopies) {
                // Noted before the change, because flipping the same byte a second time would
                // restore it.
                m_corrupted.push_back(name);
                // Where the file's first byte lies on the storage image.
                alignas(fiemap) char request[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
                auto* map = reinterpret_cast<fiemap*>(request);
                map->fm_start = 0;
                map->fm_length = ~0ULL;
                // Has the file's data written out first, so that it has a place on the storage and
                // is not written over the changed byte afterwards.
                map->fm_flags = FIEMAP_FLAG_SYNC;
                map->fm_extent_count = 1;
                const int image = open(m_storageImage.c_str(), O_RDWR | O_CLOEXEC);
                unsigned char byte = 0;
                if (syscall(SYS_ioctl, event->fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1 &&
                    image >= 0 &&
                    pread(image, &byte, 1, static_cast<off_t>(map->fm_extents[0].fe_physical)) == 1) {
                    // Flipping all eight bits always changes the value: 0x50 becomes 0xaf.
                    // fe_physical counts bytes from the start of the file system, which is also
                    // the start of the image.
                    byte ^= 0xff;
                    if (pwrite(image, &byte, 1, static_cast<off_t>(map->fm_extents[0].fe_physical)) == 1) {
                        Event("storage spoiled under " + name + " at byte " +
                              std::to_string(map->fm_extents[0].fe_physical));
                    }
                } else {
                    Log("cannot spoil " + name + ": " + std::strerror(errno));
                }
                if (image >= 0) {
                    close(image);
                }
            }
            // Allowed only after the byte has been changed, and also when that failed, so the
            // reader is not left waiting.
            AllowAccessAndClose(event->fd);
        }
    }
}

bool VirtualVellamox::ReadHeld() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heldReadFd >= 0;
}

void VirtualVellamox::ReleaseHeldRead()
{
    // Posted so that the answer is written on the device thread, which also opens and closes
    // m_accessFd. The swap takes the descriptor out, so it is answered once; with none held, -1 is
    // passed on and ignored.
    Post([this] {
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            std::swap(fd, m_heldReadFd);
        }
        AllowAccessAndClose(fd);
    });
}

void VirtualVellamox::AllowAccessAndClose(int eventFd)
{
    if (eventFd < 0) {
        return;
    }
    fanotify_response response = {eventFd, FAN_ALLOW};
    if (write(m_accessFd, &response, sizeof response) < 0) {
        Log(std::string("cannot allow a read: ") + std::strerror(errno));
    }
    // The kernel opened this descriptor for the event; left open, it would keep the file and its
    // mount in use.
    close(eventFd);
}

bool VirtualVellamox::FillStorage(std::string* error)
{
    std::unique_ptr<LoopDevice> loop = LoopDevice::Attach(m_storageImage, error);
    const std::string dir = m_workDir + "/inspect";
    if (!loop || !MountExt4(loop->Path(), dir, false, error)) {
        return false;
    }
    // Written until the storage refuses more (as root, so the blocks kept
    // for root are taken too).
    const std::string path = dir + "/games.bin";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    if (ok) {
        std::vector<char> block(64 * 1024, 'g');
        // Blocks of 64 KiB until a write fails, then pieces of 512 bytes for the space that a
        // large block no longer fits.
        while (write(fd, block.data(), block.size()) > 0) {
        }
        while (write(fd, block.data(), 512) > 0) {
        }
        // Forces the data out to the image, so an error that shows only on writing back is
        // noticed.
        ok = fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
    }
    std::string problem;
    Unmount(dir, &problem);
    if (!ok && error) {
        *error = "cannot fill the storage";
    }
    return ok;
}

// --- Accounting --------------------------------------------------------------

void VirtualVellamox::BeginBusy(const std::string& why)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Busy times nest: a slow answer may overlap an install, and only the step from 0 to 1
        // starts the clock.
        if (m_busyDepth++ == 0) {
            m_busySince = Clock::now();
        }
    }
    Event("busy: " + why);
}

void VirtualVellamox::EndBusy(const std::string& why)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // StopBusy may already have set the count to 0 when a delayed EndBusy arrives; going below
        // zero would upset the next interval.
        if (m_busyDepth == 0) {
            return;
        }
        if (--m_busyDepth == 0) {
            CloseBusyInterval();
        }
    }
    Event("ready: " + why);
}

void VirtualVellamox::StopBusy()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_busyDepth > 0) {
        CloseBusyInterval();
    }
    m_busyDepth = 0;
}

// Takes no lock itself: the caller must hold m_mutex, and the depth must have been above zero so
// that m_busySince is valid.
void VirtualVellamox::CloseBusyInterval()
{
    const Clock::time_point now = Clock::now();
    m_busyMs += std::chrono::duration<double, std::milli>(now - m_busySince).count();
    m_busyIntervals.emplace_back(
        std::chrono::duration<double, std::milli>(m_busySince - m_epochStart).count(),
        std::chrono::duration<double, std::milli>(now - m_epochStart).count());
}

void VirtualVellamox::Event(const std::string& what)
{
    // Locks m_mutex, so it must not be called while holding it. The log callback runs after the
    // lock is released and may therefore use the observers.
    const double now = Now();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timeline.push_back({now, what});
    }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%9.1f ms] ", now);
    Log(stamp + what);
}

void VirtualVellamox::Log(const std::string& text)
{
    if (m_options.log) {
        m_options.log(text);
    }
}

void VirtualVellamox::SetMode(DeviceMode mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
}

} // namespace vsim
