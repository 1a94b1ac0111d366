/*
 * Turns what the user calls a device (a USB port path, a tty or a serial number) into the USB port
 * path it is on, and describes devices as a table or as JSON. ChooseDevice and ChooseDevices
 * repeat the same round until a match, a request to end or the deadline: DeviceFinder::Look takes
 * a new listing, then Find searches it. Port paths and ttys are matched from the listing alone. A
 * serial number has to be asked of the device over a connection, which takes time, so the finder
 * keeps the answers from round to round.
 */
#include "DeviceSelection.h"

#include "DeviceLock.h"
#include "LineInterpreter.h"
#include "LineQueue.h"
#include "VellamoxCli.h"
#include "deviceconnection.h"

#include <algorithm>
#include <climits>
#include <sys/stat.h>

namespace vellamoxcli {

namespace {

// Whole milliseconds, rounded down: 0.4 ms left gives 0, as does a time that has passed. A far end
// is capped at INT_MAX, so that the cast to int cannot overflow.
int MsUntil(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

// A bare name is taken to be in /dev: "ttyACM0" is compared as "/dev/ttyACM0". A device without a
// tty matches nothing.
bool SameTty(const wxString& id, const wxString& tty)
{
    if (tty.empty()) {
        return false;
    }
    const wxString path = id.StartsWith("/") ? id : "/dev/" + id;
    if (path == tty) {
        return true;
    }
    // A link to it, such as /dev/serial/by-id/...: the same device node.
    struct stat named;
    struct stat node;
    // stat follows links, and st_rdev is the number of the device that a node stands for, so two
    // paths to one port compare equal. It has a meaning for device nodes alone, hence the S_ISCHR
    // test. A path that cannot be read is no match.
    return stat(BytesFromText(path).c_str(), &named) == 0 && S_ISCHR(named.st_mode) &&
           stat(BytesFromText(tty).c_str(), &node) == 0 && named.st_rdev == node.st_rdev;
}

/// "1-1, 1-2 (data disk)"
wxString PortList(const std::vector<VLK::VellamoxDevice>& devices)
{
    wxString list;
    for (const VLK::VellamoxDevice& device : devices) {
        list += (list.empty() ? "" : ", ") + device.portPath;
        if (device.mode != VLK::VellamoxMode::Serial) {
            list += wxString::Format(" (%s)", VLK::VellamoxModeName(device.mode));
        }
    }
    return list;
}

// Describes the finder's latest listing, for example "no Vellamox on USB port 1-2; connected:
// 1-1".
wxString NotFoundText(const wxString& id, const DeviceFinder& finder)
{
    wxString text;
    switch (KindOfDeviceId(id)) {
    case DeviceIdKind::PortPath:
        text = wxString::Format("no Vellamox on USB port %s", id);
        break;
    case DeviceIdKind::Tty:
        text = wxString::Format("no Vellamox on %s", id);
        break;
    case DeviceIdKind::SerialNumber:
        text = wxString::Format("no Vellamox with serial number %s", id);
        break;
    }
    if (finder.Devices().empty()) {
        return text + ": none is connected";
    }
    text += "; connected: " + PortList(finder.Devices());
    // Only a search by serial number depends on answers, so only there can a silent device be the
    // one that was meant.
    if (KindOfDeviceId(id) == DeviceIdKind::SerialNumber && !finder.Unasked().empty()) {
        text += "; could not tell their serial number: " + finder.Unasked();
    }
    return text;
}

/// The devices as `list` shows them, without asking any for its version.
std::vector<ListedDevice> WithoutVersions(const std::vector<VLK::VellamoxDevice>& devices)
{
    std::vector<ListedDevice> listed;
    for (const VLK::VellamoxDevice& device : devices) {
        ListedDevice entry;
        entry.device = device;
        listed.push_back(entry);
    }
    return listed;
}

} // namespace

// The escaped form is accepted too, because that is how DeviceTable shows the number and how a
// user would copy it. A device with an empty serial number matches no id, not even an empty one.
bool SameSerialNumber(const wxString& id, const wxString& serialNumber)
{
    return !serialNumber.empty() && (id == serialNumber || id == EscapeDeviceText(serialNumber));
}

// The order of the tests decides: a port path first, then anything that starts with "/" or "tty".
// The rest counts as a serial number, so a mistyped port path is searched for as one.
DeviceIdKind KindOfDeviceId(const wxString& id)
{
    if (VLK::IsUsbPortPath(id)) {
        return DeviceIdKind::PortPath;
    }
    if (id.StartsWith("/") || id.StartsWith("tty")) {
        return DeviceIdKind::Tty;
    }
    return DeviceIdKind::SerialNumber;
}

// Waits until the connection has its device and returns a default Greeting then; otherwise the
// Greeting holds exit code, code name and text of the failure. The caller has already chosen the
// device with UseDeviceAt. Each round first tests for what waiting cannot cure, then for a request
// to end, then for the deadline, so an end that has already passed still gets one full round and
// its more exact reason.
Greeting AwaitVersionBlock(DeviceConnection& connection, Clock::time_point end)
{
    auto failed = [](int exitCode, const char* code, const wxString& problem) {
        Greeting greeting;
        greeting.exitCode = exitCode;
        greeting.code = code;
        greeting.problem = problem;
        return greeting;
    };
    while (!connection.HasDevice()) {
        // Another program's work on it does not end by this one waiting for it.
        if (connection.DeviceUpdatedElsewhere()) {
            return failed(ExitPortInUse, "device-busy",
                          wxString::Format("the Vellamox on USB port %s is being updated by another program",
                                           connection.GetDevicePort()));
        }
        const wxString port = VLK::FindVellamoxSerialPort();
        // Asked while the port is not open yet; once this connection has opened it, nothing but
        // the version is missing.
        if (!port.empty() && !connection.ConnectionIsOpen()) {
            // Neither goes away by waiting.
            const wxString permission = VLK::VellamoxSerialPermissionProblem(port);
            if (!permission.empty()) {
                return failed(ExitPermission, "permission", permission);
            }
            if (VLK::VellamoxSerialLockedElsewhere(port)) {
                return failed(ExitPortInUse, "port-in-use",
                              wxString::Format("the serial port %s is in use by another program "
                                               "(is the Vellamox Utility open?)",
                                               port));
            }
        }
        if (Interrupted()) {
            return failed(ExitInterrupted, "interrupted", "interrupted");
        }
        // Out of time, told by how far it got: no serial port, a port that did not open, or an
        // open port that stayed silent.
        if (Clock::now() >= end) {
            if (port.empty()) {
                return failed(ExitNoDevice, "no-device",
                              wxString::Format("the Vellamox on USB port %s is not on its serial port "
                                               "(is it a disk?)",
                                               connection.GetDevicePort()));
            }
            if (!connection.ConnectionIsOpen()) {
                return failed(ExitNoDevice, "no-device",
                              wxString::Format("cannot open the serial port %s", port));
            }
            return failed(ExitNoDevice, "no-device",
                          wxString::Format("the Vellamox on %s did not report its version: unlock it", port));
        }
        // More than a pause: the connection's events are handled in here, so a plain sleep would
        // keep it from getting on.
        Rest(20);
    }
    return Greeting();
}

// Uses a connection of its own that lives for this call. On failure *problem is set and *block
// left alone; on success it is the other way round, so a caller that reuses a problem text clears
// it itself.
bool ReadVersionBlock(const VLK::VellamoxDevice& device, int timeoutMs, VersionBlock* block,
                      wxString* problem)
{
    // This and the next test fail at once, without using up timeoutMs on a device that has no port
    // to open.
    if (device.mode != VLK::VellamoxMode::Serial) {
        *problem = wxString::Format("it is a %s", VLK::VellamoxModeName(device.mode));
        return false;
    }
    if (device.ttyPath.empty()) {
        *problem = "its serial port is not there yet";
        return false;
    }
    DeviceConnection connection(nullptr);
    connection.UseDeviceAt(device.portPath);
    const Greeting greeting =
        AwaitVersionBlock(connection, Clock::now() + std::chrono::milliseconds(timeoutMs));
    if (greeting.exitCode != ExitOk) {
        *problem = greeting.problem;
        return false;
    }
    connection.GetDeviceInfo(&block->bootBuild, &block->build, &block->sdkVersion);
    block->serialNumber = connection.GetSerialNumber();
    block->target = connection.GetTarget();
    return true;
}

std::string DeviceTable(const std::vector<ListedDevice>& devices, bool withVersions)
{
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"PORT", "MODE", "TTY OR MOUNT POINT"});
    if (withVersions) {
        rows.back().insert(rows.back().end(), {"SERIAL", "VERSION"});
    }
    // Cells are added in the order of the heading; a change to one needs the same change to the
    // other.
    for (const ListedDevice& listed : devices) {
        const VLK::VellamoxDevice& device = listed.device;
        std::string where =
            Utf8(device.mode == VLK::VellamoxMode::Serial ? device.ttyPath : device.mountPath);
        // No cell is left blank: a serial device without a tty shows "-", a disk without a mount
        // point "(not mounted)".
        if (where.empty()) {
            where = device.mode == VLK::VellamoxMode::Serial ? "-" : "(not mounted)";
        }
        rows.push_back({Utf8(device.portPath), VLK::VellamoxModeName(device.mode), where});
        if (!withVersions) {
            continue;
        }
        // Serial number and version come from the device and go to a terminal, so they are escaped
        // with Shown.
        if (listed.hasVersion) {
            rows.back().insert(rows.back().end(),
                               {Shown(listed.version.serialNumber), Shown(listed.version.sdkVersion)});
        } else {
            // The reason takes the place of the version, in parentheses; without a reason it is
            // "-".
            rows.back().insert(rows.back().end(),
                               {"-", listed.problem.empty() ? "-" : "(" + Utf8(listed.problem) + ")"});
        }
    }
    return TextTable(rows);
}

