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

// Seconds one call of `work` took.
template <typename Work> double Time(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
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

    // Each call is timed alone and the three kinds take turns, so that other
    // processes on the machine slow them alike; the median call gives the rate.
    std::vector<double> table, fast, copy;
    for (int i = 0; i < calls; ++i) {
        const size_t k = size_t(i) % 8;
        table.push_back(Time([&] { ExpandFrameWithTable(frames[k].data(), out.data()); }));
        g_sink = out[size_t(i) % out.size()];
        fast.push_back(Time([&] { ExpandFrame(frames[k].data(), out.data()); }));
        g_sink = out[size_t(i) % out.size()];
        copy.push_back(Time([&] { std::memcpy(out.data(), sources[k].data(), kExpandedFrameBytes); }));
        g_sink = out[size_t(i) % out.size()];
    }
    const double tableFps = 1 / Median(table);
    const double fastFps = 1 / Median(fast);
    const double copyFps = 1 / Median(copy);

    std::printf("fast form: %s\n", ExpandFrameMethod());
    std::printf("%d calls each, median call\n", calls);
    std::printf("memcpy of %zu bytes: %.0f per second\n", kExpandedFrameBytes, copyFps);
    std::printf("table rule:          %.0f frames per second (%.3f x memcpy)\n", tableFps,
                tableFps / copyFps);
    std::printf("fast expansion:      %.0f frames per second (%.3f x memcpy, %.2f x the table rule)\n",
                fastFps, fastFps / copyFps, fastFps / tableFps);
    return 0;
}
