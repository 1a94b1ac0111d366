/*
 * Checks the expansion of frames with one bit per pixel into one byte per pixel. The checks build
 * on each other: the table is held against the bit rule, the table expansion against PixelOf, and
 * the faster forms against the table expansion. When several fail, start with the table.
 */
#include "vxframeexpand.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace VLK;

namespace {

using Frame = std::vector<uint8_t>;

// The frame format itself, pixel by pixel, independent of any table.
uint8_t PixelOf(const Frame& frame, int x, int y)
{
    // The leftmost pixel is the top bit. Pixel 10 of a row is in its byte 1, shifted right by 7 -
    // 2 = 5.
    return (frame[size_t(y) * kFrameRowBytes + size_t(x / 8)] >> (7 - x % 8)) & 1;
}

// The same seed gives the same frame, so a failure can be repeated.
Frame RandomFrame(unsigned seed)
{
    std::mt19937 random(seed);
    Frame frame(kFrameBytes);
    for (auto& byte : frame) {
        byte = uint8_t(random());
    }
    return frame;
}

Frame Expanded(void (*expand)(const uint8_t*, uint8_t*), const Frame& frame)
{
    // Poisoned, so that a byte an expansion leaves unwritten shows.
    Frame out(kExpandedFrameBytes, 0xAA);
    expand(frame.data(), out.data());
    return out;
}

TEST(PixelLut, FollowsTheBitRule)
{
    EXPECT_EQ(pixelLut[0x80], (std::array<uint8_t, 8>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pixelLut[0x01], (std::array<uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
    for (int b = 0; b < 256; ++b) {
        for (int j = 0; j < 8; ++j) {
            ASSERT_EQ(pixelLut[size_t(b)][size_t(j)], (b >> (7 - j)) & 1) << "entry " << b << ", byte " << j;
        }
    }
}

TEST(ExpandFrameWithTable, PutsEveryPixelOfTheFrameInPlace)
{
    Frame topLeft(kFrameBytes, 0);
    topLeft[0] = 0x80;
    Frame secondRow(kFrameBytes, 0);
    // Byte 50 begins the second row, so its top bit must land at index kFrameWidth of the output.
    secondRow[50] = 0x80;
    for (const auto& [name, frame, onlySet] : {std::tuple{"top-left", topLeft, size_t(0)},
                                               std::tuple{"byte 50", secondRow, size_t(kFrameWidth)}}) {
        const Frame out = Expanded(ExpandFrameWithTable, frame);
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out[i], i == onlySet ? 1 : 0) << name << ": pixel " << i;
        }
    }
    // Single bits show misplaced pixels; a random frame also shows neighbours that disturb each
    // other.
    const Frame frame = RandomFrame(7);
    const Frame out = Expanded(ExpandFrameWithTable, frame);
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            ASSERT_EQ(out[size_t(y) * kFrameWidth + size_t(x)], PixelOf(frame, x, y)) << x << "," << y;
        }
    }
}

struct FastForm
{
    const char* name;
    void (*expand)(const uint8_t*, uint8_t*);
};

class FastExpansion : public ::testing::TestWithParam<FastForm>
{
};

TEST_P(FastExpansion, IsByteIdenticalToTheTableRule)
{
    // Frame 0 is all clear, frame 1 all set, and the rest come from seeds 1 to 20, so a failure in
    // frame 5 means seed 4.
    std::vector<Frame> frames = {Frame(kFrameBytes, 0x00), Frame(kFrameBytes, 0xFF)};
    for (unsigned seed = 1; seed <= 20; ++seed) {
        frames.push_back(RandomFrame(seed));
    }
    for (size_t f = 0; f < frames.size(); ++f) {
        const Frame expected = Expanded(ExpandFrameWithTable, frames[f]);
        const Frame actual = Expanded(GetParam().expand, frames[f]);
        ASSERT_EQ(actual, expected) << GetParam().name << ", frame " << f;
    }
}

// A new form needs only a row here, under the same condition as its function.
const FastForm kForms[] = {
    {"chosen", ExpandFrame},
    {"spread", ExpandFrameSpread},
#if defined(VLK_HAVE_EXPAND_SSE2)
    {"sse2", ExpandFrameSSE2},
#endif
};

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Forms, FastExpansion, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
