// Frames per second of the frame expansion (the table rule and the fast form
// this build chose) against memcpy of the expanded size, in one run.
#include "vxframeexpand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using namespace VLK;

namespace {

volatile uint8_t g_sink;

// Best of `rounds` rounds of `perRound` calls, in frames per second.
template <typename Work> double FramesPerSecond(Work work, int rounds, int perRound)
{
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < perRound; ++i) {
            work(i);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::max(best, perRound / took.count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int perRound = 2000;
    // A few different frames, so that no result can be carried over between calls.
    std::mt19937 random(1);
    std::vector<std::vector<uint8_t>> frames(8, std::vector<uint8_t>(kFrameBytes));
    std::vector<std::vector<uint8_t>> sources(8, std::vector<uint8_t>(kExpandedFrameBytes));
    for (auto& frame : frames) {
        std::generate(frame.begin(), frame.end(), [&] { return uint8_t(random()); });
    }
    for (auto& source : sources) {
        std::generate(source.begin(), source.end(), [&] { return uint8_t(random()); });
    }
    std::vector<uint8_t> out(kExpandedFrameBytes);

    const double table = FramesPerSecond(
        [&](int i) {
            ExpandFrameWithTable(frames[size_t(i) % 8].data(), out.data());
            g_sink = out[size_t(i) % out.size()];
        },
        rounds, perRound);
    const double fast = FramesPerSecond(
        [&](int i) {
            ExpandFrame(frames[size_t(i) % 8].data(), out.data());
            g_sink = out[size_t(i) % out.size()];
        },
        rounds, perRound);
    const double copy = FramesPerSecond(
        [&](int i) {
            std::memcpy(out.data(), sources[size_t(i) % 8].data(), kExpandedFrameBytes);
            g_sink = out[size_t(i) % out.size()];
        },
        rounds, perRound);

    std::printf("fast form: %s\n", ExpandFrameMethod());
    std::printf("memcpy of %zu bytes: %.0f per second\n", kExpandedFrameBytes, copy);
    std::printf("table rule:          %.0f frames per second (%.3f x memcpy)\n", table, table / copy);
    std::printf("fast expansion:      %.0f frames per second (%.3f x memcpy, %.2f x the table rule)\n", fast,
                fast / copy, fast / table);
    return 0;
}
