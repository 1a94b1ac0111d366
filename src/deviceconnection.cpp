#include "deviceconnection.h"

#include "DeviceEvents.h"
#include "DeviceLock.h"
#include "Serial.h"
#include "SerialAccessNotice.h"
#include "readthread.h"

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/log.h>

#include <algorithm>

namespace {

// At most this many lines (plus one) are handled per notification, so a
// flooding device cannot starve the rest of the main loop.
constexpr int kLinesPerSlice = 100;

} // namespace

int DeviceConnection::s_readerPauseTimeoutMs = DeviceConnection::kReaderPauseTimeoutMs;

namespace {

// The platform layer looks at one chosen port for the whole process. Each
// connection tells it its own choice before it looks; the one that told it
// last owns it, and when that one goes the choice passes to the connection
// made last of those left (never to nobody while one is left).
std::vector<const DeviceConnection*>& LiveConnections()
{
    static std::vector<const DeviceConnection*> live;
    return live;
}
const DeviceConnection* g_portChooser = nullptr;

} // namespace

void DeviceConnection::ChoosePlatformPort()
{
    g_portChooser = this;
    VLK::SetVellamoxPortPath(m_devicePort);
}

// clang-format off
wxBEGIN_EVENT_TABLE(DeviceConnection, wxEvtHandler)
    EVT_TIMER(DeviceConnection::kPollTimerID, DeviceConnection::OnSerialTimer)
    EVT_TIMER(DeviceConnection::kGreetingTimerID, DeviceConnection::OnGreetingTimer)
    EVT_THREAD(DeviceConnection::kReaderEventID, DeviceConnection::OnReadThread)
wxEND_EVENT_TABLE();
// clang-format on

DeviceConnection::DeviceConnection(DeviceInterface* handler)
    : m_pollTimer(this, kPollTimerID), m_greetingTimer(this, kGreetingTimerID), m_handler(handler),
      m_interpreter(handler)
{
    LiveConnections().push_back(this);
    m_pollTimer.Start(kPollIntervalMs, wxTIMER_CONTINUOUS);
    m_deviceMonitor = std::make_unique<VLK::DeviceMonitor>([this] { RefreshDeviceConnections(); });
}

DeviceConnection::~DeviceConnection()
{
    m_deviceMonitor.reset();
    m_pollTimer.Stop();
    m_greetingTimer.Stop();
    CloseConnection();
    // A reader paused because the device went away is still alive here; Delete()
    // wakes a parked thread and joins it, so nothing is left behind.
    StopReaderThread();
    auto& live = LiveConnections();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    if (g_portChooser == this) {
        g_portChooser = nullptr;
        VLK::SetVellamoxPortPath(live.empty() ? wxString() : live.back()->m_devicePort);
        if (!live.empty()) {
            g_portChooser = live.back();
        }
    }
}

bool DeviceIdentity::Matches(const DeviceIdentity& other) const
{
    // A device that reports no USB serial number reports none in every mode.
    return port == other.port && usbSerial == other.usbSerial &&
           (serialNumber.empty() || other.serialNumber.empty() || serialNumber == other.serialNumber);
}

wxString DeviceIdentity::Describe() const
{
    // The device's own text: shown, never acted on by a terminal or a log.
    const wxString serial = EscapeDeviceText(!serialNumber.empty() ? serialNumber : usbSerial);
    return serial.empty() ? wxString::Format("USB port %s", port)
                          : wxString::Format("USB port %s, serial %s", port, serial);
}

DeviceConnection::Hold::Hold(DeviceConnection& connection) : m_connection(connection)
{
    ++m_connection.m_holds;
}

DeviceConnection::Hold::Hold(DeviceConnection& connection, const DeviceIdentity& device)
    : m_connection(connection), m_pins(!connection.m_pinned.IsKnown())
{
    ++m_connection.m_holds;
    if (m_pins) {
        m_connection.m_pinned = device;
        m_connection.m_differentDevice = false;
    }
}

