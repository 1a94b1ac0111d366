/*
 * Returns the version compiled into the library, whatever the caller's headers say.
 */
#include "KitVersion.h"

namespace VLK {

const char* KitVersion()
{
    return VLK_KIT_VERSION_STRING;
}

} // namespace VLK
