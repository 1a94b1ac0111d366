// Device events on Linux: udev's monitor (after udev has applied its rules, so
// device nodes exist when an "add" arrives) for USB devices, ttys and block
// devices; the kernel's change notification on /proc/self/mountinfo for mounts.

#include "DeviceEvents.h"

#include "Serial.h"
#include "linux/DiscoveryTestHooks.h"
#include "linux/MountInfo.h"
#include "linux/UdevHandles.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <string>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace VLK {

namespace {

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

using Clock = std::chrono::steady_clock;

// How often a wait for a removal also looks at sysfs itself.
constexpr int kRemovalRecheckMs = 100;

// Main thread only, like the monitors that count.
unsigned long g_deviceEventCount = 0;
bool g_monitorFailureLogged = false;
bool g_monitorsUnavailable = false;

// A started monitor of udev's events for `subsystems`; null when the system
// refuses one (no udev, no netlink in a sandbox).
UdevMonitorPtr OpenMonitor(udev* context, std::initializer_list<const char*> subsystems)
{
    if (!context || g_monitorsUnavailable) {
        return nullptr;
    }
    UdevMonitorPtr monitor(udev_monitor_new_from_netlink(context, "udev"));
    if (!monitor) {
        return nullptr;
    }
    for (const char* subsystem : subsystems) {
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), subsystem, nullptr) < 0) {
            return nullptr;
        }
    }
    if (udev_monitor_enable_receiving(monitor.get()) < 0 || udev_monitor_get_fd(monitor.get()) < 0) {
        return nullptr;
    }
    return monitor;
}

int RemainingMs(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) {
        return 0;
    }
    // Rounded up, so that a wait never ends a fraction of a millisecond early.
    return static_cast<int>(left) + 1;
}

bool IsVellamoxVendor(const char* hex, char end)
{
    if (!hex || !*hex) {
        return false;
    }
    char* rest = nullptr;
    const unsigned long value = std::strtoul(hex, &rest, 16);
    return rest != hex && *rest == end && value == static_cast<unsigned long>(kVellamoxVendorID);
}

bool IsUnder(const std::string& path, const std::string& ancestor)
{
    return path.size() >= ancestor.size() && path.compare(0, ancestor.size(), ancestor) == 0 &&
           (path.size() == ancestor.size() || path[ancestor.size()] == '/');
}

// Where the block device `devnum` is in sysfs, or empty when it is not there.
std::string BlockSysPath(udev* context, dev_t devnum)
{
    UdevEnumeratePtr enumerate(udev_enumerate_new(context));
    const std::string number = std::to_string(major(devnum)) + ":" + std::to_string(minor(devnum));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "block") < 0 ||
        udev_enumerate_add_match_sysattr(enumerate.get(), "dev", number.c_str()) < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return {};
    }
    udev_list_entry* first = udev_enumerate_get_list_entry(enumerate.get());
    return first ? udev_list_entry_get_name(first) : std::string();
}

bool IsMounted(dev_t devnum)
{
    for (const MountEntry& mount : ReadMountInfo()) {
        if (mount.devnum == devnum) {
            return true;
        }
    }
    return false;
}

} // namespace

class DeviceMonitor::Impl : public wxEventLoopSourceHandler
{
public:
    explicit Impl(std::function<void()> callback) : m_callback(std::move(callback))
    {
        m_context.reset(udev_new());
        m_monitor = OpenMonitor(m_context.get(), {"usb", "tty", "block"});
        if (m_monitor) {
            m_source.reset(wxEventLoopBase::AddSourceForFD(udev_monitor_get_fd(m_monitor.get()), this,
                                                           wxEVENT_SOURCE_INPUT));
        }
        if (!m_source) {
            m_monitor.reset();
            if (!g_monitorFailureLogged) {
                g_monitorFailureLogged = true;
                wxLogMessage("Device events are not available; looking for the device once a second.");
            }
        }
    }

    ~Impl() override
    {
        // Out of the event loop before the descriptor goes.
        m_source.reset();
    }