DeviceConnection::Hold::~Hold()
{
    --m_connection.m_holds;
    if (m_pins) {
        m_connection.m_pinned = DeviceIdentity();
        m_connection.m_differentDevice = false;
    }
}

DeviceIdentity DeviceConnection::ChosenDevice() const
{
    DeviceIdentity device;
    device.port = m_devicePort;
    device.usbSerial = m_usbSerial;
    device.serialNumber = m_interpreter.GetSerialNumber();
    return device;
}

void DeviceConnection::UseDeviceAt(const wxString& portPath)
{
    m_choice = DeviceChoice::Fixed;
    m_devicePort = portPath;
    ChoosePlatformPort();
}

void DeviceConnection::SetDeviceChoice(DeviceChoice choice)
{
    if (choice == DeviceChoice::Fixed) {
        return; // only UseDeviceAt knows the port
    }
    m_choice = choice;
}

const VLK::VellamoxDevice* FirstDeviceToUse(const std::vector<VLK::VellamoxDevice>& devices)
{
    const auto serial = std::find_if(devices.begin(), devices.end(), [](const VLK::VellamoxDevice& device) {
        return device.mode == VLK::VellamoxMode::Serial;
    });
    if (serial != devices.end()) {
        return &*serial;
    }
    return devices.empty() ? nullptr : &devices.front();
}

void DeviceConnection::ChooseDevice(const std::vector<VLK::VellamoxDevice>& devices)
{
    const auto chosen =
        std::find_if(devices.begin(), devices.end(),
                     [this](const VLK::VellamoxDevice& device) { return device.portPath == m_devicePort; });
    const VLK::VellamoxDevice* first = FirstDeviceToUse(devices);
    const bool anotherInSerialMode = first && first->mode == VLK::VellamoxMode::Serial;
    if (m_choice == DeviceChoice::FirstFoundMovingOn && m_holds == 0 &&
        (chosen == devices.end() || (chosen->mode != VLK::VellamoxMode::Serial && anotherInSerialMode))) {
        // Unplugged (or between two modes), or a disk while another device
        // could be talked to: whichever Vellamox comes next is taken, this one
        // too if it comes back first.
        m_devicePort.clear();
    }
    if (m_devicePort.empty() && m_choice != DeviceChoice::Fixed && first) {
        m_devicePort = first->portPath;
    }
    ChoosePlatformPort();
}

void DeviceConnection::NoteOtherDevices(const std::vector<VLK::VellamoxDevice>& devices)
{
    wxString others;
    wxArrayString disksElsewhere;
    m_usbSerial.clear();
    for (const VLK::VellamoxDevice& device : devices) {
        if (device.portPath == m_devicePort) {
            m_usbSerial = device.usbSerial;
            continue;
        }
        others += (others.empty() ? "" : ", ") + device.portPath;
        if (device.mode != VLK::VellamoxMode::Serial && !m_devicePort.empty()) {
            disksElsewhere.Add(device.portPath);
            if (m_disksElsewhere.Index(device.portPath) == wxNOT_FOUND) {
                wxLogMessage("Ignoring the Vellamox disk on USB port %s: it is not the device in use.",
                             device.portPath);
            }
        }
    }
    m_disksElsewhere = disksElsewhere;
    m_otherPorts = others;
    if (m_devicePort.empty()) {
        return;
    }
    // Worth a line when there is more than one device, or the device in use
    // has changed from one to another.
    const bool changed = m_devicePort != m_reportedPort || others != m_reportedOthers;
    if (changed && (!others.empty() || !m_reportedPort.empty())) {
        m_choiceReportDue = true;
    }
    if (changed) {
        m_reportedPort = m_devicePort;
        m_reportedOthers = others;
    }
    LogDeviceChoiceIfDue();
}

