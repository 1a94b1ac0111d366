// libFuzzer target: whatever bytes the device sends, in whatever pieces the
// reader gets them, splitting them into lines and interpreting those lines
// neither crashes nor hands out a line with a line end in it, every line feed
// gives one line, and what goes into the log is free of control characters.
#include "FuzzLog.h"
#include "LineInterpreter.h"
#include "LineQueue.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Counts the control callbacks so the work is not optimised away.
class CountingDevice : public DeviceInterface
{
public:
    void DeviceStateChanged(bool) override { ++calls; }
    void DeviceCrankDocked(bool) override { ++calls; }
    void DeviceCrankChanged(double) override { ++calls; }
    void DeviceButtonChanged(char, bool) override { ++calls; }
    unsigned calls = 0;
};

// Keeps the callbacks' work observable.
volatile unsigned g_calls = 0;

bool HasLogUnsafeCharacter(const wxString& text)
{
    for (wxUniChar c : text) {
        const auto value = c.GetValue();
        if (value != '\t' && (value < 0x20 || (value >= 0x7f && value <= 0x9f))) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    linkfuzz::SetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte chooses how the bytes arrive (chunk size) and whether the
    // device is a controller; the rest is what it sends.
    const size_t chunk = 1 + data[0] % 64;
    CountingDevice device;
    LineInterpreter interpreter(&device);
    interpreter.SetUseAsController((data[0] & 0x80) != 0);
    LineQueue queue;

    size_t lineFeeds = 0;
    size_t lines = 0;
    wxString line;
    for (size_t at = 1; at < size; at += chunk) {
        const size_t count = std::min(chunk, size - at);
        for (size_t i = 0; i < count; ++i) {
            lineFeeds += data[at + i] == '\n' ? 1 : 0;
        }
        const LineQueue::AppendResult appended = queue.Append(data + at, count);
        if (appended.overflowed) {
            std::abort(); // far below the bound
        }
        while (queue.TakeLine(line)) {
            ++lines;
            if (line.find('\n') != wxString::npos || line.find('\r') != wxString::npos) {
                std::abort();
            }
            if (HasLogUnsafeCharacter(EscapeDeviceText(line))) {
                std::abort();
            }
            interpreter.Interpret(line);
        }
        if (queue.HasLine()) {
            std::abort();
        }
    }
    if (lines != lineFeeds) {
        std::abort();
    }
    // What is left is one unfinished line.
    const size_t left = queue.Size();
    if (queue.DiscardPartialLine() != left || queue.Size() != 0) {
        std::abort();
    }
    g_calls += device.calls;
    return 0;
}
