/*
 * Reads the version out of an OS archive, which is a zip with a top-level entry named "version",
 * and writes such archives. The reader walks the entries in order and reports its outcome as a
 * status that can be turned into text. Both writers stream stored entries through a zip stream
 * laid over a file stream, so the zip has to be closed before the file. They report failure as
 * false plus an optional message.
 */
#include "OsFile.h"

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace vsim {

// `version` may be null when only the status matters; it is written only on Ok, so on failure the
// caller's string keeps its old value.
OsFileStatus ReadOsFileVersion(const std::string& path, std::string* version)
{
    wxFFileInputStream file(wxString::FromUTF8(path.c_str()));
    if (!file.IsOk()) {
        return OsFileStatus::CannotOpen;
    }
    wxZipInputStream zip(file);
    bool sawEntry = false;
    // GetNextEntry hands over a new entry each time, and reset deletes the one before it.
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry())) {
        sawEntry = true;
        // Only the top-level entry counts, and its name is case-sensitive.
        if (entry->GetInternalName() != "version") {
            continue;
        }
        std::string bytes;
        char buffer[4096];
        while (zip.CanRead()) {
            zip.Read(buffer, sizeof buffer);
            bytes.append(buffer, zip.LastRead());
            // An empty read ends the loop even if the stream still claims to be readable.
            if (zip.LastRead() == 0) {
                break;
            }
        }
        if (bytes.empty()) {
            return OsFileStatus::EmptyVersion;
        }
        if (version) {
            *version = bytes;
        }
        return OsFileStatus::Ok;
    }
    // A valid zip without entries also counts as NotAnArchive, since only a found entry tells the
    // two cases apart.
    return sawEntry ? OsFileStatus::NoVersionEntry : OsFileStatus::NotAnArchive;
}

const char* OsFileStatusText(OsFileStatus status)
{
    switch (status) {
    case OsFileStatus::Ok:
        return "ok";
    case OsFileStatus::CannotOpen:
        return "cannot open file";
    case OsFileStatus::NotAnArchive:
        return "not an OS archive";
    case OsFileStatus::NoVersionEntry:
        return "no version in archive";
    case OsFileStatus::EmptyVersion:
        return "empty version in archive";
    }
    // Reached only by a value outside the cases above.
    return "unknown";
}

namespace {

bool PutStoredEntry(wxZipOutputStream& zip, const std::string& name)
{
    auto entry = std::make_unique<wxZipEntry>(wxString::FromUTF8(name.c_str()));
    // Stored, not deflated, so the archive is slightly larger than the bytes put in.
    entry->SetMethod(wxZIP_METHOD_STORE);
    // PutNextEntry takes ownership of the entry.
    return zip.PutNextEntry(entry.release());
}

} // namespace

bool WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
              std::string* error)
{
    wxFFileOutputStream file(wxString::FromUTF8(path.c_str()));
    if (!file.IsOk()) {
        if (error) {
            *error = "cannot create " + path;
        }
        return false;
    }
    wxZipOutputStream zip(file);
    for (const auto& [name, bytes] : entries) {
        if (!PutStoredEntry(zip, name)) {
            break;
        }
        zip.Write(bytes.data(), bytes.size());
    }
    // Closing the zip writes its central directory into `file`, which must still be open.
    const bool ok = zip.Close() && file.Close();
    if (!ok && error) {
        *error = "cannot write " + path;
    }
    return ok;
}

bool MakeOsFile(const std::string& path, const std::string& version, size_t payloadBytes, std::string* error)
{
    wxFFileOutputStream file(wxString::FromUTF8(path.c_str()));
    if (!file.IsOk()) {
        if (error) {
            *error = "cannot create " + path;
        }
        return false;
    }
    wxZipOutputStream zip(file);
    bool ok = PutStoredEntry(zip, "version");
    zip.Write(version.data(), version.size());
    ok = ok && PutStoredEntry(zip, "system.bin");
    // xorshift: cheap bytes that no compressor shrinks, the same on every run.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::string chunk(1 << 20, '\0');
    for (size_t left = payloadBytes; ok && left > 0;) {
        const size_t n = std::min(left, chunk.size());
        // Fills whole 8-byte groups only. With n = 10, bytes 0 to 7 are new and bytes 8 and 9 keep
        // what the chunk held before: zeros in the first round, older output later.
        for (size_t i = 0; i + 8 <= n; i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            for (int b = 0; b < 8; ++b) {
                chunk[i + static_cast<size_t>(b)] = static_cast<char>(state >> (8 * b));
            }
        }
        zip.Write(chunk.data(), n);
        // Stops at the first failed write instead of generating the rest of the payload.
        ok = zip.IsOk();
        left -= n;
    }
    // Close stands left of && so that it runs even after an earlier failure.
    ok = zip.Close() && ok;
    ok = file.Close() && ok;
    if (!ok && error) {
        *error = "cannot write " + path;
    }
    return ok;
}

} // namespace vsim