// The keys tell the cases apart: "tty" in serial mode, "mountPoint" otherwise. With versions
// wanted, there are either the five version values, or "versionProblem", or neither when no reason
// is known. Missing paths stay empty strings here, unlike the table's "-".
Json::Value DeviceJson(const ListedDevice& listed, bool withVersions)
{
    const VLK::VellamoxDevice& device = listed.device;
    Json::Value value(Json::objectValue);
    value["usbPort"] = Utf8(device.portPath);
    value["mode"] = VLK::VellamoxModeName(device.mode);
    if (device.mode == VLK::VellamoxMode::Serial) {
        value["tty"] = Utf8(device.ttyPath);
    } else {
        value["mountPoint"] = Utf8(device.mountPath);
    }
    value["usbSerial"] = Utf8(device.usbSerial);
    if (!withVersions) {
        return value;
    }
    if (listed.hasVersion) {
        // Utf8 and not Shown: the JSON writer escapes control characters itself, and a reader gets
        // the text as the device sent it.
        value["serialNumber"] = Utf8(listed.version.serialNumber);
        value["sdkVersion"] = Utf8(listed.version.sdkVersion);
        value["build"] = Utf8(listed.version.build);
        value["bootBuild"] = Utf8(listed.version.bootBuild);
        value["target"] = Utf8(listed.version.target);
    } else if (!listed.problem.empty()) {
        value["versionProblem"] = Utf8(listed.problem);
    }
    return value;
}

