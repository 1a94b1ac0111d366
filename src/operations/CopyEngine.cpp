#include "CopyEngine.h"

#include "LineQueue.h"

#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct Sha256::Context
{
    struct Free
    {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> md{EVP_MD_CTX_new()};
};

Sha256::Sha256() : m_context(std::make_unique<Context>())
{
    EVP_DigestInit_ex(m_context->md.get(), EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::Add(const void* data, size_t size)
{
    EVP_DigestUpdate(m_context->md.get(), data, size);
}

std::string Sha256::Hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->md.get(), digest, &length);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

namespace {

constexpr size_t kCopyChunk = 1024 * 1024;

bool WriteAll(int fd, const char* data, size_t size)
{
    for (size_t done = 0; done < size;) {
        const ssize_t written = write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A full disk shows as an error or as a write of 0 bytes.
        if (written <= 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

ssize_t ReadSome(int fd, char* data, size_t size)
{
    for (;;) {
        const ssize_t got = read(fd, data, size);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

} // namespace

FileDescriptor OpenRegularFile(const wxString& path, wxString* reason)
{
    // The file system's bytes, also for a name that is not UTF-8.
    FileDescriptor fd(open(BytesFromText(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (reason) {
            *reason = wxString(std::strerror(errno), wxConvLibc);
        }
        return FileDescriptor(-1);
    }
    struct stat st = {};
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (reason) {
            *reason = S_ISDIR(st.st_mode) ? _("it is a folder") : _("it is not a regular file");
        }
        return FileDescriptor(-1);
    }
    return FileDescriptor(fd.Release());
}

namespace {

bool IsRegularFile(const wxString& path)
{
    struct stat st;
    return lstat(BytesFromText(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/// Only a regular file is ours to remove: a truncated image must not stay on
/// the device under the real name.
void RemovePartialCopy(const wxString& path)
{
    if (IsRegularFile(path)) {
        wxLogNull quiet;
        wxRemoveFile(path);
    }
}

/// Writes `from` into a new `to`, hashing the source as it goes, then flushes
/// the copy to the medium: the disk is ejected (and the device restarted) right
/// after, so the bytes must be on it, and a failed flush or close means they
/// may not be.
bool WriteDurably(const wxString& from, const wxString& to, Sha256* hash,
                  const std::function<void(uint64_t)>& written)
{
    FileDescriptor source = OpenRegularFile(from, nullptr);
    if (source.Get() < 0) {
        return false;
    }
    FileDescriptor target(open(BytesFromText(to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (target.Get() < 0) {
        return false;
    }
    std::vector<char> buffer(kCopyChunk);
    uint64_t done = 0;
    for (;;) {
        const ssize_t got = ReadSome(source.Get(), buffer.data(), buffer.size());
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        if (hash) {
            hash->Add(buffer.data(), static_cast<size_t>(got));
        }
        if (!WriteAll(target.Get(), buffer.data(), static_cast<size_t>(got))) {
            return false;
        }
        done += static_cast<uint64_t>(got);
        if (written) {
            written(done);
        }
    }
    return fsync(target.Get()) == 0 && target.Close();
}

uint64_t FileSize(const wxString& path)
{
    struct stat st;
    return stat(BytesFromText(path).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

} // namespace

CopyCheck CopyAndCheck(const wxString& from, const wxString& to,
                       const std::function<void(uint64_t done, uint64_t total)>& progress)
{
    CopyCheck check;
    const uint64_t total = FileSize(from) * 2;
    auto report = [&](uint64_t done) {
        if (progress) {
            progress(std::min(done, total), total);
        }
    };
    Sha256 sourceHash;
    if (!WriteDurably(from, to, &sourceHash, report)) {
        RemovePartialCopy(to);
        return check;
    }
    check.copied = true;
    check.sourceSha256 = sourceHash.Hex();
    const uint64_t written = total / 2;

    // Read back from the medium, not from the page cache: the cache still holds
    // what was written, whatever the disk made of it. The pages are clean after
    // the fsync, so dropping them loses nothing.
    FileDescriptor copy(open(BytesFromText(to).c_str(), O_RDONLY | O_CLOEXEC));
    if (copy.Get() < 0) {
        return check;
    }
    posix_fadvise(copy.Get(), 0, 0, POSIX_FADV_DONTNEED);
    Sha256 copyHash;
    std::vector<char> buffer(kCopyChunk);
    uint64_t read = 0;
    for (;;) {
        const ssize_t got = ReadSome(copy.Get(), buffer.data(), buffer.size());
        if (got < 0) {
            return check;
        }
        if (got == 0) {
            break;
        }
        copyHash.Add(buffer.data(), static_cast<size_t>(got));
        read += static_cast<uint64_t>(got);
        report(written + read);
    }
    check.copySha256 = copyHash.Hex();
    check.matches = check.copySha256 == check.sourceSha256;
    return check;
}

bool CopyFileDurably(const wxString& from, const wxString& to)
{
    if (!WriteDurably(from, to, nullptr, {})) {
        RemovePartialCopy(to);
        return false;
    }
    return true;
}

StreamCopy CopyIntoNewFile(int source, int folder, const std::string& name, mode_t mode)
{
    StreamCopy copy;
    FileDescriptor target(
        openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
    if (target.Get() < 0) {
        copy.error = errno;
        return copy;
    }
    Sha256 hash;
    std::vector<char> buffer(kCopyChunk);
    bool failed = false;
    for (;;) {
        const ssize_t got = ReadSome(source, buffer.data(), buffer.size());
        if (got < 0) {
            copy.error = errno;
            copy.readFailed = true;
            failed = true;
            break;
        }
        if (got == 0) {
            break;
        }
        hash.Add(buffer.data(), static_cast<size_t>(got));
        if (!WriteAll(target.Get(), buffer.data(), static_cast<size_t>(got))) {
            // A full disk may also show as a write of 0 bytes.
            copy.error = errno != 0 ? errno : ENOSPC;
            failed = true;
            break;
        }
        copy.bytes += static_cast<uint64_t>(got);
    }
    if (!failed && !target.Close()) {
        copy.error = errno;
        failed = true;
    }
    if (failed) {
        unlinkat(folder, name.c_str(), 0);
        return copy;
    }
    copy.ok = true;
    copy.sha256 = hash.Hex();
    return copy;
}

bool HashDescriptor(int fd, std::string* hex)
{
    Sha256 hash;
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        const ssize_t got = ReadSome(fd, buffer.data(), buffer.size());
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        hash.Add(buffer.data(), static_cast<size_t>(got));
    }
    *hex = hash.Hex();
    return true;
}
