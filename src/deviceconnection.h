// The application's link to the device: looks for it on the USB bus at every
// device event and once a second, opens the serial port when the device
// appears, runs the reader thread, greets the device, interprets its lines and
// offers the operations the window needs.
#pragma once

#include "DeviceInterface.h"
#include "LineInterpreter.h"

#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <chrono>

class SerialReadThread;

enum DeviceReadMode
{
    DeviceReadModeAutomatic = 0, ///< the connection consumes incoming lines
    DeviceReadModeManual = 1,    ///< the owner takes lines with ReadSerialLine
};

namespace VLK {
class DeviceMonitor;
}

class DeviceConnection : public wxEvtHandler
{
public:
    static constexpr int kPollTimerID = 1;
    static constexpr int kReaderEventID = 2;
    static constexpr int kPollIntervalMs = 1000;
    /// Longest wait for a newly started or resumed reader to say that it reads
    /// the port, before the greeting is sent all the same.
    static constexpr int kReaderStartTimeoutMs = 1000;
    /// Longest wait for the reader to pause before the port is closed.
    static constexpr int kReaderPauseTimeoutMs = 5000;

    explicit DeviceConnection(DeviceInterface* handler);
    ~DeviceConnection() override;

    /// The poll: discovery, then connect and disconnect handling.
    void RefreshDeviceConnections();

    bool ConnectionIsOpen() const;
    /// Refreshes; true once the device's version block is complete (all its
    /// fields known), so that its version can be relied upon.
    bool HasDevice();
    /// Refreshes; true when the mounted device disk is the data disk.
    bool HasDataDisk();
    /// Refreshes; true when the mounted device disk is the recovery disk.
    bool HasBootDisk();
    wxString GetDeviceDiskLabel();
    wxString DeviceDisk();
    /// Unmounts and ejects the device disk; blocks until done or given up,
    /// and no longer than `within` (each call blocks 1 s at most).
    void EjectDeviceDisk(std::chrono::milliseconds within = std::chrono::milliseconds::max());
    /// Copies the version values into the non-null arguments while the port is
    /// open; leaves them unchanged otherwise.
    void GetDeviceInfo(wxString* bootBuild, wxString* build, wxString* sdkVersion) const;

    void SetUseDeviceAsController(bool use, bool force);
    void RebootToDataDisk();
    void RebootToRecoveryDisk();
    void RequestScreenshot();
    void RequestStats();
    void RequestMemoryBlocks();
    /// Sends the install command for files in the data disk's root.
    void UpdateFirmware(const wxString& osName, const wxString& keyName);
    /// True once if a line reporting "flash complete" has been taken since the
    /// install command was sent, in either read mode; the report is used up.
    bool TakeFlashComplete();
    void SerialSetTime();
    void CloseConnection();

    void SetReadMode(DeviceReadMode mode);
    DeviceReadMode GetReadMode() const { return m_readMode; }
    /// Manual mode: the next complete line, or empty when none is waiting.
    wxString ReadSerialLine();
    /// Interprets waiting lines; returns the last line taken, or empty.
    wxString HandleSerialInput();

    void StartReaderThread();
    void PauseReaderThread();
    void StopReaderThread();
    void UpdateHandlerState(DeviceInterfaceState* handler, bool connected);

    /// The device's firmware version as reported in its version block.
    wxString GetSDKVersion() const { return m_interpreter.GetSDKVersion(); }
    wxString GetSerialNumber() const { return m_interpreter.GetSerialNumber(); }
    wxString GetTarget() const { return m_interpreter.GetTarget(); }
    wxString GetPortPath() const { return m_portPath; }
    /// The reader thread (null before the first connection); for diagnostics.
    const SerialReadThread* GetReaderThread() const { return m_readerThread; }

    /// Test seam: how long a pause of the reader may take before it is given
    /// up and the reader stopped instead. The application never calls it.
    static void SetReaderPauseTimeoutForTesting(int ms);

private:
    void OnSerialTimer(wxTimerEvent& event);
    void OnReadThread(wxThreadEvent& event);
    void SendCommand(const char* command);

    wxString m_portPath;
    wxString m_diskPath;
    wxTimer m_pollTimer;
    SerialReadThread* m_readerThread = nullptr;
    DeviceInterface* m_handler;
    LineInterpreter m_interpreter;
    DeviceReadMode m_readMode = DeviceReadModeAutomatic;

    static int s_readerPauseTimeoutMs;

    // Device events start a look at once; the poll timer stays for when there
    // are none. Declared last: gone before anything its callback uses.
    std::unique_ptr<VLK::DeviceMonitor> m_deviceMonitor;

    wxDECLARE_EVENT_TABLE();
};
