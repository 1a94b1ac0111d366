// Vellamox OS files (.vxos): ZIP archives whose top-level entry "version" holds
// the firmware's version text. The device reads them to install, and the
// simulator writes them as samples and test fixtures.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vsim {

enum class OsFileStatus
{
    Ok,
    CannotOpen,
    NotAnArchive,
    NoVersionEntry,
    EmptyVersion,
};

/// Reads the exact bytes of the "version" entry (nothing trimmed).
OsFileStatus ReadOsFileVersion(const std::string& path, std::string* version);
/// A short English text for a status, as the device prints it.
const char* OsFileStatusText(OsFileStatus status);

/// Writes a ZIP archive with the given entries, stored uncompressed, in order.
bool WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
              std::string* error);

/// Writes a sample OS file: a "version" entry holding exactly `version`, then a
/// "system.bin" entry of `payloadBytes` pseudo-random bytes (so the file is
/// about that large and does not compress).
bool MakeOsFile(const std::string& path, const std::string& version, size_t payloadBytes, std::string* error);

} // namespace vsim
