#include "deviceconnection.h"

#include "DeviceEvents.h"
#include "Serial.h"
#include "SerialAccessNotice.h"
#include "readthread.h"

#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <cwchar>

namespace {

// At most this many console lines (plus one) are handled per notification, so
// a flooding device cannot starve the rest of the main loop.
constexpr int kLinesPerSlice = 100;
// A trace capture is abandoned once its text grows past this.
constexpr size_t kMaxTraceText = 512;

} // namespace

int DeviceConnection::s_readerStartDelayMs = DeviceConnection::kReaderStartDelayMs;

// clang-format off
wxBEGIN_EVENT_TABLE(DeviceConnection, wxEvtHandler)
    EVT_TIMER(DeviceConnection::kPollTimerID, DeviceConnection::OnSerialTimer)
    EVT_THREAD(DeviceConnection::kReaderEventID, DeviceConnection::OnReadThread)
wxEND_EVENT_TABLE();
// clang-format on

DeviceConnection::DeviceConnection(DeviceInterface* handler)
    : m_pollTimer(this, kPollTimerID), m_handler(handler)
{
    m_pollTimer.Start(kPollIntervalMs, wxTIMER_CONTINUOUS);
    m_deviceMonitor = std::make_unique<VLK::DeviceMonitor>([this] { RefreshDeviceConnections(); });
}

DeviceConnection::~DeviceConnection()
{
    m_deviceMonitor.reset();
    m_pollTimer.Stop();
    CloseConnection();
    // A reader paused because the device went away is still alive here; Delete()
    // wakes a parked thread and joins it, so nothing is left behind.
    StopReaderThread();
}

void DeviceConnection::SetReaderStartDelayForTesting(int ms)
{
    s_readerStartDelayMs = ms;
}

