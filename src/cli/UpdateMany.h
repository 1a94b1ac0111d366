// `vellamox update --all` and `update` with several --device: one child
// process per device, each this same program updating the device on one port,
// all at once; their progress side by side and a table of how each ended.
#pragma once

#include "CliSupport.h"

#include <wx/string.h>

#include <chrono>
#include <map>
#include <vector>

namespace vellamoxcli {

struct ManyUpdates
{
    /// The devices, as USB port paths, in the order of the table.
    std::vector<wxString> ports;
    /// The USB serial number of the device on each port when it was chosen:
    /// each child checks that it is still the one there.
    std::map<wxString, wxString> usbSerials;
    wxString osPath;
    wxString keyPath;
    bool allowOlder = false;
    bool json = false;
    /// The children's log records, each line prefixed with its port, on
    /// standard error.
    bool verbose = false;
    /// A child that writes nothing for longer than this (the update's longest
    /// wait) is shown as not answering.
    std::chrono::milliseconds silentLimit{std::chrono::minutes(2)};
};

/// Runs the updates and waits for every one of them, whatever requests to end
/// come meanwhile. Exit code 0 when all succeeded.
void UpdateMany(const ManyUpdates& updates, Ending& ending);

} // namespace vellamoxcli