void DeviceFinder::Look()
{
    m_devices = VLK::ListVellamoxDevices(true);
}

// Returns the entry for the device's port, never null; `answered` tells whether it holds a serial
// number. An answer is kept for as long as the device stays plugged in, while a failure is not
// final: the next round asks again, until the end.
const DeviceFinder::Answer* DeviceFinder::Ask(const VLK::VellamoxDevice& device, Clock::time_point end)
{
    Answer& answer = m_answers[device.portPath];
    // The port path alone does not show that a device was replugged, but the system gives it a new
    // device number then. A port seen for the first time starts from an empty entry.
    if (answer.busNumber != device.busNumber || answer.deviceNumber != device.deviceNumber) {
        // Plugged in anew (or restarted): what it said before may have changed.
        answer = Answer();
        answer.busNumber = device.busNumber;
        answer.deviceNumber = device.deviceNumber;
    }
    if (answer.answered) {
        return &answer;
    }
    const int left = MsUntil(end);
    if (left <= 0) {
        // A greeting that could not be waited for is not sent.
        if (answer.problem.empty()) {
            // A reason from an earlier attempt says more than this one and is kept.
            answer.problem = "not asked in time";
        }
        return &answer;
    }
    VersionBlock block;
    // One silent device may use up m_probeMs at most, and never more than is left: with 1500 ms a
    // probe and 400 ms to go, it gets 400.
    if (ReadVersionBlock(device, std::min(m_probeMs, left), &block, &answer.problem)) {
        answer.answered = true;
        answer.serialNumber = block.serialNumber;
        answer.problem.clear();
    }
    return &answer;
}

// Searches the listing of the last Look(), so that call comes first. Returns the port path, or an
// empty string if nothing matched. A search by serial number can take up to one probe for each
// device that has not answered.
wxString DeviceFinder::Find(const wxString& id, Clock::time_point end)
{
    const DeviceIdKind kind = KindOfDeviceId(id);
    for (const VLK::VellamoxDevice& device : m_devices) {
        if ((kind == DeviceIdKind::PortPath && device.portPath == id) ||
            (kind == DeviceIdKind::Tty && SameTty(id, device.ttyPath))) {
            return device.portPath;
        }
    }
    // The listing has told all there is to know about a port path or a tty; greeting devices would
    // add nothing.
    if (kind != DeviceIdKind::SerialNumber) {
        return wxString();
    }
    // Those that answered before first: nobody is greeted who need not be.
    for (const VLK::VellamoxDevice& device : m_devices) {
        const auto known = m_answers.find(device.portPath);
        // Ask has not run for this listing yet, so an entry may still be from a device that was on
        // this port before. The bus and device numbers rule that out.
        if (known != m_answers.end() && known->second.answered &&
            known->second.deviceNumber == device.deviceNumber &&
            known->second.busNumber == device.busNumber && SameSerialNumber(id, known->second.serialNumber)) {
            return device.portPath;
        }
    }
    for (const VLK::VellamoxDevice& device : m_devices) {
        // Tested before each device, because a single Ask can last a whole probe.
        if (Interrupted()) {
            break;
        }
        const Answer* answer = Ask(device, end);
        if (answer->answered && SameSerialNumber(id, answer->serialNumber)) {
            return device.portPath;
        }
    }
    return wxString();
}

