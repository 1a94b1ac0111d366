// The application's link to the device: looks for it on the USB bus at every
// device event and once a second, opens the serial port when the device
// appears, runs the reader thread, greets the device, interprets its lines and
// offers the operations the window needs.
#pragma once

#include "DeviceInterface.h"
#include "LineInterpreter.h"

#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

class SerialReadThread;

enum DeviceReadMode
{
    DeviceReadModeAutomatic = 0, ///< the connection consumes incoming lines
    DeviceReadModeManual = 1,    ///< the owner takes lines with ReadSerialLine
};

/// Which Vellamox a connection works on. Whatever the rule, the device it has
/// chosen is followed by its USB port path through its restarts and mode
/// switches, and no other device is opened, greeted, mounted or ejected.
enum class DeviceChoice
{
    /// The first Vellamox found (in serial mode, if any is); once it has left
    /// the bus, or while it is a disk and another one is in serial mode, the
    /// next one found, unless an update holds it. The window's rule.
    FirstFoundMovingOn,
    /// The first Vellamox found (in serial mode, if any is), and only that one
    /// from then on.
    FirstFoundStaying,
    /// Only the one on the port given to UseDeviceAt.
    Fixed,
};

namespace VLK {
class DeviceMonitor;
struct VellamoxDevice;
} // namespace VLK

/// The device a rule that takes "the first" takes: the first one in serial
/// mode (one that can be talked to), else the first; null when there is none.
const VLK::VellamoxDevice* FirstDeviceToUse(const std::vector<VLK::VellamoxDevice>& devices);

/// A device as the owner chose it: the USB port it is on, and what tells it
/// from another device plugged into the same port.
struct DeviceIdentity
{
    wxString port;
    /// Its USB device's serial number; empty when it reports none.
    wxString usbSerial;
    /// The serial number of its version block; empty when not read.
    wxString serialNumber;

    bool IsKnown() const { return !port.empty(); }
    /// Both name one device: the same port, and no serial number known of
    /// both that differs.
    bool Matches(const DeviceIdentity& other) const;
    /// "USB port 1-2, serial VLX0001234", for messages and the log.
    wxString Describe() const;
};

class DeviceConnection : public wxEvtHandler
{
public:
    static constexpr int kPollTimerID = 1;
    static constexpr int kReaderEventID = 2;
    static constexpr int kGreetingTimerID = 3;
    static constexpr int kPollIntervalMs = 1000;
    /// Longest wait for a newly started or resumed reader to say that it reads
    /// the port, before the greeting is sent all the same.
    static constexpr int kReaderStartTimeoutMs = 1000;
    /// Longest wait for the reader to pause before the port is closed.
    static constexpr int kReaderPauseTimeoutMs = 5000;
    /// A greeting without a version block in this time is repeated ...
    static constexpr int kGreetingRepeatMs = 1000;
    /// ... this many times at most.
    static constexpr int kGreetingRepeats = 2;

    explicit DeviceConnection(DeviceInterface* handler);
    ~DeviceConnection() override;

    /// The poll: discovery, then connect and disconnect handling.
    void RefreshDeviceConnections();

    /// Works on the Vellamox on `portPath` (as ListVellamoxDevices names it)
    /// only, from the next poll on.
    void UseDeviceAt(const wxString& portPath);
    /// Chooses by one of the first-found rules (the initial one moves on).
    void SetDeviceChoice(DeviceChoice choice);
    DeviceChoice GetDeviceChoice() const { return m_choice; }
    /// USB port path of the chosen device; empty while none is chosen.
    wxString GetDevicePort() const { return m_devicePort; }

    /// The chosen device as last seen: its port and serial numbers.
    DeviceIdentity ChosenDevice() const;
    /// As of the last poll: a Vellamox is connected on another port too.
    bool OtherDevicesConnected() const { return !m_otherPorts.empty(); }

    /// While one lives (an update), the chosen device is kept even when it is
    /// off the bus, whatever the rule. Given the device's identity, it is also
    /// the only device the connection talks to: another one that shows on its
    /// port (a different USB serial number, or version block serial number)
    /// is neither opened, greeted, mounted nor ejected, and
    /// DifferentDeviceOnPort() tells it.
    class Hold
    {
    public:
        explicit Hold(DeviceConnection& connection);
        Hold(DeviceConnection& connection, const DeviceIdentity& device);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        DeviceConnection& m_connection;
        bool m_pins = false;
    };

    /// Since the held device's identity was given, another device has shown
    /// on its port; stays true until that hold ends.
    bool DifferentDeviceOnPort() const { return m_differentDevice; }

    bool ConnectionIsOpen() const;
    /// As of the last poll: another program is updating the chosen device,
    /// which is therefore left alone.
    bool DeviceUpdatedElsewhere() const { return m_updatedElsewhere; }
    /// The chosen device is in serial mode, but another program holds its port.
    bool PortInUseElsewhere() const;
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
    void OnGreetingTimer(wxTimerEvent& event);
    /// Asks once more for the version block when the greeting has gone
    /// unanswered for a while: a device may not read yet when its port appears.
    void RepeatGreetingIfDue();
    void OnReadThread(wxThreadEvent& event);
    void SendCommand(const char* command);
    /// Applies the choice rule to the devices on the bus and tells the
    /// platform layer which port to look at.
    void ChooseDevice(const std::vector<VLK::VellamoxDevice>& devices);
    /// Notes the other devices on the bus; logs which device is used when
    /// that or the others change, and every disk that shows up elsewhere.
    void NoteOtherDevices(const std::vector<VLK::VellamoxDevice>& devices);
    /// While a hold names its device: notes when another one is on its port.
    void NoteDifferentDevice(const std::vector<VLK::VellamoxDevice>& devices);
    /// Tells the platform layer this connection's chosen port (one for the
    /// whole process), and owns that choice until another connection tells it.
    void ChoosePlatformPort();
    /// The record of which device is used, once its name is known.
    void LogDeviceChoiceIfDue();

    DeviceChoice m_choice = DeviceChoice::FirstFoundMovingOn;
    int m_holds = 0;
    wxString m_devicePort;
    // What the log last said about the device in use and the others.
    wxString m_reportedPort;
    wxString m_reportedOthers;
    // The ports of the other devices on the bus, as of the last poll.
    wxString m_otherPorts;
    bool m_choiceReportDue = false;
    wxString m_usbSerial;
    // The device a hold is for (empty port: none), and whether another one
    // has shown on its port since.
    DeviceIdentity m_pinned;
    bool m_differentDevice = false;
    wxArrayString m_disksElsewhere;
    bool m_updatedElsewhere = false;

    /// USB bus and device number of the device behind the port path.
    using UsbInstance = std::pair<unsigned, unsigned>;

    wxString m_portPath;
    UsbInstance m_portInstance;
    wxString m_diskPath;
    wxString m_diskLabel;
    wxTimer m_pollTimer;
    wxTimer m_greetingTimer;
    std::chrono::steady_clock::time_point m_greetedAt;
    int m_greetingRepeats = 0;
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
