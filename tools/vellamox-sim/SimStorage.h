// The simulated device's storage: ext4 images on real loop devices, mounted as
// root, so that the host finds a real mount whose device number matches the
// fake USB partition.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vsim {

/// A loop device bound to an image file. It is attached with autoclear, so the
/// kernel detaches it once this handle is closed and no mount uses it any more.
class LoopDevice
{
public:
    static std::unique_ptr<LoopDevice> Attach(const std::string& image, std::string* error);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::string& Path() const { return m_path; }
    /// st_rdev of the loop node: what a mount of it shows in mountinfo.
    dev_t Devnum() const { return m_devnum; }

private:
    LoopDevice(int fd, std::string path, dev_t devnum);

    int m_fd;
    std::string m_path;
    dev_t m_devnum;
};

/// One line of /proc/self/mountinfo, the parts the simulator needs.
struct MountEntry
{
    dev_t devnum = 0;
    std::string mountPoint;
};

/// The current mounts of this process's mount namespace.
std::vector<MountEntry> ReadMountTable();
/// True when `mountPoint` is mounted from `devnum`.
bool IsMountedFrom(const std::string& mountPoint, dev_t devnum);

bool MountExt4(const std::string& device, const std::string& target, bool readOnly, std::string* error);
/// Unmounts `target`; a busy mount is retried briefly, then detached lazily.
bool Unmount(const std::string& target, std::string* error);
/// Makes the ext4 file system mounted at `mountPoint` fail every access from
/// now on, as a disk pulled out does, after writing out what it holds.
bool ShutDownFileSystem(const std::string& mountPoint, std::string* error);

/// Creates (or truncates) a sparse image of `sizeMiB` and makes an ext4 file
/// system labelled `label` on it. The root directory is writable for everyone,
/// as on a FAT-formatted device disk.
bool FormatImage(const std::string& image, unsigned sizeMiB, const std::string& label, std::string* error);

/// Runs a program (looked up in PATH) without the umockdev preload in its
/// environment and waits for it. Returns its exit status, or -1 when it could
/// not be started; its standard error is captured into `output`.
int RunProgram(const std::vector<std::string>& argv, std::string* output);

/// Creates a unique directory "<base>/<prefix>XXXXXX".
std::string MakeTempDir(const std::string& base, const std::string& prefix, std::string* error);
/// Removes a directory tree that holds no mounts.
void RemoveTree(const std::string& path);

} // namespace vsim
