// The kit's version: what a program was compiled against and what it runs with.
#pragma once

#include "KitVersionConfig.h"
#include "vlk_core_base_export.h"

namespace VLK VLK_CORE_BASE_EXPORT {

/// Version of the kit's libraries the program runs with, as "major.minor.patch".
/// VLK_KIT_VERSION_STRING is the version of the headers it was compiled with;
/// libraries of the same major version serve a program built for an older minor.
const char* KitVersion();

} // namespace VLK
