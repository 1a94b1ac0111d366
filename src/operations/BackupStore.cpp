/*
 * Keeps the record of each device backup as a text manifest inside the backup's folder, and finds
 * the backups under a root folder. Serialize turns a manifest into lines closed by a count and a
 * digest, and Store puts that text on disk by way of a temporary file. Load reads it back and
 * leaves the judgement to Parse, which fills a BackupManifest and tells damaged text from text of
 * a later format or program. List walks the root two levels deep, device folder then backup
 * folder, and runs Load on each one. The functions share no changing state, but writer and reader
 * mirror each other: a change to the line layout or the escaping has to be made on both sides.
 */
#include "BackupStore.h"

#include "CopyEngine.h"
#include "LineQueue.h"
#include "SystemVersion.h"

#include <wx/filename.h>
#include <wx/utils.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>

#ifndef VELLAMOX_PROGRAM_VERSION
#error "VELLAMOX_PROGRAM_VERSION must be defined by the build"
#endif

namespace backupstore {

namespace {

constexpr const char* kMagic = "vellamox-backup";

// Makes any byte string into one field without white space, so that Fields can split a manifest
// line at its spaces and a line break in a file name cannot end the line. "a b" becomes "a%20b"
// and "50%" becomes "50%25"; bytes from 0x80 up stay as they are.
std::string Escape(const std::string& bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        if (c <= 0x20 || c == 0x7f || c == '%') {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 15];
        } else {
            text += static_cast<char>(c);
        }
    }
    // An empty field would vanish between two spaces.
    return text.empty() ? "%" : text;
}

// Reverses Escape. A lone "%" stands for the empty string and cannot be mistaken for a percent
// sign, which Escape writes as "%25". On false, bytes may hold the part decoded so far.
bool Unescape(const std::string& text, std::string* bytes)
{
    bytes->clear();
    if (text == "%") {
        return true;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *bytes += text[i];
            continue;
        }
        // Both hex digits must lie inside the text: in "a%2" the percent sign is at index 1 and 1
        // + 2 reaches the size 3, so the field is refused.
        if (i + 2 >= text.size()) {
            return false;
        }
        const std::string hex = text.substr(i + 1, 2);
        if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[1]))) {
            return false;
        }
        *bytes += static_cast<char>(std::strtoul(hex.c_str(), nullptr, 16));
        // Passes over the two digits; the loop's own step passes over the percent sign.
        i += 2;
    }
    return true;
}

// The part after the dot is a plain count of nanoseconds, not a decimal fraction: 5 s and 7 ns
// give "5.7", and ParseTime reads that back as 7 ns. Padding or rounding it as a fraction would
// change stored times.
std::string Time(const timespec& t)
{
    return std::to_string(static_cast<long long>(t.tv_sec)) + "." + std::to_string(t.tv_nsec);
}

bool ParseTime(const std::string& text, timespec* t)
{
    const size_t dot = text.find('.');
    if (dot == std::string::npos) {
        return false;
    }
    char* end = nullptr;
    const long long seconds = std::strtoll(text.c_str(), &end, 10);
    // The seconds have to end exactly at the dot, so text such as "12x.5" is refused.
    if (end != text.c_str() + dot) {
        return false;
    }
    const long nanoseconds = std::strtol(text.c_str() + dot + 1, &end, 10);
    if (*end != '\0' || nanoseconds < 0 || nanoseconds >= 1000000000L) {
        return false;
    }
    t->tv_sec = static_cast<time_t>(seconds);
    t->tv_nsec = nanoseconds;
    return true;
}

// Accepts the text only when all of it is a number that fits 64 bits. The minus sign is refused up
// front because strtoull would wrap "-1" to the largest value. In base 8, "644" gives 420, while
// "689" stops at the 8 and fails.
bool ParseNumber(const std::string& text, uint64_t* value, int base = 10)
{
    if (text.empty() || text[0] == '-') {
        return false;
    }
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    *value = std::strtoull(text.c_str(), &end, base);
    return errno == 0 && *end == '\0';
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; in >> field;) {
        fields.push_back(field);
    }
    return fields;
}

std::string DigestOf(const std::string& text)
{
    Sha256 hash;
    hash.Add(text.data(), text.size());
    return hash.Hex();
}

