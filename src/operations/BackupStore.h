// Where backups of a device's data disk live and what a backup holds: one
// folder per backup, <root>/<device serial>/<UTC date and time>/, with the
// disk's tree under "data" and the manifest beside it. The manifest is written
// last: a backup without a complete one is incomplete, never restored and
// never built upon.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

/// One entry of the disk's tree as a backup recorded it. Paths are the file
/// system's bytes, relative to the disk's root, '/' between components.
struct BackupEntry
{
    enum class Kind
    {
        File,
        Folder,
        Link,
        /// A file that could not be read (recorded with --skip-unreadable).
        Skipped,
    };
    Kind kind = Kind::File;
    std::string path;
    uint64_t size = 0;
    timespec mtime{};
    unsigned mode = 0;
    /// Files: hex SHA-256 of the content.
    std::string sha256;
    /// Links: where the link points, as stored (never followed).
    std::string target;
};

struct BackupManifest
{
    /// The manifest's format; a later one is refused.
    int format = 0;
    /// The program that wrote it.
    std::string programVersion;
    std::string serialNumber;
    std::string usbPort;
    /// UTC, "2026-12-18T11:20:05Z".
    std::string created;
    std::vector<BackupEntry> entries;
};

namespace backupstore {

/// The format this program writes and reads.
constexpr int kFormat = 1;
/// The manifest's name in a backup's folder, and the tree's.
constexpr const char* kManifestName = "manifest.vxbk";
constexpr const char* kDataName = "data";

/// This program's version, as manifests record it.
std::string ProgramVersion();

/// The manifest as text: a header, one line per entry (paths escaped, so that
/// no name can break a line), and a last line with the count of entries and a
/// digest of everything before it.
std::string Serialize(const BackupManifest& manifest);

enum class ReadOutcome
{
    Read,
    Missing,
    /// Cut short, altered, or not a manifest at all.
    Damaged,
    /// Written by a later version of the program.
    Later,
};
/// Reads a manifest's text; `problem` says what is wrong.
ReadOutcome Parse(const std::string& text, BackupManifest* manifest, std::string* problem);
/// Reads the manifest of the backup in `folder`.
ReadOutcome Load(const wxString& folder, BackupManifest* manifest, std::string* problem);

/// Writes the manifest into `folder` under a temporary name, flushes it, and
/// gives it its name, then flushes the folder: it is there whole or not at all.
bool Store(const wxString& folder, const BackupManifest& manifest, std::string* problem);

/// $XDG_DATA_HOME/vellamox/backups, else ~/.local/share/vellamox/backups.
wxString DefaultRoot();
/// A device's serial number as a folder name: letters, digits, '-', '_' and
/// '.' as they are, every other byte as %XX, never "." or ".." or empty.
wxString FolderNameOf(const wxString& serialNumber);
/// "2026-12-18T11-20-05Z": a backup's folder name for the time `when` (UTC).
wxString TimeFolderName(std::time_t when);

/// A backup found on the disk.
struct Listed
{
    wxString folder;
    /// The device folder's name (the escaped serial number).
    wxString deviceFolder;
    wxString name;
    bool complete = false;
    /// Why it is not complete (no manifest, damaged, later).
    std::string problem;
    BackupManifest manifest;
    uint64_t files = 0;
    uint64_t bytes = 0;
};
/// The backups under `root`, of the device folder `deviceFolder` only when it
/// is not empty; newest first.
std::vector<Listed> List(const wxString& root, const wxString& deviceFolder = wxString());

/// A manifest's path as it may be used on a disk: relative, every component a
/// plain name (not empty, ".", ".." and without a NUL).
bool IsSafeRelativePath(const std::string& path);

} // namespace backupstore
