// The OS file side of the firmware update: its version, its name on the device
// disk, and copying it there so that the copy can be trusted.
#pragma once

#include "CopyEngine.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <string>

/// Reads the "version" entry of an OS file (a ZIP archive). Returns the failure
/// message for the user, or an empty string when `version` was filled in with
/// the entry's text exactly as stored. Only a regular file is read, and the
/// call never blocks (a FIFO is refused, not waited on). `reason`, if given,
/// receives what exactly is wrong ("it is a folder", "Permission denied").
wxString ReadFirmwareFileVersion(const wxString& osPath, wxString& version, wxString* reason = nullptr);

/// Why the file at `path` cannot be read as the update reads its files (a
/// regular file, readable by this user); empty when it can. Never blocks.
wxString SourceFileProblem(const wxString& path);

/// The same from bytes already in memory; false when the archive holds no
/// readable, non-empty "version" entry at the top level.
bool ReadFirmwareVersionFromBytes(const void* data, size_t size, std::string& version);

/// The version text as it is compared: white space around it does not count.
wxString ComparableVersion(const wxString& version);

/// False for names that the install command cannot carry: a line feed or other
/// control character would end the command early or start another.
bool IsSendableFileName(const wxString& name);
/// The name as it can be shown in a message: control characters as "?".
wxString PrintableFileName(const wxString& name);
/// The name the file gets on the device disk: the device's command line splits
/// its arguments at white space (and treats quotes and backslashes specially),
/// so each such character becomes "_". The extension stays.
wxString DeviceFileName(const wxString& name);
