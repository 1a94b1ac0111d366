// The application's link to the device: looks for it on the USB bus at every
// device event and once a second, opens the serial port when the device
// appears, runs the reader thread, greets the device, interprets its lines and
// offers the operations the window needs.
#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <memory>

class SerialReadThread;

class DeviceInterfaceState
{
public:
    virtual void DeviceStateChanged(bool connected) = 0;
};

/// Callbacks from the connection to its owner, always on the main thread.
class DeviceInterface : public DeviceInterfaceState
{
public:
    virtual void DeviceCrankDocked(bool /*docked*/) {}
    virtual void DeviceCrankChanged(double /*value*/) {}
    virtual void DeviceAccelerometerChanged(double /*x*/, double /*y*/, double /*z*/) {}
    virtual void DeviceButtonChanged(char /*button*/, bool /*state*/) {}
};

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
    /// Time given to a newly started or resumed reader before the greeting.
    static constexpr int kReaderStartDelayMs = 100;

    explicit DeviceConnection(DeviceInterface* handler);
    ~DeviceConnection() override;

    /// The poll: discovery, then connect and disconnect handling.
    void RefreshDeviceConnections();

    bool ConnectionIsOpen() const;
    /// Refreshes; true once the device's version block gave its serial number.
    bool HasDevice();
    /// Refreshes; true when the mounted device disk is the data disk.
    bool HasDataDisk();
    /// Refreshes; true when the mounted device disk is the recovery disk.
    bool HasBootDisk();
    wxString GetDeviceDiskLabel();
    wxString DeviceDisk();
    /// Unmounts and ejects the device disk; blocks until done or given up.
    void EjectDeviceDisk();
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
    wxString GetSDKVersion() const { return m_sdkVersion; }
    wxString GetSerialNumber() const { return m_serialNumber; }
    wxString GetTarget() const { return m_target; }
    wxString GetPortPath() const { return m_portPath; }
    /// The reader thread (null before the first connection); for diagnostics.
    const SerialReadThread* GetReaderThread() const { return m_readerThread; }

    /// Test seam: shortens the reader start delay so that long plug/unplug runs
    /// stay quick. The application never calls it.
    static void SetReaderStartDelayForTesting(int ms);

private:
    enum InputState
    {
        InputStateNormal = 0,
        InputStateScreen = 1,
        InputStateStats = 2,
        InputStateMemStats = 3,
        InputStateVersion = 4,
    };

    void OnSerialTimer(wxTimerEvent& event);
    void OnReadThread(wxThreadEvent& event);
    bool ReadVersion(const wxString& line);
    void OnSerialControl(const wxString& control);
    void SendCommand(const char* command);

    wxString m_portPath;
    wxString m_diskPath;
    wxTimer m_pollTimer;
    SerialReadThread* m_readerThread = nullptr;
    DeviceInterface* m_handler;
    bool m_useAsController = false;
    std::unique_ptr<wxString> m_traceText;
    int m_inputState = InputStateNormal;
    DeviceReadMode m_readMode = DeviceReadModeAutomatic;

    wxString m_target;
    wxString m_sdkVersion;
    wxString m_bootBuild;
    wxString m_build;
    wxString m_serialNumber;

    static int s_readerStartDelayMs;

    // Device events start a look at once; the poll timer stays for when there
    // are none. Declared last: gone before anything its callback uses.
    std::unique_ptr<VLK::DeviceMonitor> m_deviceMonitor;

    wxDECLARE_EVENT_TABLE();
};
