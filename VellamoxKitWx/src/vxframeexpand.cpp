/*
 * Turns packed one-bit pixels into one byte each, by table lookup, by a 64-bit multiplication or
 * with SSE2. ExpandFrame picks between the last two at compile time, and ExpandFrameMethod repeats
 * the same condition, so the two must change together. No lengths are checked here: the caller
 * supplies kFrameBytes to read and kExpandedFrameBytes to write.
 */
#include "vxframeexpand.h"

#include <cstring>

#if defined(VLK_HAVE_EXPAND_SSE2)
#include <emmintrin.h>
#endif

namespace VLK {

namespace {

// The leftmost pixel is the highest bit, so j = 0 reads bit 7: entry 0xA0 is 1, 0, 1, 0, 0, 0, 0,
// 0.
constexpr std::array<std::array<uint8_t, 8>, 256> MakePixelLut()
{
    std::array<std::array<uint8_t, 8>, 256> table{};
    for (int b = 0; b < 256; ++b) {
        for (int j = 0; j < 8; ++j) {
            table[size_t(b)][size_t(j)] = uint8_t((b >> (7 - j)) & 1);
        }
    }
    return table;
}

// Eight copies of b, nine bits apart (they cannot carry into each other); after
// the shift, bit (7 - j) of copy j sits at bit 8j, the lowest bit of byte j in
// little-endian order.
inline uint64_t SpreadBits(uint8_t b)
{
    // For 0x80, bit 7 of copy 0 moves to bit 0 and the mask drops the other copies' bits, so the
    // first byte is 1. For 0x01, copy 7 puts its bit at 63, which moves to 56, and the last byte
    // is 1. What overflows past bit 63 is not needed.
    return ((uint64_t(b) * 0x8040201008040201ULL) >> 7) & 0x0101010101010101ULL;
}

} // namespace

const std::array<std::array<uint8_t, 8>, 256> pixelLut = MakePixelLut();

void ExpandFrameWithTable(const uint8_t* frame, uint8_t* expanded)
{
    for (size_t row = 0; row < size_t(kFrameHeight); ++row) {
        const uint8_t* in = frame + row * kFrameRowBytes;
        // Each packed row of 50 bytes becomes 400 output bytes with no padding between rows.
        uint8_t* out = expanded + row * kFrameRowBytes * 8;
        for (size_t k = 0; k < kFrameRowBytes; ++k) {
            std::memcpy(out + 8 * k, pixelLut[in[k]].data(), 8);
        }
    }
}

void ExpandFrameSpread(const uint8_t* frame, uint8_t* expanded)
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "SpreadBits fills bytes in little-endian order");
    for (size_t i = 0; i < kFrameBytes; ++i) {
        const uint64_t pixels = SpreadBits(frame[i]);
        // memcpy allows `expanded` to have any alignment.
        std::memcpy(expanded + 8 * i, &pixels, 8);
    }
}

#if defined(VLK_HAVE_EXPAND_SSE2)
void ExpandFrameSSE2(const uint8_t* frame, uint8_t* expanded)
{
    static_assert(kFrameBytes % 16 == 0, "whole vectors only");
    // Byte j of each eight-byte group tests bit (7 - j).
    const __m128i bits = _mm_setr_epi8(char(0x80), 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, char(0x80), 0x40,
                                       0x20, 0x10, 0x08, 0x04, 0x02, 0x01);
    const __m128i ones = _mm_set1_epi8(1);
    for (size_t i = 0; i < kFrameBytes; i += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + i));
        // Three unpack rounds repeat every byte eight times, two bytes a vector.
        const __m128i twice[2] = {_mm_unpacklo_epi8(in, in), _mm_unpackhi_epi8(in, in)};
        // Sixteen input bytes fill 128 output bytes, so `out` advances by eight vectors per step.
        // Taking the low half before the high half at each level keeps the pixels in order.
        __m128i* out = reinterpret_cast<__m128i*>(expanded + 8 * i);
        for (int h = 0; h < 2; ++h) {
            const __m128i four[2] = {_mm_unpacklo_epi16(twice[h], twice[h]),
                                     _mm_unpackhi_epi16(twice[h], twice[h])};
            for (int q = 0; q < 2; ++q) {
                const __m128i eight[2] = {_mm_unpacklo_epi32(four[q], four[q]),
                                          _mm_unpackhi_epi32(four[q], four[q])};
                for (int e = 0; e < 2; ++e) {
                    // The comparison gives 0xFF for a set bit, which the mask reduces to 1: byte
                    // 0x41 becomes 0, 1, 0, 0, 0, 0, 0, 1.
                    const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(eight[e], bits), bits);
                    _mm_storeu_si128(out++, _mm_and_si128(set, ones));
                }
            }
        }
    }
}
#endif

void ExpandFrame(const uint8_t* frame, uint8_t* expanded)
{
#if defined(VLK_HAVE_EXPAND_SSE2)
    ExpandFrameSSE2(frame, expanded);
#else
    ExpandFrameSpread(frame, expanded);
#endif
}

const char* ExpandFrameMethod()
{
#if defined(VLK_HAVE_EXPAND_SSE2)
    return "sse2";
#else
    return "spread";
#endif
}

} // namespace VLK