void DeviceConnection::LogDeviceChoiceIfDue()
{
    if (!m_choiceReportDue) {
        return;
    }
    // The version block's serial number is the one the user knows: it is
    // waited for while the device can tell it; otherwise the USB one will do.
    wxString serial = m_interpreter.GetSerialNumber();
    if (serial.empty() && VLK::IsVellamoxSerialOpen()) {
        return;
    }
    if (serial.empty()) {
        serial = m_usbSerial.empty() ? wxString("unknown") : m_usbSerial;
    }
    m_choiceReportDue = false;
    if (m_reportedOthers.empty()) {
        wxLogMessage("Using the Vellamox on USB port %s (serial %s).", m_reportedPort,
                     EscapeDeviceText(serial));
    } else {
        wxLogMessage("Using the Vellamox on USB port %s (serial %s); another is connected on %s.",
                     m_reportedPort, EscapeDeviceText(serial), m_reportedOthers);
    }
}

void DeviceConnection::SetReaderPauseTimeoutForTesting(int ms)
{
    s_readerPauseTimeoutMs = ms;
}

void DeviceConnection::RefreshDeviceConnections()
{
    const std::vector<VLK::VellamoxDevice> devices = VLK::ListVellamoxDevices(false);
    ChooseDevice(devices);

    // A device that another program is updating belongs to that program until
    // the update has ended: it is not opened, greeted or looked at as a disk
    // (between its restarts it has no serial port whose lock would tell).
    const bool updatedElsewhere =
        !m_devicePort.empty() && !VLK::IsVellamoxSerialOpen() && DeviceLock::HeldElsewhere(m_devicePort);
    if (updatedElsewhere && !m_updatedElsewhere) {
        wxLogMessage("The Vellamox on USB port %s is being updated by another program.", m_devicePort);
    }
    m_updatedElsewhere = updatedElsewhere;
    NoteDifferentDevice(devices);

    // Without a chosen device there is nothing to look at: the platform layer
    // would take the first device of any kind. Another device on the held
    // device's port is nobody's: as if it were not there.
    VLK::VellamoxDevice serialDevice;
    const bool serialFound =
        !m_devicePort.empty() && !m_differentDevice && VLK::FindVellamoxSerialDevice(serialDevice);
    const wxString portPath = serialFound ? serialDevice.ttyPath : wxString();
    // A device that restarted between two looks may be back under the same
    // tty path (the kernel gives the lowest free name); its USB device number
    // is new at every enumeration.
    const UsbInstance instance =
        serialFound ? UsbInstance{serialDevice.busNumber, serialDevice.deviceNumber} : UsbInstance{};
    if (portPath != m_portPath || instance != m_portInstance) {
        if (!m_portPath.empty()) {
            wxLogMessage("Device Disconnected: %s", m_portPath);
            UpdateHandlerState(m_handler, false);
            PauseReaderThread();
        }
        m_portPath = portPath;
        m_portInstance = instance;
        m_interpreter.ClearDeviceInfo();
        // A new plug-in: why its port will not open is worth one line again.
        VLK::VellamoxSerialForgetOpenFailures();
    }

    if (!m_portPath.empty() && !VLK::IsVellamoxSerialOpen() && !m_updatedElsewhere) {
        if (VLK::VellamoxSerialOpen(m_portPath)) {
            wxLogMessage("Device Connected: %s", m_portPath);
            // A reply the last device was sending (a screen, statistics) ended
            // with it; this device starts afresh. Its lines still waiting are
            // handled first, so that none of them can start a reply anew. The
            // read mode stays: the update reads across the device's restarts.
            while (m_readMode == DeviceReadModeAutomatic && m_readerThread &&
                   m_readerThread->QueuedLines() > 0) {
                HandleSerialInput();
            }
            m_interpreter.ResetInputState();
            UpdateHandlerState(m_handler, true);
            StartReaderThread();
            SendCommand("echo off");
            SendCommand("version");
            m_greetedAt = std::chrono::steady_clock::now();
            m_greetingRepeats = 0;
            m_greetingTimer.StartOnce(kGreetingRepeatMs);
            SerialSetTime();
            if (m_interpreter.UseAsController() && VLK::IsVellamoxSerialOpen()) {
                SendCommand("controller start");
            }
        }
    }
    RepeatGreetingIfDue();
    UpdateSerialAccessNotice(m_portPath, VLK::IsVellamoxSerialOpen());

    const wxString diskPath = m_devicePort.empty() || m_updatedElsewhere || m_differentDevice
                                  ? wxString()
                                  : VLK::FindVellamoxDiskPath();
    m_diskLabel = diskPath.empty() ? wxString() : VLK::GetVellamoxDiskLabel();
    if (diskPath != m_diskPath) {
        m_diskPath = diskPath;
        if (!m_diskPath.empty()) {
            wxLogMessage("Found Device Disk [%s]: %s", m_diskLabel, m_diskPath);
        }
    }
    NoteOtherDevices(devices);
}

