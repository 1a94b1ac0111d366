// The OS file side of the update: reading the version entry, the names the
// files get on the device disk, and the checked copy.
#include "FirmwareFile.h"
#include "SystemVersion.h"

#include <gtest/gtest.h>

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

/// A directory of its own for each test, removed afterwards.
class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/vlk-ops-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() { wxFileName::Rmdir(m_path, wxPATH_RMDIR_RECURSIVE); }
    wxString File(const wxString& name) const { return m_path + "/" + name; }

private:
    wxString m_path;
};

using Entries = std::vector<std::pair<std::string, std::string>>;

/// Writes a ZIP archive; an entry whose name ends in "/" is a directory.
void WriteZip(const wxString& path, const Entries& entries)
{
    wxFFileOutputStream file(path);
    ASSERT_TRUE(file.IsOk());
    wxZipOutputStream zip(file);
    for (const auto& [name, content] : entries) {
        if (!name.empty() && name.back() == '/') {
            zip.PutNextDirEntry(name);
        } else {
            zip.PutNextEntry(name);
            zip.Write(content.data(), content.size());
        }
    }
    ASSERT_TRUE(zip.Close());
}

std::string ReadAll(const wxString& path)
{
    wxFFile file(path, "rb");
    std::string bytes;
    char buffer[65536];
    size_t got;
    while (file.IsOpened() && (got = file.Read(buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

void WriteAll(const wxString& path, const std::string& bytes)
{
    wxFFile file(path, "wb");
    ASSERT_TRUE(file.IsOpened());
    ASSERT_EQ(file.Write(bytes.data(), bytes.size()), bytes.size());
}

std::string Noise(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

} // namespace

TEST(FirmwareFile, VersionEntryIsReadExactlyOrTheFileIsRefused)
{
    const std::string invalid = "Update Error: Invalid firmware file.";
    const struct
    {
        const char* what;
        Entries entries;
        std::string version; // empty: refused as invalid
    } cases[] = {
        {"version alone", {{"version", "2.6.1"}}, "2.6.1"},
        {"version after other entries",
         {{"os/kernel.bin", std::string(100000, 'k')}, {"version", "3.0b2"}},
         "3.0b2"},
        {"trailing line feed is kept", {{"version", "2.6.1\n"}}, "2.6.1\n"},
        {"first version entry wins", {{"version", "1.0"}, {"version", "2.0"}}, "1.0"},
        {"no version entry", {{"readme", "2.6.1"}}, ""},
        {"name compared case-sensitively", {{"Version", "2.6.1"}}, ""},
        {"only at the top level", {{"os/version", "2.6.1"}}, ""},
        {"a directory named version", {{"version/", ""}}, ""},
        {"empty version", {{"version", ""}}, ""},
        {"absurdly large version", {{"version", std::string(64 * 1024 + 1, '1')}}, ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const wxString path = dir.File("case.vxos");
        WriteZip(path, c.entries);
        wxString version = "untouched";
        const wxString error = ReadFirmwareFileVersion(path, version);
        if (c.version.empty()) {
            EXPECT_EQ(error, invalid) << c.what;
        } else {
            EXPECT_EQ(error, "") << c.what;
            EXPECT_EQ(version, wxString::FromUTF8(c.version)) << c.what;
        }
        // The same archive from memory gives the same answer.
        std::string fromBytes;
        const std::string bytes = ReadAll(path);
        EXPECT_EQ(ReadFirmwareVersionFromBytes(bytes.data(), bytes.size(), fromBytes), !c.version.empty())
            << c.what;
        if (!c.version.empty()) {
            EXPECT_EQ(fromBytes, c.version) << c.what;
        }
    }
}

TEST(FirmwareFile, DamagedOrMissingFilesAreRefused)
{
    wxLogNull quiet; // the ZIP reader complains about the damaged archives
    TempDir dir;
    const wxString invalid = "Update Error: Invalid firmware file.";
    wxString version;

    WriteAll(dir.File("text.vxos"), "2.6.1\n");
    EXPECT_EQ(ReadFirmwareFileVersion(dir.File("text.vxos"), version), invalid);

    WriteAll(dir.File("empty.vxos"), "");
    EXPECT_EQ(ReadFirmwareFileVersion(dir.File("empty.vxos"), version), invalid);

    // Cut inside the version entry's data (random bytes do not compress, so
    // the middle of the file is the middle of the data): the entry cannot be
    // read completely.
    const std::string noise = Noise(5000, 7);
    WriteZip(dir.File("whole.vxos"), {{"version", noise}});
    const std::string whole = ReadAll(dir.File("whole.vxos"));
    ASSERT_GT(whole.size(), noise.size());
    WriteAll(dir.File("cut.vxos"), whole.substr(0, whole.size() / 2));
    EXPECT_EQ(ReadFirmwareFileVersion(dir.File("cut.vxos"), version), invalid);

    const wxString missing = dir.File("missing.vxos");
    EXPECT_EQ(ReadFirmwareFileVersion(missing, version),
              "Update Error: Couldn't open the file '" + missing + "'.");
}

TEST(FirmwareFile, OnlyRegularFilesAreReadAndNothingWaits)
{
    // A FIFO with no writer would hold an open for ever; a folder opens on
    // Linux and only fails to read; a device reads without end.
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.File("fifo.vxos").fn_str(), 0600), 0);
    ASSERT_TRUE(wxFileName::Mkdir(dir.File("folder.vxos")));
    WriteZip(dir.File("os.vxos"), {{"version", "2.6.1"}});
    const struct
    {
        wxString path;
        const char* reason;
    } cases[] = {
        {dir.File("fifo.vxos"), "it is not a regular file"},
        {dir.File("folder.vxos"), "it is a folder"},
        {"/dev/zero", "it is not a regular file"},
        {dir.File("missing.vxos"), "No such file or directory"},
    };
    for (const auto& c : cases) {
        wxString version = "untouched";
        wxString reason;
        EXPECT_EQ(ReadFirmwareFileVersion(c.path, version, &reason),
                  "Update Error: Couldn't open the file '" + c.path + "'.")
            << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
        EXPECT_EQ(version, "untouched") << c.path;
        EXPECT_EQ(SourceFileProblem(c.path), c.reason) << c.path;
        // The key file is copied the same way: refused, not waited on.
        EXPECT_FALSE(CopyAndCheck(c.path, dir.File("copy.vxkey")).copied) << c.path;
    }
    EXPECT_EQ(SourceFileProblem(dir.File("os.vxos")), "");
    wxString reason;
    wxString version;
    EXPECT_EQ(ReadFirmwareFileVersion(dir.File("os.vxos"), version, &reason), "");
    EXPECT_EQ(version, "2.6.1");
}

TEST(FirmwareFile, WhiteSpaceAroundTheVersionDoesNotMakeItOlder)
{
    // " 2.7.0\n" once parsed as 0, so every device counted as newer.
    const VLK::SystemVersion device("2.6.0");
    for (const char* stored : {" 2.7.0\n", "2.7.0\r\n", "\t2.7.0 ", "2.7.0"}) {
        EXPECT_FALSE(device > VLK::SystemVersion(ComparableVersion(stored))) << '"' << stored << '"';
        EXPECT_TRUE(VLK::SystemVersion(ComparableVersion(stored)) > device) << '"' << stored << '"';
    }
}

TEST(FirmwareFile, NamesOnTheDeviceDiskHaveNothingTheCommandLineSplitsOn)
{
    const struct
    {
        const char* name;
        const char* onDisk;
    } cases[] = {
        {"Vellamox OS (1).vxos", "Vellamox_OS_(1).vxos"},
        {"os.vxos", "os.vxos"},
        {"two  spaces.vxkey", "two__spaces.vxkey"},
        {"quote\"d 'name'.vxos", "quote_d__name_.vxos"},
        {"back\\slash.vxos", "back_slash.vxos"},
        {"nbsp\xc2\xa0here.vxos", "nbsp_here.vxos"},
        {"\xc3\xb6s.vxos", "\xc3\xb6s.vxos"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceFileName(wxString::FromUTF8(c.name)), wxString::FromUTF8(c.onDisk)) << c.name;
    }
}

TEST(FirmwareFile, CheckedCopyIsExactReplacesAnOlderFileAndReportsItsProgress)
{
    TempDir dir;
    const std::string payload = Noise(3 * 1024 * 1024 + 17, 42);
    WriteAll(dir.File("os.vxos"), payload);
    // A longer file of the same name is already on the disk.
    WriteAll(dir.File("disk.vxos"), std::string(payload.size() * 2, 'x'));

    std::vector<std::pair<uint64_t, uint64_t>> steps;
    const CopyCheck check =
        CopyAndCheck(dir.File("os.vxos"), dir.File("disk.vxos"),
                     [&](uint64_t done, uint64_t total) { steps.emplace_back(done, total); });
    ASSERT_TRUE(check.copied);
    EXPECT_TRUE(check.matches);
    EXPECT_EQ(check.sourceSha256.size(), 64u);
    EXPECT_EQ(check.copySha256, check.sourceSha256);
    EXPECT_TRUE(ReadAll(dir.File("disk.vxos")) == payload);
    EXPECT_TRUE(ReadAll(dir.File("os.vxos")) == payload) << "the source must stay as it was";

    // Writing and reading back, each in 1 MiB pieces, up to twice the size.
    ASSERT_FALSE(steps.empty());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].second, 2 * payload.size());
        if (i > 0) {
            EXPECT_GT(steps[i].first, steps[i - 1].first);
        }
    }
    EXPECT_EQ(steps.back().first, 2 * payload.size());
    EXPECT_EQ(steps.size(), 8u);

    ASSERT_TRUE(CopyFileDurably(dir.File("os.vxos"), dir.File("plain.vxos")));
    EXPECT_TRUE(ReadAll(dir.File("plain.vxos")) == payload);
}

TEST(FirmwareFile, FailedCopyReportsFailureAndLeavesNoPartialFile)
{
    wxLogNull quiet;
    TempDir dir;
    WriteAll(dir.File("os.vxos"), std::string(200000, 'o'));

    EXPECT_FALSE(CopyAndCheck(dir.File("missing.vxos"), dir.File("copy.vxos")).copied);
    EXPECT_FALSE(wxFileExists(dir.File("copy.vxos")));
    EXPECT_FALSE(CopyAndCheck(dir.File("os.vxos"), dir.File("no/such/dir/copy.vxos")).copied);
    // A full disk: every write to /dev/full fails with ENOSPC. Reached through a
    // link so that the device itself is never at risk; what is not a regular
    // file is not the copy's to remove.
    ASSERT_EQ(symlink("/dev/full", dir.File("full").fn_str()), 0);
    const CopyCheck full = CopyAndCheck(dir.File("os.vxos"), dir.File("full"));
    EXPECT_FALSE(full.copied);
    EXPECT_FALSE(full.matches);
    EXPECT_TRUE(wxFileName::Exists(dir.File("full")));
    EXPECT_FALSE(CopyFileDurably(dir.File("os.vxos"), dir.File("full")));
}
