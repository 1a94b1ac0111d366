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

} // namespace

wxString ReadFirmwareFileVersion(const wxString& osPath, wxString& version, wxString* reason)
{
    FileDescriptor fd = OpenRegularFile(osPath, reason);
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
    OpenRegularFile(path, &reason);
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