    bool IsActive() const { return m_source != nullptr; }

    void OnReadWaiting() override
    {
        bool concerned = false;
        // A burst (a device with its interfaces, tty or disks) is one look; a
        // longer flood is read over several turns so that the loop keeps moving.
        for (int n = 0; n < kEventsPerTurn; ++n) {
            errno = 0;
            UdevDevicePtr device(udev_monitor_receive_device(m_monitor.get()));
            if (!device) {
                // The socket overflowed and events were lost: any of them may
                // have been the Vellamox's.
                concerned = concerned || errno == ENOBUFS;
                break;
            }
            concerned = Concerns(device.get()) || concerned;
        }
        if (concerned) {
            ++g_deviceEventCount;
            m_callback();
        }
    }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

private:
    static constexpr int kEventsPerTurn = 64;
    static constexpr size_t kRememberedDevices = 8;

    // Whether the event is about a USB device with the Vellamox vendor id, or
    // about something below one; on the chosen port, once one is chosen.
    bool Concerns(udev_device* device)
    {
        const char* rawPath = udev_device_get_syspath(device);
        if (!rawPath) {
            return false;
        }
        const std::string path = rawPath;
        // Once the process works on one device, the others are not its business.
        const wxString chosenPort = GetVellamoxPortPath();
        if (!chosenPort.empty() && UsbPortPathOf(wxString::FromUTF8(rawPath)) != chosenPort) {
            return false;
        }
        const char* action = udev_device_get_action(device);
        const bool removed = action && std::strcmp(action, "remove") == 0;

        // A removed tty or disk can no longer be traced to its USB device in
        // sysfs, and its event may not say whose it was.
        for (auto it = m_vellamoxPaths.begin(); it != m_vellamoxPaths.end(); ++it) {
            if (IsUnder(path, *it)) {
                if (removed && path == *it) {
                    m_vellamoxPaths.erase(it);
                }
                return true;
            }
        }

        // USB devices and their interfaces: "vendor/product/release" in hex, from the kernel.
        if (IsVellamoxVendor(udev_device_get_property_value(device, "PRODUCT"), '/')) {
            const char* type = udev_device_get_devtype(device);
            if (!removed && type && std::strcmp(type, "usb_device") == 0) {
                Remember(path);
            }
            return true;
        }
        // Ttys and disks of USB devices: udev's own record of the vendor.
        if (IsVellamoxVendor(udev_device_get_property_value(device, "ID_VENDOR_ID"), '\0')) {
            return true;
        }
        // Otherwise the USB device above it, while sysfs still has it.
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
        if (usb && IsVellamoxVendor(udev_device_get_sysattr_value(usb, "idVendor"), '\0')) {
            if (const char* usbPath = udev_device_get_syspath(usb)) {
                Remember(usbPath);
            }
            return true;
        }
        return false;
    }

    void Remember(const std::string& usbPath)
    {
        for (const std::string& known : m_vellamoxPaths) {
            if (known == usbPath) {
                return;
            }
        }
        if (m_vellamoxPaths.size() == kRememberedDevices) {
            m_vellamoxPaths.pop_front();
        }
        m_vellamoxPaths.push_back(usbPath);
    }

    std::function<void()> m_callback;
    UdevPtr m_context;
    UdevMonitorPtr m_monitor;
    std::unique_ptr<wxEventLoopSource> m_source;
    std::deque<std::string> m_vellamoxPaths;
};

DeviceMonitor::DeviceMonitor(std::function<void()> onVellamoxEvent)
    : m_impl(std::make_unique<Impl>(std::move(onVellamoxEvent)))
{
}

DeviceMonitor::~DeviceMonitor() = default;

bool DeviceMonitor::IsActive() const
{
    return m_impl->IsActive();
}

unsigned long DeviceEventCount()
{
    return g_deviceEventCount;
}