void DeviceConnection::NoteDifferentDevice(const std::vector<VLK::VellamoxDevice>& devices)
{
    if (!m_pinned.IsKnown() || m_differentDevice) {
        return;
    }
    DeviceIdentity seen;
    seen.port = m_pinned.port;
    const auto onPort =
        std::find_if(devices.begin(), devices.end(),
                     [this](const VLK::VellamoxDevice& device) { return device.portPath == m_pinned.port; });
    if (onPort == devices.end()) {
        return; // restarting, or unplugged: nothing to tell yet
    }
    seen.usbSerial = onPort->usbSerial;
    // The version block's serial number is known once the device on the port
    // has been greeted (only one whose USB serial number matched).
    seen.serialNumber = m_interpreter.GetSerialNumber();
    if (!seen.Matches(m_pinned)) {
        m_differentDevice = true;
        wxLogMessage("A different Vellamox is on USB port %s now (%s, not %s): it is left alone.",
                     m_pinned.port, seen.Describe(), m_pinned.Describe());
    }
}

void DeviceConnection::OnSerialTimer(wxTimerEvent&)
{
    RefreshDeviceConnections();
}

void DeviceConnection::OnReadThread(wxThreadEvent&)
{
    // In manual mode the notification is dropped unarmed; ReadSerialLine or the
    // switch back to automatic re-arms it.
    if (m_readerThread && m_readMode == DeviceReadModeAutomatic) {
        HandleSerialInput();
        if (m_readerThread) {
            m_readerThread->RequestEvent();
        }
    }
}

void DeviceConnection::OnGreetingTimer(wxTimerEvent&)
{
    RepeatGreetingIfDue();
}

void DeviceConnection::RepeatGreetingIfDue()
{
    if (m_portPath.empty() || !VLK::IsVellamoxSerialOpen() || m_interpreter.VersionBlockComplete() ||
        m_greetingRepeats >= kGreetingRepeats) {
        return;
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_greetedAt);
    if (waited.count() < kGreetingRepeatMs) {
        // Early (a poll or device event came first): the timer is still due.
        return;
    }
    ++m_greetingRepeats;
    wxLogMessage("No version from %s %lld ms after the greeting; asking again (%d of %d)", m_portPath,
                 static_cast<long long>(waited.count()), m_greetingRepeats, kGreetingRepeats);
    SendCommand("version");
    m_greetedAt = std::chrono::steady_clock::now();
    m_greetingTimer.StartOnce(kGreetingRepeatMs);
}

bool DeviceConnection::ConnectionIsOpen() const
{
    return VLK::IsVellamoxSerialOpen();
}

bool DeviceConnection::PortInUseElsewhere() const
{
    return !m_portPath.empty() && !VLK::IsVellamoxSerialOpen() &&
           VLK::VellamoxSerialLockedElsewhere(m_portPath);
}

bool DeviceConnection::HasDevice()
{
    RefreshDeviceConnections();
    // The block's lines come in no fixed order: a device known by its serial
    // number alone may not have told its version yet.
    return !m_portPath.empty() && m_interpreter.VersionBlockComplete();
}