// Reads one entry line; the first field names the kind and the field count has to fit it. The
// caller must pass at least one field. After false the entry may be half filled and is to be
// dropped, as Parse does.
bool ParseEntry(const std::vector<std::string>& f, BackupEntry* e)
{
    uint64_t number = 0;
    if (f[0] == "F" && f.size() == 6) {
        e->kind = BackupEntry::Kind::File;
        if (!ParseNumber(f[1], &e->size) || !ParseTime(f[2], &e->mtime) || !ParseNumber(f[3], &number, 8) ||
            f[4].size() != 64 || !Unescape(f[5], &e->path)) {
            return false;
        }
        e->mode = static_cast<unsigned>(number);
        e->sha256 = f[4];
        return true;
    }
    if (f[0] == "D" && f.size() == 4) {
        e->kind = BackupEntry::Kind::Folder;
        if (!ParseTime(f[1], &e->mtime) || !ParseNumber(f[2], &number, 8) || !Unescape(f[3], &e->path)) {
            return false;
        }
        e->mode = static_cast<unsigned>(number);
        return true;
    }
    // Links and skipped entries carry no mode on their lines, so the entry keeps its initial one.
    if (f[0] == "L" && f.size() == 4) {
        e->kind = BackupEntry::Kind::Link;
        return ParseTime(f[1], &e->mtime) && Unescape(f[2], &e->target) && Unescape(f[3], &e->path);
    }
    if (f[0] == "S" && f.size() == 4) {
        e->kind = BackupEntry::Kind::Skipped;
        return ParseNumber(f[1], &e->size) && ParseTime(f[2], &e->mtime) && Unescape(f[3], &e->path);
    }
    return false;
}

std::string Bytes(const wxString& path)
{
    return BytesFromText(path);
}

} // namespace

std::string ProgramVersion()
{
    return VELLAMOX_PROGRAM_VERSION;
}

// The order of fields on each line is what ParseEntry expects, with the path last. Text that could
// hold spaces goes through Escape; numbers, times and the digest are written as they are.
std::string Serialize(const BackupManifest& manifest)
{
    std::string text = std::string(kMagic) + " " + std::to_string(kFormat) + "\n";
    text += "program " + Escape(manifest.programVersion) + "\n";
    text += "serial " + Escape(manifest.serialNumber) + "\n";
    text += "usb-port " + Escape(manifest.usbPort) + "\n";
    text += "created " + Escape(manifest.created) + "\n";
    char mode[16];
    for (const BackupEntry& e : manifest.entries) {
        // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 is written
        // as "644".
        std::snprintf(mode, sizeof mode, "%o", e.mode & 07777);
        switch (e.kind) {
        case BackupEntry::Kind::File:
            text += "F " + std::to_string(e.size) + " " + Time(e.mtime) + " " + mode + " " + e.sha256 + " " +
                    Escape(e.path) + "\n";
            break;
        case BackupEntry::Kind::Folder:
            text += "D " + Time(e.mtime) + " " + mode + " " + Escape(e.path) + "\n";
            break;
        case BackupEntry::Kind::Link:
            text += "L " + Time(e.mtime) + " " + Escape(e.target) + " " + Escape(e.path) + "\n";
            break;
        case BackupEntry::Kind::Skipped:
            text += "S " + std::to_string(e.size) + " " + Time(e.mtime) + " " + Escape(e.path) + "\n";
            break;
        }
    }
    // The digest is worked out before this line is appended, so it covers everything up to and
    // including the line break before "end". Parse has to hash the same range.
    text += "end " + std::to_string(manifest.entries.size()) + " " + DigestOf(text) + "\n";
    return text;
}