void DeviceConnection::RefreshDeviceConnections()
{
    const wxString portPath = VLK::FindVellamoxSerialPort();
    if (portPath != m_portPath) {
        if (!m_portPath.empty()) {
            wxLogMessage("Device Disconnected: %s", m_portPath);
            UpdateHandlerState(m_handler, false);
            PauseReaderThread();
        }
        m_portPath = portPath;
        m_sdkVersion.clear();
        m_bootBuild.clear();
        m_build.clear();
        m_serialNumber.clear();
    }

    if (!m_portPath.empty() && !VLK::IsVellamoxSerialOpen()) {
        if (VLK::VellamoxSerialOpen(m_portPath)) {
            wxLogMessage("Device Connected: %s", m_portPath);
            UpdateHandlerState(m_handler, true);
            StartReaderThread();
            SendCommand("echo off");
            SendCommand("version");
            SerialSetTime();
            if (m_useAsController && VLK::IsVellamoxSerialOpen()) {
                SendCommand("controller start");
            }
        }
    }
    UpdateSerialAccessNotice(m_portPath, VLK::IsVellamoxSerialOpen());

    const wxString diskPath = VLK::FindVellamoxDiskPath();
    if (diskPath != m_diskPath) {
        m_diskPath = diskPath;
        if (!m_diskPath.empty()) {
            wxLogMessage("Found Device Disk [%s]: %s", VLK::GetVellamoxDiskLabel(), m_diskPath);
        }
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

bool DeviceConnection::ConnectionIsOpen() const
{
    return VLK::IsVellamoxSerialOpen();
}

bool DeviceConnection::HasDevice()
{
    RefreshDeviceConnections();
    return !m_portPath.empty() && !m_serialNumber.empty();
}

bool DeviceConnection::HasDataDisk()
{
    RefreshDeviceConnections();
    return VLK::GetVellamoxDiskLabel() == "VELLAMOX";
}

bool DeviceConnection::HasBootDisk()
{
    RefreshDeviceConnections();
    return VLK::GetVellamoxDiskLabel() == "ZEPHRA";
}

wxString DeviceConnection::GetDeviceDiskLabel()
{
    RefreshDeviceConnections();
    return VLK::GetVellamoxDiskLabel();
}

wxString DeviceConnection::DeviceDisk()
{
    RefreshDeviceConnections();
    return m_diskPath;
}

void DeviceConnection::EjectDeviceDisk()
{
    RefreshDeviceConnections();
    if (!m_diskPath.empty() && VLK::VellamoxEjectDisk(m_diskPath)) {
        RefreshDeviceConnections();
    }
}

void DeviceConnection::GetDeviceInfo(wxString* bootBuild, wxString* build, wxString* sdkVersion) const
{
    if (!VLK::IsVellamoxSerialOpen()) {
        return;
    }
    if (bootBuild) {
        *bootBuild = m_bootBuild;
    }
    if (build) {
        *build = m_build;
    }
    if (sdkVersion) {
        *sdkVersion = m_sdkVersion;
    }
}

void DeviceConnection::SetUseDeviceAsController(bool use, bool force)
{
    if (VLK::IsVellamoxSerialOpen()) {
        if (use == m_useAsController && !force) {
            return;
        }
        m_useAsController = use;
        SendCommand(use ? "controller start" : "controller stop");
    } else if (!use) {
        // Only switching off is remembered while closed: a device that is not
        // there cannot confirm that it entered controller mode.
        m_useAsController = false;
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
    VLK::VellamoxSerialWriteLine(utf8.data());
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
    if (m_useAsController) {
        SendCommand("controller stop");
        m_useAsController = false;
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
    while (m_readerThread && m_readerThread->ReadLine(line)) {
        result = line;

        if (m_inputState == InputStateVersion) {
            ReadVersion(line);
            continue;
        }
        if (m_inputState != InputStateNormal) {
            // Screen and statistics replies have no reader here.
            continue;
        }

        if (line.StartsWith(wxS("~screen"))) {
            m_inputState = InputStateScreen;
            wxLogMessage("Screenshot begin...");
            return result;
        }

        // Tags are wide literals: a narrow one would be converted through the
        // locale for every comparison, which dominates the cost of a flood.
        wxString rest;
        if (m_traceText) {
            if (line.empty()) {
                m_traceText.reset();
            } else {
                *m_traceText += line;
                *m_traceText += '\n';
                if (m_traceText->length() > kMaxTraceText) {
                    m_traceText.reset();
                }
            }
        } else if (line.StartsWith(wxS("~stoptrace: OK"))) {
            // Acknowledgement only.
        } else if (line.StartsWith(wxS("~ctl: "), &rest)) {
            if (m_useAsController) {
                OnSerialControl(rest);
            }
        } else if (line.StartsWith(wxS("~lt:nolua"))) {
            wxLogMessage("Trace no Lua");
        } else if (line.StartsWith(wxS("~lt:"))) {
            m_traceText = std::make_unique<wxString>();
        } else if (line.StartsWith(wxS("~tr: "), &rest)) {
            if (rest.StartsWith(wxS("0x"))) {
                rest.Trim(true);
            } else {
                wxLogMessage("Invalid trace: %s", rest);
            }
        } else if (line == wxS("~stats:")) {
            m_inputState = InputStateStats;
        } else if (line == wxS("~memstats:")) {
            m_inputState = InputStateMemStats;
        } else if (line == wxS("~version:")) {
            m_inputState = InputStateVersion;
        } else if (line.empty()) {
            // Blank lines carry nothing.
        } else {
            // Device console output, shown as it came (a "%" is text, not a format).
            wxLogMessage(wxS("%s"), line);
        }

        if (m_readMode == DeviceReadModeManual) {
            return result;
        }
        if (counted >= kLinesPerSlice) {
            wxLogMessage("Serial backlog, continuing...");
            return result;
        }
        ++counted;
    }
    return result;
}

bool DeviceConnection::ReadVersion(const wxString& line)
{
    wxLogMessage(wxS("%s"), line);

    wxString value;
    if (line.StartsWith(wxS("target="), &value)) {
        m_target = value;
    }
    if (line.StartsWith(wxS("boot_build="), &value)) {
        m_bootBuild = value;
    } else if (line.StartsWith(wxS("build="), &value)) {
        m_build = value;
    } else if (line.StartsWith(wxS("boot_commit="), &value)) {
        m_bootBuild = value;
    } else if (line.StartsWith(wxS("commit="), &value)) {
        m_build = value;
    } else if (line.StartsWith(wxS("SDK="), &value)) {
        m_sdkVersion = value;
    } else if (line.StartsWith(wxS("serial#="), &value)) {
        m_serialNumber = value;
    }

    // The block has no end marker: it is over once every field is known.
    if (!m_bootBuild.empty() && !m_build.empty() && !m_sdkVersion.empty() && !m_serialNumber.empty() &&
        !m_target.empty()) {
        m_inputState = InputStateNormal;
    }
    return true;
}

void DeviceConnection::OnSerialControl(const wxString& control)
{
    wxStringTokenizer tokens(control, " \t\r\n", wxTOKEN_STRTOK);
    const wxString kind = tokens.GetNextToken();
    const wxString first = tokens.GetNextToken();

    if (kind == "accel") {
        // Recognised, but the device's accelerometer format is not used here.
    } else if (kind == "crank") {
        const double value = wcstod(first.wc_str(), nullptr);
        if (m_handler) {
            m_handler->DeviceCrankChanged(value);
        }
    } else if (kind == "crankdock") {
        const long value = wcstol(first.wc_str(), nullptr, 10);
        if (m_handler) {
            m_handler->DeviceCrankDocked(value != 0);
        }
    } else if (kind == "btn") {
        if (first.length() != 1) {
            return;
        }
        const wxString second = tokens.GetNextToken();
        const long value = wcstol(second.wc_str(), nullptr, 10);
        // wxUniChar's char conversion gives the locale's single-byte form.
        const wxUniChar character = first[0];
        const char button = character;
        if (m_handler) {
            m_handler->DeviceButtonChanged(button, value != 0);
        }
    } else {
        wxLogMessage("CTL?: %s", control);
    }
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
    wxMilliSleep(static_cast<unsigned long>(s_readerStartDelayMs));
}

void DeviceConnection::PauseReaderThread()
{
    if (m_readerThread && m_readerThread->IsRunning() && !m_readerThread->IsPausedIdle()) {
        // The reader must be parked, not merely asked to pause, before the port
        // is closed: a read still under way would hit a closed (or reused) descriptor.
        if (!m_readerThread->PauseAndWaitIdle()) {
            wxLogMessage("Reader thread did not pause in time");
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
