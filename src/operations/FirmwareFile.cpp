#include "FirmwareFile.h"

#include "LineQueue.h"

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The version text is a few bytes; anything this large is not a firmware file,
// and reading it whole could exhaust memory (a crafted archive can inflate to
// gigabytes).
constexpr size_t kMaxVersionBytes = 64 * 1024;
constexpr size_t kCopyChunk = 1024 * 1024;

bool IsControlCharacter(wxUniChar c)
{
    const auto value = c.GetValue();
    return value < 0x20 || (value >= 0x7f && value <= 0x9f);
}

/// Reads the entry from an archive stream; false when there is none or it is
/// damaged, empty or absurdly large.
bool ReadVersionEntry(wxInputStream& input, std::string& bytes)
{
    wxZipInputStream zip(input);
    std::unique_ptr<wxZipEntry> entry;
    for (entry.reset(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry())) {
        // Top level only, compared case-sensitively: "Version" or "os/version"
        // are some other file's business.
        if (entry->IsDir() || entry->GetInternalName() != "version") {
            continue;
        }
        bytes.clear();
        std::vector<char> buffer(4096);
        while (bytes.size() <= kMaxVersionBytes) {
            zip.Read(buffer.data(), buffer.size());
            const size_t got = zip.LastRead();
            if (got == 0) {
                break;
            }
            bytes.append(buffer.data(), got);
        }
        // A damaged entry (bad CRC, truncated archive) does not count as read.
        if (bytes.size() > kMaxVersionBytes || (!zip.Eof() && zip.GetLastError() != wxSTREAM_NO_ERROR)) {
            return false;
        }
        return !bytes.empty();
    }
    return false;
}

/// A file descriptor that closes itself.
class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(other.Release()) {}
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
    Sha256() : m_context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr); }
    void Add(const void* data, size_t size) { EVP_DigestUpdate(m_context.get(), data, size); }
    std::string Hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), digest, &length);
        static const char kHex[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            text += kHex[digest[i] >> 4];
            text += kHex[digest[i] & 15];
        }
        return text;
    }

private:
    struct Free
    {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> m_context;
};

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

/// Opens a file the update reads (the OS file, the key file): a regular file
/// only, and without ever blocking (opening a FIFO with no writer would wait
/// for one for ever). On failure the descriptor is -1 and `reason` says why.
Fd OpenSourceFile(const wxString& path, wxString* reason)
{
    // The file system's bytes, also for a name that is not UTF-8.
    Fd fd(open(BytesFromText(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (reason) {
            *reason = wxString(std::strerror(errno), wxConvLibc);
        }
        return Fd(-1);
    }
    struct stat st = {};
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (reason) {
            *reason = S_ISDIR(st.st_mode) ? _("it is a folder") : _("it is not a regular file");
        }
        return Fd(-1);
    }
    return Fd(fd.Release());
}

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
    Fd source = OpenSourceFile(from, nullptr);
    if (source.Get() < 0) {
        return false;
    }
    Fd target(open(BytesFromText(to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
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

wxString ReadFirmwareFileVersion(const wxString& osPath, wxString& version, wxString* reason)
{
    Fd fd = OpenSourceFile(osPath, reason);
    if (fd.Get() < 0) {
        return wxString::Format(_("Update Error: Couldn't open the file '%s'."), osPath);
    }
    wxFile opened(fd.Release());
    wxFileInputStream file(opened);
    std::string bytes;
    if (!ReadVersionEntry(file, bytes)) {
        if (reason) {
            *reason = _("it is not an OS file (no readable \"version\" entry)");
        }
        return _("Update Error: Invalid firmware file.");
    }
    // Kept exactly as stored; only the comparison looks past white space.
    version = wxString(bytes.data(), wxConvLibc, bytes.size());
    if (version.empty()) {
        if (reason) {
            *reason = _("its \"version\" entry is not text in this system's encoding");
        }
        return _("Update Error: Invalid firmware file.");
    }
    return wxString();
}

wxString SourceFileProblem(const wxString& path)
{
    wxString reason;
    OpenSourceFile(path, &reason);
    return reason;
}

bool ReadFirmwareVersionFromBytes(const void* data, size_t size, std::string& version)
{
    wxMemoryInputStream input(data, size);
    return ReadVersionEntry(input, version);
}

wxString ComparableVersion(const wxString& version)
{
    wxString trimmed = version;
    return trimmed.Trim(false).Trim(true);
}

bool IsSendableFileName(const wxString& name)
{
    // A byte that is not UTF-8 has no place in a command that goes as UTF-8.
    for (wxUniChar c : name) {
        if (IsControlCharacter(c) || IsUndecodedByte(c.GetValue())) {
            return false;
        }
    }
    return true;
}

wxString PrintableFileName(const wxString& name)
{
    wxString shown;
    for (wxUniChar c : name) {
        shown += IsControlCharacter(c) || IsUndecodedByte(c.GetValue()) ? wxUniChar('?') : c;
    }
    return shown;
}

wxString DeviceFileName(const wxString& name)
{
    wxString safe;
    for (wxUniChar c : name) {
        const bool splits = wxIsspace(c) || c == '"' || c == '\'' || c == '\\' || c.GetValue() == 0xa0;
        safe += splits ? wxUniChar('_') : c;
    }
    return safe;
}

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
    Fd copy(open(BytesFromText(to).c_str(), O_RDONLY | O_CLOEXEC));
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
