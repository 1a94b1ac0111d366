// Which Vellamox a command of `vellamox` works on. A device is named by its USB
// port path, its tty or the serial number of its version block, and the name
// is turned into a port path once, before anything is done; from then on the
// command follows that port through the device's restarts. Finding a device by
// its serial number greets the devices in serial mode whose port is free, one
// after the other, and sends them nothing else.
#pragma once

#include "CliSupport.h"
#include "Serial.h"

#include <wx/string.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

class DeviceConnection;

namespace vellamoxcli {

using Clock = std::chrono::steady_clock;

/// What a device's version block says.
struct VersionBlock
{
    wxString serialNumber;
    wxString sdkVersion;
    wxString build;
    wxString bootBuild;
    wxString target;
};

/// How a --device ID is read: "1-2.3" (digits, a dash, digits and dots) is a
/// USB port path, a path or a name starting with "tty" a tty, anything else
/// the serial number of the version block.
enum class DeviceIdKind
{
    PortPath,
    Tty,
    SerialNumber,
};
DeviceIdKind KindOfDeviceId(const wxString& id);

/// A serial number given as the device sent it, or as it is shown (escaped)
/// when it holds what cannot be typed or shown.
bool SameSerialNumber(const wxString& id, const wxString& serialNumber);

/// How greeting a device ended: ExitOk, or the exit code, the JSON code and
/// the reason told to the user.
struct Greeting
{
    int exitCode = 0;
    const char* code = "";
    wxString problem;
};

/// Greets the connection's chosen device (its port is opened, the device asked
/// for its version) and waits until its version block is known, until `end`,
/// or until it is plain that waiting will not help: another program is
/// working on it or holds its port, this user may not open it, an interrupt.
Greeting AwaitVersionBlock(DeviceConnection& connection, Clock::time_point end);

/// Greets the Vellamox `device` (in serial mode) and reads its version block,
/// waiting at most `timeoutMs`. A device whose port another program holds, or
/// this user may not open, is not opened. False, with the reason for the user
/// in `problem`, when the block was not read.
bool ReadVersionBlock(const VLK::VellamoxDevice& device, int timeoutMs, VersionBlock* block,
                      wxString* problem);

/// One line of `vellamox list`: a device on the bus and, where it was asked
/// for it, its version block or why that is not known.
struct ListedDevice
{
    VLK::VellamoxDevice device;
    bool hasVersion = false;
    VersionBlock version;
    /// Why the version block is not known; empty when it is, or when the
    /// device was not asked.
    wxString problem;
};

/// The devices as a table with a heading, one device a line; the serial
/// number and version columns only `withVersions`.
std::string DeviceTable(const std::vector<ListedDevice>& devices, bool withVersions);
/// One device as a JSON object (see `vellamox --help`).
Json::Value DeviceJson(const ListedDevice& device, bool withVersions);

/// Finds devices on the bus by the names --device takes. Each device in serial
/// mode is greeted at most once while it stays plugged in.
class DeviceFinder
{
public:
    /// `probeMs`: the longest wait for one device's version block.
    explicit DeviceFinder(int probeMs) : m_probeMs(probeMs) {}

    /// Looks at the bus again.
    void Look();
    const std::vector<VLK::VellamoxDevice>& Devices() const { return m_devices; }

    /// The port path of the device of the last look that `id` names, or empty.
    /// A serial number is asked for, until `end`, of the devices in serial mode
    /// not asked yet, as long as none has answered with it.
    wxString Find(const wxString& id, Clock::time_point end);

    /// The devices of the last look that could not tell their serial number,
    /// and why ("1-2 (data disk)", "1-3 (its port is in use by another
    /// program)"); empty when every one could.
    wxString Unasked() const;

private:
    struct Answer
    {
        unsigned busNumber = 0;
        unsigned deviceNumber = 0;
        bool answered = false;
        wxString serialNumber;
        wxString problem;
    };
    /// The answer of the device as it is plugged in now, asking it if needed
    /// and time is left.
    const Answer* Ask(const VLK::VellamoxDevice& device, Clock::time_point end);

    int m_probeMs;
    std::vector<VLK::VellamoxDevice> m_devices;
    std::map<wxString, Answer> m_answers; // by port path
};

/// Which device a single-device command takes.
struct DeviceRequest
{
    /// The --device ID; empty: the only device, or the first one.
    wxString id;
    /// Refuse when there is more than one device and no ID names one.
    bool onlyOne = false;
    int probeMs = 2000;
    /// Until when devices are waited for.
    Clock::time_point end;
};

/// The device chosen by `request`, as its port path in `port`, and the other
/// devices on the bus in `others`. Returns 0 (ExitOk), or after the failure
/// was told (and, with several devices, listed on standard output or in the
/// JSON object) its exit code.
int ChooseDevice(const DeviceRequest& request, bool json, Ending& ending, wxString* port,
                 std::vector<wxString>* others);

/// The devices named by `ids`, as port paths in the order given (a device
/// named twice once). Returns 0, or the failure's exit code after it was told.
int ChooseDevices(const std::vector<wxString>& ids, int probeMs, Clock::time_point end, Ending& ending,
                  std::vector<wxString>* ports);

} // namespace vellamoxcli