bool DeviceConnection::HasDataDisk()
{
    RefreshDeviceConnections();
    return m_diskLabel == "VELLAMOX";
}

bool DeviceConnection::HasBootDisk()
{
    RefreshDeviceConnections();
    return m_diskLabel == "ZEPHRA";
}

wxString DeviceConnection::GetDeviceDiskLabel()
{
    RefreshDeviceConnections();
    return m_diskLabel;
}

wxString DeviceConnection::DeviceDisk()
{
    RefreshDeviceConnections();
    return m_diskPath;
}

void DeviceConnection::EjectDeviceDisk(std::chrono::milliseconds within)
{
    RefreshDeviceConnections();
    if (!m_diskPath.empty() && VLK::VellamoxEjectDisk(m_diskPath, within)) {
        RefreshDeviceConnections();
    }
}

void DeviceConnection::GetDeviceInfo(wxString* bootBuild, wxString* build, wxString* sdkVersion) const
{
    if (!VLK::IsVellamoxSerialOpen()) {
        return;
    }
    if (bootBuild) {
        *bootBuild = m_interpreter.GetBootBuild();
    }
    if (build) {
        *build = m_interpreter.GetBuild();
    }
    if (sdkVersion) {
        *sdkVersion = m_interpreter.GetSDKVersion();
    }
}

void DeviceConnection::SetUseDeviceAsController(bool use, bool force)
{
    if (VLK::IsVellamoxSerialOpen()) {
        if (use == m_interpreter.UseAsController() && !force) {
            return;
        }
        m_interpreter.SetUseAsController(use);
        SendCommand(use ? "controller start" : "controller stop");
    } else if (!use) {
        // Only switching off is remembered while closed: a device that is not
        // there cannot confirm that it entered controller mode.
        m_interpreter.SetUseAsController(false);
    }
}

void DeviceConnection::RebootToDataDisk()
{
    SendCommand("datadisk");
}

void DeviceConnection::RebootToRecoveryDisk()
{
    SendCommand("bootdisk");
}

void DeviceConnection::RequestScreenshot()
{
    SendCommand("screen");
}

void DeviceConnection::RequestStats()
{
    SendCommand("stats");
}

void DeviceConnection::RequestMemoryBlocks()
{
    SendCommand("memstats");
}

void DeviceConnection::UpdateFirmware(const wxString& osName, const wxString& keyName)
{
    const wxString command = keyName.empty() ? wxString::Format("fwup /%s", osName)
                                             : wxString::Format("fwup /%s /%s", osName, keyName);
    // File names on the device's disk are UTF-8 whatever the host's locale.
    const wxScopedCharBuffer utf8 = command.utf8_str();
    m_interpreter.ForgetFlashComplete();
    VLK::VellamoxSerialWriteLine(utf8.data());
}

bool DeviceConnection::TakeFlashComplete()
{
    return m_interpreter.TakeFlashComplete();
}

void DeviceConnection::SerialSetTime()
{
    // One instant for every field, so that seconds and milliseconds agree.
    const wxDateTime now = wxDateTime::UNow();
    const wxDateTime::TimeZone utc(wxDateTime::UTC);
    const wxString command = "settime " + now.Format("%Y-%m-%dT%H:%M:%S", utc) +
                             wxString::Format(".%03dZ %d", static_cast<int>(now.GetMillisecond(utc)),
                                              static_cast<int>(now.GetWeekDay(utc)));
    const wxCharBuffer local = command.mb_str();
    VLK::VellamoxSerialWriteLine(local.data() ? local.data() : "");
}

void DeviceConnection::CloseConnection()
{
    if (!VLK::IsVellamoxSerialOpen()) {
        return;
    }
    if (m_interpreter.UseAsController()) {
        SendCommand("controller stop");
        m_interpreter.SetUseAsController(false);
    }
    StopReaderThread();
    VLK::VellamoxSerialClose();
    UpdateHandlerState(m_handler, false);
}

