#include "deviceconnection.h"

#include "DeviceEvents.h"
#include "Serial.h"
#include "SerialAccessNotice.h"
#include "readthread.h"

#include <wx/datetime.h>
#include <wx/log.h>

namespace {

// At most this many lines (plus one) are handled per notification, so a
// flooding device cannot starve the rest of the main loop.
constexpr int kLinesPerSlice = 100;

} // namespace

int DeviceConnection::s_readerPauseTimeoutMs = DeviceConnection::kReaderPauseTimeoutMs;

// clang-format off
wxBEGIN_EVENT_TABLE(DeviceConnection, wxEvtHandler)
    EVT_TIMER(DeviceConnection::kPollTimerID, DeviceConnection::OnSerialTimer)
    EVT_THREAD(DeviceConnection::kReaderEventID, DeviceConnection::OnReadThread)
wxEND_EVENT_TABLE();
// clang-format on

DeviceConnection::DeviceConnection(DeviceInterface* handler)
    : m_pollTimer(this, kPollTimerID), m_handler(handler), m_interpreter(handler)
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

void DeviceConnection::SetReaderPauseTimeoutForTesting(int ms)
{
    s_readerPauseTimeoutMs = ms;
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
        m_interpreter.ClearDeviceInfo();
        // A new plug-in: why its port will not open is worth one line again.
        VLK::VellamoxSerialForgetOpenFailures();
    }

    if (!m_portPath.empty() && !VLK::IsVellamoxSerialOpen()) {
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
            SerialSetTime();
            if (m_interpreter.UseAsController() && VLK::IsVellamoxSerialOpen()) {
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
    // The block's lines come in no fixed order: a device known by its serial
    // number alone may not have told its version yet.
    return !m_portPath.empty() && m_interpreter.VersionBlockComplete();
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
    while (m_readerThread && m_readerThread->ReadLine(line)) {
        result = line;
        switch (m_interpreter.Interpret(line)) {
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
