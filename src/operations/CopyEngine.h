// The one copy engine of the operations on the data disk: the update's copy of
// its OS file, the backup's copies from the disk and the restore's copies onto
// it. Copies that must be trusted are made durable and read back from the
// medium, past the page cache.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unistd.h>

/// A file descriptor that closes itself.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_fd = other.Release();
        }
        return *this;
    }
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    bool Close()
    {
        if (m_fd < 0) {
            return true;
        }
        const bool ok = close(m_fd) == 0;
        m_fd = -1;
        return ok;
    }

private:
    int m_fd;
};

/// SHA-256 fed piece by piece.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Add(const void* data, size_t size);
    /// The digest in lower-case hex; ends the hashing.
    std::string Hex();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

/// Opens a file an operation reads (the OS file, the key file, a file of a
/// backup): a regular file only, and without ever blocking (opening a FIFO
/// with no writer would wait for one for ever). On failure the descriptor is
/// -1 and `reason` says why.
FileDescriptor OpenRegularFile(const wxString& path, wxString* reason);

/// What a checked copy found.
struct CopyCheck
{
    bool copied = false;      ///< written completely and made durable
    bool matches = false;     ///< the bytes read back from the disk are the source's
    std::string sourceSha256; ///< hex, computed while the source was read
    std::string copySha256;   ///< hex, of the bytes read back (empty if not read)
};

/// Copies `from` to `to`, makes the copy durable (fsync), drops its cached pages
/// and reads it back from the disk to compare SHA-256 digests. A failed copy
/// leaves no partial file behind. `progress` receives bytes done of `total`
/// for the write and the read-back together (2 × the file's size).
CopyCheck CopyAndCheck(const wxString& from, const wxString& to,
                       const std::function<void(uint64_t done, uint64_t total)>& progress = {});

/// Copies and makes the copy durable, without reading it back. Kept for
/// comparing the cost of the check.
bool CopyFileDurably(const wxString& from, const wxString& to);

/// How a copy out of a descriptor ended.
struct StreamCopy
{
    bool ok = false;
    /// The source could not be read (the copy's side was fine so far).
    bool readFailed = false;
    /// errno of the failure.
    int error = 0;
    uint64_t bytes = 0;
    std::string sha256;
};

/// Copies what `source` holds into a new file `name` in the folder `folder`
/// (never an existing one: a name that is there fails), hashing it as it is
/// read. The copy is not flushed: the caller syncs the whole file system once.
/// A failed copy removes what it wrote.
StreamCopy CopyIntoNewFile(int source, int folder, const std::string& name, mode_t mode);

/// SHA-256 of what `fd` holds from its start, read in the engine's chunks.
bool HashDescriptor(int fd, std::string* hex);