void DeviceConnection::SetReadMode(DeviceReadMode mode)
{
    m_readMode = mode;
    if (mode == DeviceReadModeAutomatic) {
        HandleSerialInput();
        if (m_readerThread) {
            m_readerThread->RequestEvent();
        }
    }
}

wxString DeviceConnection::ReadSerialLine()
{
    if (m_readMode != DeviceReadModeManual) {
        wxLogMessage("Attempted to manually read serial connection in automatic mode.");
        return wxString();
    }
    const wxString line = HandleSerialInput();
    if (m_readerThread) {
        m_readerThread->RequestEvent();
    }
    return line;
}

wxString DeviceConnection::HandleSerialInput()
{
    wxString result;
    int counted = 0;
    wxString line;
    wxString exact;
    while (m_readerThread && m_readerThread->ReadLine(line, &exact)) {
        result = line;
        switch (m_interpreter.Interpret(line, exact)) {
        case LineInterpreter::LineKind::Payload:
            continue;
        case LineInterpreter::LineKind::ScreenBegins:
            return result;
        case LineInterpreter::LineKind::Normal:
            if (m_readMode == DeviceReadModeManual) {
                return result;
            }
            break;
        case LineInterpreter::LineKind::Version:
            // Not a line of its own for manual reading, but a line to handle
            // all the same: a block that never ends must not hold the main
            // thread either.
            break;
        }
        if (counted >= kLinesPerSlice) {
            wxLogMessage("Serial backlog, continuing...");
            return result;
        }
        ++counted;
    }
    // The version block may just have named the device.
    LogDeviceChoiceIfDue();
    return result;
}

void DeviceConnection::StartReaderThread()
{
    if (!m_readerThread) {
        m_readerThread = new SerialReadThread(this, kReaderEventID);
        if (m_readerThread->Create() != wxTHREAD_NO_ERROR) {
            wxLogMessage("readerThread->Create() failed");
            delete m_readerThread;
            m_readerThread = nullptr;
            return;
        }
        m_readerThread->Run();
    } else if (m_readerThread->IsPausedIdle()) {
        // Complete lines of the last connection are still delivered, but its
        // unfinished last line would be glued to the new device's first line
        // (usually the "~version:" reply) and garble it.
        m_readerThread->DiscardPartialLine();
        m_readerThread->ResumeFromIdle();
    }
    // The greeting follows at once, and its replies are this thread's to
    // read: it goes out when the thread says that it reads the port.
    if (!m_readerThread->WaitUntilReading(kReaderStartTimeoutMs)) {
        wxLogMessage("Reader thread did not start in time");
    }
}

void DeviceConnection::PauseReaderThread()
{
    if (m_readerThread && m_readerThread->IsRunning() && !m_readerThread->IsPausedIdle()) {
        // The reader must be parked, not merely asked to pause, before the port
        // is closed: a read still under way would hit a closed (or reused) descriptor.
        if (!m_readerThread->PauseAndWaitIdle(s_readerPauseTimeoutMs)) {
            // It may still be inside a read: the port must not be closed
            // under it. Stopped and deleted (Delete() waits for it to end), it
            // cannot touch the port any more; the next connection starts a
            // new reader.
            wxLogMessage("Reader thread did not pause in time");
            StopReaderThread();
        }
    }
    // Closed even without a running reader (its creation may have failed): a
    // port left open on a vanished device would block every later connection.
    VLK::VellamoxSerialClose();
}

void DeviceConnection::StopReaderThread()
{
    if (!m_readerThread) {
        return;
    }
    if (m_readerThread->Delete() != wxTHREAD_NO_ERROR) {
        wxLogMessage("Can't delete reader thread!\n");
    }
    delete m_readerThread;
    m_readerThread = nullptr;
}

void DeviceConnection::UpdateHandlerState(DeviceInterfaceState* handler, bool connected)
{
    if (handler) {
        handler->DeviceStateChanged(connected);
    }
}

void DeviceConnection::SendCommand(const char* command)
{
    VLK::VellamoxSerialWriteLine(command);
}