// Lists the devices that Ask was called for and that gave no answer, each with its reason, as in
// "1-2 (its serial port is not there yet)". A device without an entry was not reached and is left
// out.
wxString DeviceFinder::Unasked() const
{
    wxString list;
    for (const VLK::VellamoxDevice& device : m_devices) {
        const auto answer = m_answers.find(device.portPath);
        if (answer == m_answers.end() || answer->second.answered) {
            continue;
        }
        list +=
            (list.empty() ? "" : ", ") +
            wxString::Format("%s (%s)", device.portPath,
                             answer->second.problem.empty() ? wxString("not asked") : answer->second.problem);
    }
    return list;
}

// Returns ExitOk with the chosen port and the ports of all other devices, or a failure that is
// already told and entered in `ending`. An id goes before onlyOne. Without an id nothing here
// empties *port, so it has to be empty on entry: any text in it counts as found.
int ChooseDevice(const DeviceRequest& request, bool json, Ending& ending, wxString* port,
                 std::vector<wxString>* others)
{
    // Outside the loop, so that answers last from round to round and a device that has answered is
    // not greeted every 50 ms.
    DeviceFinder finder(request.probeMs);
    for (;;) {
        finder.Look();
        const std::vector<VLK::VellamoxDevice>& devices = finder.Devices();
        if (!request.id.empty()) {
            *port = finder.Find(request.id, request.end);
        } else if (devices.size() > 1 && request.onlyOne) {
            // Nobody is greeted: the list says what the bus says.
            ending.json["devices"] = Json::Value(Json::arrayValue);
            for (const ListedDevice& listed : WithoutVersions(devices)) {
                ending.json["devices"].append(DeviceJson(listed, false));
            }
            // With --json the list is part of the ending's object, and a table would spoil the
            // output.
            if (!json) {
                Print(DeviceTable(WithoutVersions(devices), false));
            }
            return Failure(ending, ExitSeveralDevices, "several-devices",
                           "more than one Vellamox: choose one with --device");
        } else if (const VLK::VellamoxDevice* first = FirstDeviceToUse(devices)) {
            *port = first->portPath;
        }
        // Success is tested before the request to end and the deadline: a device found in the last
        // round still counts, and an end that has passed allows one look.
        if (!port->empty()) {
            others->clear();
            for (const VLK::VellamoxDevice& device : devices) {
                if (device.portPath != *port) {
                    others->push_back(device.portPath);
                }
            }
            return ExitOk;
        }
        if (Interrupted()) {
            return Failure(ending, ExitInterrupted, "interrupted", "interrupted");
        }
        if (Clock::now() >= request.end) {
            if (request.id.empty()) {
                return Failure(ending, ExitNoDevice, "no-device",
                               "no Vellamox found: plug it in and unlock it");
            }
            return Failure(ending, ExitNoDevice, "no-device", NotFoundText(request.id, finder));
        }
        Rest(50);
    }
}

// Waits until each id has its device, all against the same end. No ids at all succeed at once with
// an empty list. On failure *ports is left as it was.
int ChooseDevices(const std::vector<wxString>& ids, int probeMs, Clock::time_point end, Ending& ending,
                  std::vector<wxString>* ports)
{
    DeviceFinder finder(probeMs);
    std::vector<wxString> found(ids.size());
    for (;;) {
        finder.Look();
        bool all = true;
        for (size_t i = 0; i < ids.size(); ++i) {
            // An id that was found stays found and is not searched again, even if its device goes
            // away while the others are awaited.
            if (found[i].empty()) {
                found[i] = finder.Find(ids[i], end);
            }
            all = all && !found[i].empty();
        }
        if (all) {
            break;
        }
        if (Interrupted()) {
            return Failure(ending, ExitInterrupted, "interrupted", "interrupted");
        }
        if (Clock::now() >= end) {
            // Names the first id without a device. There is one, since `all` is false here.
            for (size_t i = 0; i < ids.size(); ++i) {
                if (found[i].empty()) {
                    return Failure(ending, ExitNoDevice, "no-device", NotFoundText(ids[i], finder));
                }
            }
        }
        Rest(50);
    }
    ports->clear();
    for (const wxString& port : found) {
        // Two ids can mean one device, such as its port path and its tty; it is entered once,
        // where it was first named. Found ports 1-2, 1-1, 1-2 give 1-2, 1-1.
        if (std::find(ports->begin(), ports->end(), port) == ports->end()) {
            ports->push_back(port);
        }
    }
    return ExitOk;
}

} // namespace vellamoxcli