// Checks from the outside in: magic word and format, then the digest, then the lines themselves,
// so that no entry is interpreted before the text has proved whole. The manifest is reset first;
// on a result other than Read it may be empty or partly filled.
ReadOutcome Parse(const std::string& text, BackupManifest* manifest, std::string* problem)
{
    *manifest = BackupManifest();
    const size_t firstEnd = text.find('\n');
    const std::vector<std::string> magic = Fields(text.substr(0, firstEnd));
    uint64_t format = 0;
    if (magic.size() != 2 || magic[0] != kMagic || !ParseNumber(magic[1], &format) || format == 0) {
        *problem = "not a backup manifest";
        return ReadOutcome::Damaged;
    }
    // A later format may be laid out differently: nothing more is read.
    if (format > static_cast<uint64_t>(kFormat)) {
        *problem = "written in format " + magic[1] + " by a later version of the program";
        return ReadOutcome::Later;
    }
    // The last line holds the digest of all the lines before it.
    if (text.empty() || text.back() != '\n') {
        *problem = "it is cut short";
        return ReadOutcome::Damaged;
    }
    // The search starts before the final line break and so finds the one that precedes the last
    // line. With a single line there is none, and npos + 1 wraps to 0, the start of the text.
    const size_t lastStart = text.rfind('\n', text.size() - 2) + 1;
    const std::vector<std::string> end = Fields(text.substr(lastStart));
    if (end.size() != 3 || end[0] != "end" || end[2] != DigestOf(text.substr(0, lastStart))) {
        *problem =
            end.empty() || end[0] != "end" ? "it is cut short" : "its content does not match its digest";
        return ReadOutcome::Damaged;
    }
    manifest->format = static_cast<int>(format);
    std::istringstream lines(text.substr(firstEnd + 1, lastStart - firstEnd - 1));
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = Fields(line);
        if (f.empty()) {
            *problem = "an empty line";
            return ReadOutcome::Damaged;
        }
        std::string value;
        // Header lines have two fields and entry lines four or six, so the two cannot be confused.
        // A repeated header line replaces the earlier value.
        if (f.size() == 2 &&
            (f[0] == "program" || f[0] == "serial" || f[0] == "usb-port" || f[0] == "created")) {
            if (!Unescape(f[1], &value)) {
                *problem = "a bad header line";
                return ReadOutcome::Damaged;
            }
            (f[0] == "program"    ? manifest->programVersion
             : f[0] == "serial"   ? manifest->serialNumber
             : f[0] == "usb-port" ? manifest->usbPort
                                  : manifest->created) = value;
            continue;
        }
        BackupEntry entry;
        if (!ParseEntry(f, &entry) || !IsSafeRelativePath(entry.path)) {
            *problem = "a bad entry line";
            return ReadOutcome::Damaged;
        }
        manifest->entries.push_back(std::move(entry));
    }
    uint64_t count = 0;
    if (!ParseNumber(end[1], &count) || count != manifest->entries.size()) {
        *problem = "its count of entries is wrong";
        return ReadOutcome::Damaged;
    }
    // The format is known but the writer was a later program. By now the manifest is completely
    // filled, so a caller still gets its values along with Later.
    if (VLK::SystemVersion(wxString::FromUTF8(manifest->programVersion)) >
        VLK::SystemVersion(wxString::FromUTF8(ProgramVersion()))) {
        *problem = "written by version " + manifest->programVersion + ", later than this program (" +
                   ProgramVersion() + ")";
        return ReadOutcome::Later;
    }
    return ReadOutcome::Read;
}

// Missing is returned only when the manifest does not exist; other failures to open or read it
// count as Damaged, with the reason in problem.
ReadOutcome Load(const wxString& folder, BackupManifest* manifest, std::string* problem)
{
    const std::string path = Bytes(folder) + "/" + kManifestName;
    // O_NOFOLLOW refuses a symbolic link in the manifest's place. O_NONBLOCK keeps the open from
    // hanging on a named pipe, which the check for a regular file then turns away.
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        *problem = errno == ENOENT ? "it has no manifest"
                                   : std::string("its manifest cannot be read: ") + std::strerror(errno);
        return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Damaged;
    }
    struct stat st = {};
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *problem = "its manifest is not a file";
        return ReadOutcome::Damaged;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *problem = std::string("its manifest cannot be read: ") + std::strerror(errno);
            return ReadOutcome::Damaged;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    return Parse(text, manifest, problem);
}

