// What one discovery poll costs: the connection runs FindVellamoxSerialPort and
// FindVellamoxDiskPath once a second and before each query.
//
// Run under umockdev's preload library (it redirects /sys and /dev):
//     umockdev-wrapper ./vlk_discovery_bench
// As root, the disk cases mount a tmpfs so the disk is found mounted.
#include "Serial.h"
#include "Testbed.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A tmpfs to stand for the device's mounted disk; device number 0 when not root.
class DiskMount
{
public:
    DiskMount()
    {
        char name[] = "/tmp/vlk-bench.XXXXXX";
        if (!mkdtemp(name)) {
            return;
        }
        m_dir = name;
        struct stat st;
        if (mount("vlk-bench", m_dir.c_str(), "tmpfs", 0, "size=1m") == 0 && stat(m_dir.c_str(), &st) == 0) {
            m_devnum = st.st_dev;
        }
    }
    ~DiskMount()
    {
        if (m_devnum != 0) {
            umount2(m_dir.c_str(), MNT_DETACH);
        }
        if (!m_dir.empty()) {
            rmdir(m_dir.c_str());
        }
    }
    dev_t Devnum() const { return m_devnum; }

private:
    std::string m_dir;
    dev_t m_devnum = 0;
};

enum class Plugged
{
    Nothing,
    SerialMode,
    DiskMode
};

// Other USB devices on the bus, as on a real PC (keyboard, mouse, hub...), the
// Vellamox looked at (first in port order) and `moreVellamox` others in serial mode.
void Populate(vlktestbed::Testbed& bed, const DiskMount& disk, int otherUsb, Plugged plugged,
              int moreVellamox)
{
    for (int i = 0; i < otherUsb; ++i) {
        vlktestbed::UsbDeviceInfo other;
        other.vendorId = 0x046d;
        other.productId = 0xc000 + static_cast<unsigned>(i);
        other.product = "Other device";
        other.port = "2-" + std::to_string(i + 1);
        bed.AddUsbDevice(other);
    }
    if (plugged == Plugged::SerialMode) {
        bed.AddSerialVellamox({}, "1-1");
    } else if (plugged == Plugged::DiskMode) {
        bed.AddDiskVellamox(disk.Devnum(), "VELLAMOX", "1-1");
    }
    for (int i = 0; i < moreVellamox; ++i) {
        bed.AddSerialVellamox({}, "1-" + std::to_string(i + 2));
    }
}

// The platform calls of one poll without a chosen port: the first Vellamox of
// each kind, two enumerations.
void Poll(benchmark::State& state, Plugged plugged)
{
    vlktestbed::Testbed bed;
    DiskMount disk;
    Populate(bed, disk, static_cast<int>(state.range(0)), plugged, 0);
    VLK::SetVellamoxPortPath(wxString());
    for (auto _ : state) {
        benchmark::DoNotOptimize(VLK::FindVellamoxSerialPort());
        benchmark::DoNotOptimize(VLK::FindVellamoxDiskPath());
    }
    state.counters["disk_mounted"] = disk.Devnum() != 0 && plugged == Plugged::DiskMode ? 1 : 0;
}

// The platform calls of the connection's poll: the list of every Vellamox (one
// enumeration), then the serial port and the disk of the chosen one.
void ChosenPoll(benchmark::State& state, Plugged plugged)
{
    vlktestbed::Testbed bed;
    DiskMount disk;
    const int vellamox = static_cast<int>(state.range(1));
    Populate(bed, disk, static_cast<int>(state.range(0)), plugged, vellamox - 1);
    VLK::SetVellamoxPortPath("1-1");
    size_t listed = 0;
    for (auto _ : state) {
        const std::vector<VLK::VellamoxDevice> devices = VLK::ListVellamoxDevices(false);
        listed = devices.size();
        VLK::VellamoxDevice serial;
        benchmark::DoNotOptimize(VLK::FindVellamoxSerialDevice(serial));
        benchmark::DoNotOptimize(VLK::FindVellamoxDiskPath());
    }
    VLK::SetVellamoxPortPath(wxString());
    state.counters["listed"] = static_cast<double>(listed);
    state.counters["disk_mounted"] = disk.Devnum() != 0 && plugged == Plugged::DiskMode ? 1 : 0;
}

void BM_PollNothingPlugged(benchmark::State& state)
{
    Poll(state, Plugged::Nothing);
}
void BM_PollSerialMode(benchmark::State& state)
{
    Poll(state, Plugged::SerialMode);
}
void BM_PollDiskMode(benchmark::State& state)
{
    Poll(state, Plugged::DiskMode);
}
void BM_ChosenPollSerialMode(benchmark::State& state)
{
    ChosenPoll(state, Plugged::SerialMode);
}
void BM_ChosenPollDiskMode(benchmark::State& state)
{
    ChosenPoll(state, Plugged::DiskMode);
}

// Arguments: other USB devices; for the chosen poll also the number of Vellamox.
BENCHMARK(BM_PollNothingPlugged)->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollSerialMode)->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollDiskMode)->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChosenPollSerialMode)
    ->Args({0, 1})
    ->Args({8, 1})
    ->Args({0, 2})
    ->Args({0, 4})
    ->Args({8, 4})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChosenPollDiskMode)->Args({0, 1})->Args({8, 1})->Args({0, 4})->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!vlktestbed::Testbed::InMockEnvironment()) {
        std::fprintf(stderr, "run under umockdev-wrapper\n");
        return 1;
    }
    // No mount requests to a real disk service from a benchmark.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vlk-bench-bus", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
