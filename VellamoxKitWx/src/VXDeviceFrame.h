// The device's screen frames: 400 x 240 pixels at one bit per pixel, 50 bytes
// per row, the leftmost pixel in the most significant bit, a set bit lit.
// Turning a frame into pixels happens here and nowhere else.
#pragma once

#include "vlk_face_export.h"

#include <wx/colour.h>
#include <wx/image.h>

#include <cstddef>

namespace VLK VLK_FACE_EXPORT {

constexpr int kDeviceFrameWidth = 400;
constexpr int kDeviceFrameHeight = 240;
constexpr int kDeviceFrameRowBytes = kDeviceFrameWidth / 8;
constexpr std::size_t kDeviceFrameBytes = static_cast<std::size_t>(kDeviceFrameRowBytes) * kDeviceFrameHeight;

/// Writes `frame` (kDeviceFrameBytes) into `image`, which must be an RGB image of
/// the frame's size: set bits become `lit`, clear bits `unlit`. False, with the
/// image untouched, when the image does not fit.
bool DeviceFrameToImage(const unsigned char* frame, wxImage& image, const wxColour& lit,
                        const wxColour& unlit);

} // namespace VLK
