// The command line with the update's deadlines cut short, for the tests only.
// It also leaves out the device monitor: these runs end while the simulated
// device is still changing, and umockdev aborts the test process when a uevent
// goes to the event socket of a process that has just ended. The product binary,
// used for the successful update, keeps its monitor.
#include "VellamoxCli.h"
#include "linux/DiscoveryTestHooks.h"

#include <chrono>

int main(int argc, char** argv)
{
    VLK::TestHooks::SetDeviceEventsUnavailable(true);
    using namespace std::chrono_literals;
    vellamoxcli::Settings settings;
    settings.timings.diskEject = 3s;
    settings.timings.dataDisk = 4s;
    settings.timings.device = 10s;
    settings.timings.deviceRestart = 5s;
    settings.timings.install = 10s;
    settings.timings.flashComplete = 3s;
    settings.timings.ejectRetryPause = 100ms;
    settings.timings.cleanupPause = 200ms;
    settings.findDeviceMs = 3000;
    return vellamoxcli::Main(argc, argv, settings);
}