bool RestUntilDeviceEvent(std::chrono::milliseconds rest)
{
    const Clock::time_point end = Clock::now() + rest;
    const unsigned long seen = g_deviceEventCount;
    // Outside a running loop, one of the application's own kind (a GUI loop in
    // a window program, a console loop in a console one): this library serves
    // both and links wxBase alone, so it cannot name the loop type itself (as
    // wxEventLoopGuarantor does).
    std::unique_ptr<wxEventLoopBase> ownLoop;
    std::unique_ptr<wxEventLoopActivator> activator;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!loop) {
        wxAppTraits* traits = wxApp::GetTraitsIfExists();
        ownLoop.reset(traits ? traits->CreateEventLoop() : nullptr);
        if (ownLoop) {
            activator = std::make_unique<wxEventLoopActivator>(ownLoop.get());
            loop = ownLoop.get();
        }
    }
    while (g_deviceEventCount == seen) {
        const int left = RemainingMs(end);
        if (left == 0) {
            return false;
        }
        if (!loop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(left));
            continue;
        }
        // Returns after anything was handled (a repaint, a timer, a line from
        // the reader) or when the time is up; only a device event ends the rest.
        loop->DispatchTimeout(static_cast<unsigned long>(left));
    }
    return true;
}

bool WaitUntilUnmounted(dev_t devnum, std::chrono::milliseconds timeout)
{
    const Clock::time_point end = Clock::now() + timeout;
    // Opened before the first look: every change after it is signalled on it.
    const FileDescriptor table(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    for (;;) {
        if (!IsMounted(devnum)) {
            return true;
        }
        const int left = RemainingMs(end);
        if (left == 0) {
            return false;
        }
        if (table.Get() < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(left));
            continue;
        }
        // The table is always readable; a change shows as POLLPRI and POLLERR.
        pollfd watch{table.Get(), POLLPRI, 0};
        const int ready = poll(&watch, 1, left);
        if (ready < 0 && errno != EINTR) {
            std::this_thread::sleep_for(std::chrono::milliseconds(RemainingMs(end)));
        }
    }
}

bool WaitUntilBlockDeviceRemoved(dev_t devnum, std::chrono::milliseconds timeout)
{
    const Clock::time_point end = Clock::now() + timeout;
    const UdevPtr context(udev_new());
    if (!context) {
        std::this_thread::sleep_for(timeout);
        return false;
    }
    // Listening before the first look, so that a removal in between is not missed.
    const UdevMonitorPtr monitor = OpenMonitor(context.get(), {"block"});
    const std::string path = BlockSysPath(context.get(), devnum);
    if (path.empty()) {
        return true;
    }
    if (!monitor) {
        std::this_thread::sleep_for(timeout);
        return BlockSysPath(context.get(), devnum).empty();
    }
    for (;;) {
        const int left = RemainingMs(end);
        if (left == 0) {
            return BlockSysPath(context.get(), devnum).empty();
        }
        pollfd watch{udev_monitor_get_fd(monitor.get()), POLLIN, 0};
        if (poll(&watch, 1, std::min(left, kRemovalRecheckMs)) <= 0) {
            // The removal may have been announced after the first look but
            // before the monitor listened (the announcement precedes the
            // device's leaving sysfs); the device tells by itself.
            if (BlockSysPath(context.get(), devnum).empty()) {
                return true;
            }
            continue;
        }
        while (const UdevDevicePtr device{udev_monitor_receive_device(monitor.get())}) {
            const char* action = udev_device_get_action(device.get());
            const char* removed = udev_device_get_syspath(device.get());
            // The partition itself, or the disk it is on.
            if (action && removed && std::strcmp(action, "remove") == 0 && IsUnder(path, removed)) {
                return true;
            }
        }
    }
}

#ifdef VLK_TEST_SEAMS
namespace TestHooks {

void SetDeviceEventsUnavailable(bool unavailable)
{
    g_monitorsUnavailable = unavailable;
    g_monitorFailureLogged = false;
}

} // namespace TestHooks
#endif

} // namespace VLK
