/*
 * Turns image files into mounted ext4 file systems and takes them down again. FormatImage builds
 * an image with helper programs started by RunProgram, LoopDevice::Attach binds it to a kernel
 * loop device, and MountExt4 and Unmount work on the node path that the handle reports. The handle
 * has to stay open until the mount exists, because autoclear detaches a device that nobody uses.
 * The mount table tells whether a device is still mounted at a path and keeps RemoveTree out of
 * live mounts. Functions with an error parameter accept null for it.
 */
#include "SimStorage.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/loop.h>
#include <linux/types.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vsim {

namespace {

constexpr unsigned kLoopMajor = 7;

// Reads errno when called, so it has to come directly after the failing call. The Fd destructors
// that might change errno run later, at the return.
std::string ErrnoText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

void SetError(std::string* error, const std::string& text)
{
    if (error) {
        *error = text;
    }
}

bool IsOctal(char c)
{
    return c >= '0' && c <= '7';
}

// mountinfo escapes space, tab, newline and backslash as three octal digits.
std::string UnescapeMountField(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
            IsOctal(field[i + 3])) {
            // For "/mnt/My\040Disk" the digits 0, 4 and 0 give (0 << 6) | (4 << 3) | 0 = 32, a
            // space. A backslash without three octal digits after it is copied as it stands.
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The loop node normally appears through devtmpfs right after the kernel
// creates the device; a /dev without devtmpfs needs it made by hand.
bool EnsureLoopNode(const std::string& path, int number)
{
    struct stat st;
    // Waits up to 50 times 10 ms, about half a second, before making the node. A path that exists
    // but is no block device fails at once.
    for (int i = 0; i < 50; ++i) {
        if (stat(path.c_str(), &st) == 0) {
            return S_ISBLK(st.st_mode);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return mknod(path.c_str(), S_IFBLK | 0660, makedev(kLoopMajor, static_cast<unsigned>(number))) == 0;
}

// umockdev's preload sends every ioctl on a /dev node opened in a process with
// a testbed to the testbed's emulation, which knows no loop devices and answers
// ENOTTY. The system call itself goes straight to the kernel.
long KernelIoctl(int fd, unsigned long request, void* argument)
{
    return syscall(SYS_ioctl, fd, request, argument);
}

// Owns one descriptor and closes it at the end of its scope; -1 means none. It cannot be copied,
// so no two objects close the same number, and Release hands the descriptor on without closing it.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

} // namespace

// Takes over fd, which Attach has already opened and bound; the destructor therefore closes it
// without a check.
LoopDevice::LoopDevice(int fd, std::string path, dev_t devnum)
    : m_fd(fd), m_path(std::move(path)), m_devnum(devnum)
{
}

LoopDevice::~LoopDevice()
{
    close(m_fd);
}

std::unique_ptr<LoopDevice> LoopDevice::Attach(const std::string& image, std::string* error)
{
    Fd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (control.Get() < 0) {
        SetError(error, ErrnoText("cannot open /dev/loop-control"));
        return nullptr;
    }
    Fd backing(open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (backing.Get() < 0) {
        SetError(error, ErrnoText("cannot open " + image));
        return nullptr;
    }
    // Other programs may take the free device between asking and binding it.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The kernel only names a free number here and reserves nothing, so the bind below can
        // still lose the race and come back for another number.
        const int number = static_cast<int>(KernelIoctl(control.Get(), LOOP_CTL_GET_FREE, nullptr));
        if (number < 0) {
            SetError(error, ErrnoText("no free loop device"));
            return nullptr;
        }
        const std::string path = "/dev/loop" + std::to_string(number);
        if (!EnsureLoopNode(path, number)) {
            SetError(error, ErrnoText("no node for " + path));
            return nullptr;
        }
        Fd loop(open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (loop.Get() < 0) {
            SetError(error, ErrnoText("cannot open " + path));
            return nullptr;
        }
        struct loop_config config = {};
        // The kernel takes its own reference to the backing file during the call, so the image
        // descriptor may close when Attach returns. Autoclear is set in the same call, so the
        // device is never bound without it.
        config.fd = static_cast<__u32>(backing.Get());
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        // config starts zeroed and the last byte is left alone, so a longer path is cut but still
        // terminated.
        std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
        if (KernelIoctl(loop.Get(), LOOP_CONFIGURE, &config) != 0) {
            if (errno == EBUSY) {
                continue;
            }
            SetError(error, ErrnoText("cannot bind " + path));
            return nullptr;
        }
        struct stat st;
        if (fstat(loop.Get(), &st) != 0) {
            SetError(error, ErrnoText("cannot stat " + path));
            return nullptr;
        }
        // st_rdev is the device the node stands for; st_dev would be the file system that holds
        // /dev.
        return std::unique_ptr<LoopDevice>(new LoopDevice(loop.Release(), path, st.st_rdev));
    }
    SetError(error, "every free loop device was taken by someone else");
    return nullptr;
}

std::vector<MountEntry> ReadMountTable()
{
    std::vector<MountEntry> entries;
    FILE* file = std::fopen("/proc/self/mountinfo", "re");
    if (!file) {
        return entries;
    }
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, file) > 0) {
        // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw"
        unsigned id = 0;
        unsigned parent = 0;
        unsigned maj = 0;
        unsigned min = 0;
        char root[4096];
        char point[4096];
        // The sample line above gives device 98:0 and mount point /mnt2. Splitting at blanks works
        // because blanks inside a path are escaped, and 4095 leaves room for the terminator.
        if (std::sscanf(line, "%u %u %u:%u %4095s %4095s", &id, &parent, &maj, &min, root, point) == 6) {
            MountEntry entry;
            entry.devnum = makedev(maj, min);
            entry.mountPoint = UnescapeMountField(point);
            entries.push_back(entry);
        }
    }
    std::free(line);
    std::fclose(file);
    return entries;
}

// Both the device and the exact path text must match, so another file system mounted on the same
// directory does not count.
bool IsMountedFrom(const std::string& mountPoint, dev_t devnum)
{
    for (const MountEntry& entry : ReadMountTable()) {
        if (entry.devnum == devnum && entry.mountPoint == mountPoint) {
            return true;
        }
    }
    return false;
}

bool MountExt4(const std::string& device, const std::string& target, bool readOnly, std::string* error)
{
    unsigned long flags = MS_NOSUID | MS_NODEV;
    if (readOnly) {
        flags |= MS_RDONLY;
    }
    if (mount(device.c_str(), target.c_str(), "ext4", flags, nullptr) != 0) {
        SetError(error, ErrnoText("cannot mount " + device + " on " + target));
        return false;
    }
    return true;
}

bool Unmount(const std::string& target, std::string* error)
{
    // Only a busy mount is tried again, 20 times 50 ms or about one second; another error ends the
    // attempt at once.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (umount2(target.c_str(), 0) == 0) {
            return true;
        }
        if (errno != EBUSY) {
            SetError(error, ErrnoText("cannot unmount " + target));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Someone keeps a file open on it; the mount goes away as soon as they close it.
    if (umount2(target.c_str(), MNT_DETACH) == 0) {
        // True here means the mount has left the directory tree; the file system and its loop
        // device can live on until the last file on it is closed.
        return true;
    }
    SetError(error, ErrnoText("cannot unmount " + target));
    return false;
}

// The mount stays in the mount table afterwards and still has to be taken down with Unmount.
bool ShutDownFileSystem(const std::string& mountPoint, std::string* error)
{
    // ext4's "going down" request; 0: with a full sync first.
    constexpr unsigned long kShutDown = _IOR('X', 125, __u32);
    Fd root(open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    __u32 flags = 0;
    if (root.Get() < 0 || KernelIoctl(root.Get(), kShutDown, &flags) != 0) {
        SetError(error, ErrnoText("cannot shut down the file system on " + mountPoint));
        return false;
    }
    return true;
}

int RunProgram(const std::vector<std::string>& argv, std::string* output)
{
    if (argv.empty()) {
        return -1;
    }
    // The preload would send the helper's /dev and /sys look-ups into the testbed.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "UMOCKDEV_DIR=", 13) != 0) {
            env.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    // Pointers are taken only after env is complete: a growing vector moves its strings, and a
    // short string keeps its characters inside the object. The same holds for args below.
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args(argv);
    std::vector<char*> argp;
    for (std::string& a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Both pipe ends are close-on-exec, but the copy that dup2 makes as descriptor 2 is not, so
    // the program keeps just its standard error.
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 2);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before the read loop; while it is open, read would never
    // report the end of the output.
    close(writeEnd.Release());
    if (spawned != 0) {
        if (output) {
            *output = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
        }
        return -1;
    }
    std::string text;
    char buffer[512];
    // The output is read to its end before waitpid. Waiting first could hang for good once the
    // program fills the pipe and blocks in its own write.
    for (;;) {
        const ssize_t n = read(readEnd.Get(), buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output) {
        *output = text;
    }
    // A program ended by a signal gives -1 as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool FormatImage(const std::string& image, unsigned sizeMiB, const std::string& label, std::string* error)
{
    {
        Fd file(open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (file.Get() < 0) {
            SetError(error, ErrnoText("cannot create " + image));
            return false;
        }
        // The cast comes before the multiplication: 4096 MiB is 2^32 bytes, which would wrap to 0
        // in 32-bit unsigned arithmetic. The file is closed at the end of this block, before
        // mkfs.ext4 opens it.
        if (ftruncate(file.Get(), static_cast<off_t>(sizeMiB) * 1024 * 1024) != 0) {
            SetError(error, ErrnoText("cannot size " + image));
            return false;
        }
    }
    std::string output;
    if (RunProgram({"mkfs.ext4", "-q", "-F", "-L", label, image}, &output) != 0) {
        SetError(error, "mkfs.ext4 failed: " + output);
        return false;
    }
    // 040777 is the directory type 040000 plus permissions 0777, written into the root inode
    // without mounting the image.
    if (RunProgram({"debugfs", "-w", "-R", "set_inode_field / mode 040777", image}, &output) != 0) {
        SetError(error, "debugfs failed: " + output);
        return false;
    }
    return true;
}

std::string MakeTempDir(const std::string& base, const std::string& prefix, std::string* error)
{
    std::string pattern = base + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X in place, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data())) {
        SetError(error, ErrnoText("cannot create a directory in " + base));
        return {};
    }
    return pattern;
}

void RemoveTree(const std::string& path)
{
    // VirtualVellamox's destructor passes an empty path when no work directory was made.
    if (path.empty()) {
        return;
    }
    // Never walk into a file system that is still mounted below it.
    const std::string prefix = path + "/";
    for (const MountEntry& entry : ReadMountTable()) {
        if (entry.mountPoint == path || entry.mountPoint.compare(0, prefix.size(), prefix) == 0) {
            return;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace vsim
