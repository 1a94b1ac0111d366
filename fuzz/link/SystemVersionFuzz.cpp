// libFuzzer target: any version text a device or an OS file may carry parses
// without crashing, and the ordering it gives is a consistent one.
#include "FuzzLog.h"
#include "SystemVersion.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    linkfuzz::SetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Two versions, split at the first NUL (or the same text twice); decoded as
    // the Utility decodes device lines (UTF-8) and OS files (the locale's).
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(data, 0, size);
    const size_t firstLength = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    const wxString first = wxString::FromUTF8(text, firstLength);
    const wxString second = nul ? wxString(text + firstLength + 1, wxConvLibc, size - firstLength - 1)
                                : wxString(text, wxConvLibc, size);

    const VLK::SystemVersion a(first);
    const VLK::SystemVersion b(second);
    if (a.GetComponents().empty() || b.GetComponents().empty()) {
        std::abort();
    }
    if (a.Compare(a) != 0 || b.Compare(b) != 0) {
        std::abort();
    }
    const int ab = a.Compare(b);
    if (ab < -1 || ab > 1 || ab != -b.Compare(a)) {
        std::abort();
    }
    if ((a > b) != (ab > 0)) {
        std::abort();
    }
    return 0;
}
