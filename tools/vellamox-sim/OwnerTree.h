// An owner's data disk as it looks after months of use: games in folders,
// saves, many small files and a few large ones, hidden files, names with
// spaces and non-ASCII characters, empty folders and a link.
#pragma once

#include <string>

namespace vsim {

/// Writes such a tree of about `mib` MiB under `root`. The same seed gives
/// the same tree; another seed changes the saves only, as playing does.
/// False when a file could not be written.
bool WriteOwnerTree(const std::string& root, unsigned mib, unsigned seed);

} // namespace vsim
