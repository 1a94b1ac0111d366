// Device frames and their expansion to one byte per pixel, the form the frame
// renderer uploads as a texture.
#pragma once

#include "vlk_render_base_export.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace VLK VLK_RENDER_BASE_EXPORT {

/// A device frame: 240 rows top to bottom, 50 bytes a row, the leftmost pixel
/// of each byte in its most significant bit.
constexpr int kFrameWidth = 400;
constexpr int kFrameHeight = 240;
constexpr size_t kFrameRowBytes = kFrameWidth / 8;
constexpr size_t kFrameBytes = kFrameRowBytes * kFrameHeight;
/// One byte per pixel: 1 for a set bit, 0 for a clear one.
constexpr size_t kExpandedFrameBytes = size_t(kFrameWidth) * kFrameHeight;

/// Entry b holds, for j = 0..7, 1 if bit (7 - j) of b is set, else 0.
extern const std::array<std::array<uint8_t, 8>, 256> pixelLut;

/// The reference expansion: one `pixelLut` entry per frame byte, a row per step.
void ExpandFrameWithTable(const uint8_t* frame, uint8_t* expanded);

/// Same bytes as ExpandFrameWithTable, by the fastest way this build has.
void ExpandFrame(const uint8_t* frame, uint8_t* expanded);

/// Portable form of the fast expansion (multiplication spreads a byte's bits
/// over eight bytes); ExpandFrame uses it where there is no vector unit.
void ExpandFrameSpread(const uint8_t* frame, uint8_t* expanded);

#if defined(__SSE2__)
#define VLK_HAVE_EXPAND_SSE2 1
/// SSE2 form of the fast expansion: 16 frame bytes give 128 pixels per step.
void ExpandFrameSSE2(const uint8_t* frame, uint8_t* expanded);
#endif

/// Name of the form ExpandFrame uses in this build ("sse2" or "spread").
const char* ExpandFrameMethod();

} // namespace VLK