// Replaces the manifest in one step: the text is written and synced under a temporary name in the
// same folder, then renamed over the real one. A reader sees either the old manifest or the whole
// new one.
bool Store(const wxString& folder, const BackupManifest& manifest, std::string* problem)
{
    FileDescriptor dir(open(Bytes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) {
        *problem = std::strerror(errno);
        return false;
    }
    const std::string temporary = std::string(".") + kManifestName + ".partial";
    const std::string text = Serialize(manifest);
    FileDescriptor fd(
        openat(dir.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    bool written = fd.Get() >= 0;
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t n = write(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename; otherwise a power loss could leave the final
    // name on an incomplete file. The folder is synced after the rename so that the new name
    // itself lasts.
    written = written && fsync(fd.Get()) == 0 && fd.Close();
    if (!written || renameat(dir.Get(), temporary.c_str(), dir.Get(), kManifestName) != 0 ||
        fsync(dir.Get()) != 0) {
        *problem = std::strerror(errno != 0 ? errno : EIO);
        unlinkat(dir.Get(), temporary.c_str(), 0);
        return false;
    }
    return true;
}

wxString DefaultRoot()
{
    wxString base;
    // A relative XDG_DATA_HOME is ignored like an unset one, since it would make the root depend
    // on the working directory.
    if (!wxGetEnv("XDG_DATA_HOME", &base) || base.empty() || !wxIsAbsolutePath(base)) {
        base = wxGetHomeDir() + "/.local/share";
    }
    return base + "/vellamox/backups";
}

// Turns a serial number into a single folder name: letters, digits, "-" and "_" stay, other bytes
// become "%" and two hex digits. ".a/b" gives "%2Ea%2Fb".
wxString FolderNameOf(const wxString& serialNumber)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (unsigned char c : BytesFromText(serialNumber)) {
        // A leading dot is escaped because List passes over names that start with one; this also
        // rules out "." and "..".
        if (std::isalnum(c) || c == '-' || c == '_' || (c == '.' && !name.empty())) {
            name += static_cast<char>(c);
        } else {
            name += '%';
            name += kHex[c >> 4];
            name += kHex[c & 15];
        }
    }
    // Kept short enough for any file system's name limit.
    if (name.size() > 200) {
        name = name.substr(0, 200);
    }
    return name.empty() ? wxString("unknown") : wxString::FromAscii(name.c_str());
}

// Fixed-width fields from year to second make the names sort by time as plain text, which List
// relies on. Time 0 gives "1970-01-01T00-00-00Z".
wxString TimeFolderName(std::time_t when)
{
    std::tm utc = {};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%SZ", &utc);
    return text;
}

// An empty deviceFolder lists the backups of all devices. A backup whose manifest fails to load is
// listed too, with complete false and the reason in problem. A root that cannot be opened gives an
// empty list.
std::vector<Listed> List(const wxString& root, const wxString& deviceFolder)
{
    std::vector<Listed> found;
    auto subfolders = [](const std::string& path) {
        std::vector<std::string> names;
        DIR* dir = opendir(path.c_str());
        if (!dir) {
            return names;
        }
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat st;
            // Symbolic links are not followed, so a link to a folder is not taken for a backup.
            if (name[0] != '.' && fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode)) {
                names.push_back(name);
            }
        }
        closedir(dir);
        return names;
    };
    const std::string rootBytes = Bytes(root);
    for (const std::string& device : subfolders(rootBytes)) {
        if (!deviceFolder.empty() && device != Bytes(deviceFolder)) {
            continue;
        }
        for (const std::string& name : subfolders(rootBytes + "/" + device)) {
            Listed listed;
            listed.deviceFolder = TextFromBytes(device.data(), device.size());
            listed.name = TextFromBytes(name.data(), name.size());
            listed.folder = root + "/" + listed.deviceFolder + "/" + listed.name;
            listed.complete = Load(listed.folder, &listed.manifest, &listed.problem) == ReadOutcome::Read;
            // Counts regular file entries only. For an incomplete backup the sums cover whatever
            // entries Parse had taken before it stopped.
            for (const BackupEntry& e : listed.manifest.entries) {
                if (e.kind == BackupEntry::Kind::File) {
                    ++listed.files;
                    listed.bytes += e.size;
                }
            }
            found.push_back(std::move(listed));
        }
    }
    // The folder names are UTC times: newest first is the reverse order of names.
    std::sort(found.begin(), found.end(), [](const Listed& a, const Listed& b) {
        return a.name != b.name ? a.name > b.name : a.deviceFolder < b.deviceFolder;
    });
    return found;
}

// Accepts only paths that stay below the folder they are joined to. An empty component is refused,
// which covers "/a", "a//b" and "a/"; so are "." and "..", as in "a/../b". A zero byte, which
// "%00" can decode to, is refused because it would cut the path short in system calls.
bool IsSafeRelativePath(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string component = path.substr(start, slash == std::string::npos ? slash : slash - start);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
        start = slash + 1;
    }
}

} // namespace backupstore
