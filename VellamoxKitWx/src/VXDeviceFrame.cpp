/*
 * Expands a packed one-bit frame into the RGB pixels of an existing image, using a byte-indexed
 * table that persists between calls and is rebuilt only when a colour changes.
 */
#include "VXDeviceFrame.h"

#include <cstring>

namespace VLK {

bool DeviceFrameToImage(const unsigned char* frame, wxImage& image, const wxColour& lit,
                        const wxColour& unlit)
{
    // The exact size matters: the loop below writes 12000 x 24 = 288000 bytes, which is 400 x 240
    // x 3.
    if (!frame || !image.IsOk() || image.GetWidth() != kDeviceFrameWidth ||
        image.GetHeight() != kDeviceFrameHeight) {
        return false;
    }
    // One table lookup per byte: the eight RGB pixels a byte expands to.
    static unsigned char table[256][24];
    static wxColour tableLit;
    static wxColour tableUnlit;
    // An unset tableLit forces the first build.
    if (tableLit != lit || tableUnlit != unlit || !tableLit.IsOk()) {
        const unsigned char on[3] = {lit.Red(), lit.Green(), lit.Blue()};
        const unsigned char off[3] = {unlit.Red(), unlit.Green(), unlit.Blue()};
        for (int b = 0; b < 256; ++b) {
            for (int j = 0; j < 8; ++j) {
                // Bit 7 comes first, so 0x80 gives one lit pixel followed by seven unlit ones.
                std::memcpy(&table[b][j * 3], (b >> (7 - j)) & 1 ? on : off, 3);
            }
        }
        tableLit = lit;
        tableUnlit = unlit;
    }
    unsigned char* out = image.GetData();
    for (std::size_t i = 0; i < kDeviceFrameBytes; ++i) {
        std::memcpy(out, table[frame[i]], 24);
        out += 24;
    }
    return true;
}

} // namespace VLK
