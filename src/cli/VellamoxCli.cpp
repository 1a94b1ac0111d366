#include "VellamoxCli.h"

#include "Serial.h"
#include "deviceconnection.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vellamoxcli {

namespace {

const char* const kHelp =
    "usage: vellamox [--verbose] COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  status [--json]            whether a Vellamox is connected, and its version block\n"
    "  update OSFILE [--key KEYFILE] [--allow-older] [--json]\n"
    "                             install the OS file on the connected Vellamox\n"
    "  reset [--yes]              erase the Vellamox back to its factory state; asks\n"
    "                             first on a terminal, needs --yes otherwise\n"
    "  log                        print the device's console lines until interrupted\n"
    "\n"
    "  --json      one JSON object on standard output instead of text\n"
    "  --verbose   the device link's log records on standard error\n"
    "\n"
    "Exit codes:\n"
    "  0   done (status: a Vellamox is connected)\n"
    "  1   update failed: the device refused the file or did not end on its version\n"
    "  2   wrong command line\n"
    "  3   no Vellamox connected\n"
    "  4   this user may not open the Vellamox's serial port\n"
    "  5   the serial port is in use by another program (the Vellamox Utility?)\n"
    "  6   the OS file is not valid (cannot be read, no version, unusable name)\n"
    "  7   the OS file is older than the device's firmware (see --allow-older)\n"
    "  8   the Vellamox disk: not found, recovery disk, copy, check or eject failed\n"
    "  9   the Vellamox went away during the update\n"
    "  10  the factory reset was not confirmed\n"
    "\n"
    "Every failure is told in one line on standard error.\n";

std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int)
{
    g_interrupted = true;
}

int Usage(const std::string& problem)
{
    std::fprintf(stderr, "vellamox: %s (see vellamox --help)\n", problem.c_str());
    return ExitUsage;
}

int Failure(int code, const wxString& text)
{
    // One line: a multi-line message is joined.
    wxString line = text;
    line.Replace("\n", " ");
    std::fprintf(stderr, "vellamox: %s\n", static_cast<const char*>(line.utf8_str()));
    return code;
}

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

void PrintJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::cout << Json::writeString(builder, value) << std::endl;
}

/// Log records: dropped, or with --verbose on standard error; `log` prints
/// them on standard output, one line each.
class LineLog : public wxLog
{
public:
    explicit LineLog(FILE* out) : m_out(out) {}

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override
    {
        if (m_out) {
            std::fprintf(m_out, "%s\n", static_cast<const char*>(msg.utf8_str()));
            std::fflush(m_out);
        }
    }
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        DoLogTextAtLevel(level, msg);
    }

private:
    FILE* m_out;
};

/// Handles the connection's events for a moment; the command line's one rest.
void Rest(int ms)
{
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        loop->YieldFor(wxEVT_CATEGORY_ALL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

/// Looks for the device until its version block is known or time runs out.
/// Returns ExitOk, or the failure's exit code after its line on standard error.
int FindDevice(DeviceConnection& connection, const Settings& settings)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.findDeviceMs);
    while (!connection.HasDevice()) {
        const wxString port = VLK::FindVellamoxSerialPort();
        if (!port.empty() && !connection.ConnectionIsOpen()) {
            // Neither goes away by waiting.
            const wxString permission = VLK::VellamoxSerialPermissionProblem(port);
            if (!permission.empty()) {
                return Failure(ExitPermission, permission);
            }
            if (VLK::VellamoxSerialLockedElsewhere(port)) {
                return Failure(ExitPortInUse,
                               wxString::Format("the serial port %s is in use by another program "
                                                "(is the Vellamox Utility open?)",
                                                port));
            }
        }
        if (std::chrono::steady_clock::now() >= end || g_interrupted) {
            if (port.empty()) {
                return Failure(ExitNoDevice, "no Vellamox found: plug it in and unlock it");
            }
            if (!connection.ConnectionIsOpen()) {
                return Failure(ExitNoDevice, wxString::Format("cannot open the serial port %s", port));
            }
            return Failure(
                ExitNoDevice,
                wxString::Format("the Vellamox on %s did not report its version: unlock it", port));
        }
        Rest(50);
    }
    return ExitOk;
}

int Status(DeviceConnection& connection, const Settings& settings, bool json)
{
    const int found = FindDevice(connection, settings);
    wxString bootBuild;
    wxString build;
    wxString sdk;
    connection.GetDeviceInfo(&bootBuild, &build, &sdk);
    if (json) {
        Json::Value value(Json::objectValue);
        value["connected"] = found == ExitOk;
        if (found == ExitOk) {
            value["port"] = Utf8(connection.GetPortPath());
            value["sdkVersion"] = Utf8(sdk);
            value["build"] = Utf8(build);
            value["bootBuild"] = Utf8(bootBuild);
            value["serialNumber"] = Utf8(connection.GetSerialNumber());
            value["target"] = Utf8(connection.GetTarget());
        }
        PrintJson(value);
        return found;
    }
    if (found != ExitOk) {
        std::printf("No Vellamox connected.\n");
        return found;
    }
    std::printf("Vellamox connected on %s\n", Utf8(connection.GetPortPath()).c_str());
    std::printf("  SDK version:   %s\n", Utf8(sdk).c_str());
    std::printf("  build:         %s\n", Utf8(build).c_str());
    std::printf("  boot build:    %s\n", Utf8(bootBuild).c_str());
    std::printf("  serial number: %s\n", Utf8(connection.GetSerialNumber()).c_str());
    std::printf("  target:        %s\n", Utf8(connection.GetTarget()).c_str());
    return ExitOk;
}

/// Progress as one line that rewrites itself on a terminal, as plain lines
/// (one per change of text, one per tenth of a copy) otherwise.
class LineProgress : public ProgressObserver
{
public:
    explicit LineProgress(bool terminal) : m_terminal(terminal) {}
    ~LineProgress() override { Finish(); }
    LineProgress(const LineProgress&) = delete;
    LineProgress& operator=(const LineProgress&) = delete;

    void OnProgress(const OperationProgress& progress) override
    {
        std::string text = Utf8(progress.message);
        int tenth = -1;
        if (progress.fraction >= 0) {
            const int percent = static_cast<int>(progress.fraction * 100);
            text += " " + std::to_string(percent) + " %";
            tenth = percent / 10;
        }
        if (m_terminal) {
            if (text != m_last) {
                // Back to the start of the line, the text, the rest cleared.
                std::printf("\r%s\033[K", text.c_str());
                std::fflush(stdout);
                m_open = true;
            }
        } else if (progress.message != m_lastMessage || tenth != m_lastTenth) {
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
        }
        m_last = text;
        m_lastMessage = progress.message;
        m_lastTenth = tenth;
    }

    void Finish()
    {
        if (m_open) {
            std::printf("\n");
            std::fflush(stdout);
            m_open = false;
        }
    }

private:
    bool m_terminal;
    bool m_open = false;
    std::string m_last;
    wxString m_lastMessage;
    int m_lastTenth = -2;
};

int ExitCodeOf(UpdateCode code)
{
    switch (code) {
    case UpdateCode::Success:
        return ExitOk;
    case UpdateCode::Failed:
        return ExitUpdateFailed;
    case UpdateCode::FileNameNotSendable:
    case UpdateCode::CannotOpenFile:
    case UpdateCode::InvalidFile:
        return ExitBadFile;
    case UpdateCode::TooOld:
        return ExitTooOld;
    case UpdateCode::UnmountFailed:
    case UpdateCode::DiskNotFound:
    case UpdateCode::RecoveryDisk:
    case UpdateCode::CopyFailed:
    case UpdateCode::CopyMismatch:
    case UpdateCode::RemoveFailed:
        return ExitDiskProblem;
    case UpdateCode::DeviceVersionUnknown:
    case UpdateCode::DeviceNotFound:
    case UpdateCode::StillConnected:
        return ExitDeviceLost;
    }
    return ExitUpdateFailed;
}

const char* CodeName(UpdateCode code)
{
    switch (code) {
    case UpdateCode::Success:
        return "success";
    case UpdateCode::Failed:
        return "failed";
    case UpdateCode::FileNameNotSendable:
        return "file-name-not-sendable";
    case UpdateCode::DeviceVersionUnknown:
        return "device-version-unknown";
    case UpdateCode::CannotOpenFile:
        return "cannot-open-file";
    case UpdateCode::InvalidFile:
        return "invalid-file";
    case UpdateCode::TooOld:
        return "too-old";
    case UpdateCode::UnmountFailed:
        return "unmount-failed";
    case UpdateCode::DiskNotFound:
        return "disk-not-found";
    case UpdateCode::RecoveryDisk:
        return "recovery-disk";
    case UpdateCode::CopyFailed:
        return "copy-failed";
    case UpdateCode::CopyMismatch:
        return "copy-mismatch";
    case UpdateCode::DeviceNotFound:
        return "device-not-found";
    case UpdateCode::StillConnected:
        return "still-connected";
    case UpdateCode::RemoveFailed:
        return "remove-failed";
    }
    return "?";
}

int Update(DeviceConnection& connection, const Settings& settings, const wxString& osPath,
           const wxString& keyPath, bool allowOlder, bool json)
{
    const int found = FindDevice(connection, settings);
    if (found != ExitOk) {
        if (json) {
            Json::Value value(Json::objectValue);
            value["code"] = found == ExitNoDevice     ? "no-device"
                            : found == ExitPermission ? "permission"
                                                      : "port-in-use";
            PrintJson(value);
        }
        return found;
    }
    LineProgress progress(isatty(STDOUT_FILENO) == 1);
    FirmwareUpdate update(connection, json ? nullptr : &progress);
    update.SetTimings(settings.timings);
    const UpdateResult result = update.Run(osPath, keyPath, allowOlder);
    progress.Finish();
    const int exitCode = ExitCodeOf(result.code);
    if (json) {
        Json::Value value(Json::objectValue);
        value["code"] = CodeName(result.code);
        value["message"] = Utf8(result.message);
        value["deviceVersion"] = Utf8(result.deviceVersion);
        value["deviceReason"] = Utf8(result.deviceReason);
        value["step"] = UpdateStepName(result.step);
        value["leftAsDisk"] = result.leftAsDisk;
        PrintJson(value);
    } else if (exitCode == ExitOk) {
        std::printf("%s\n", Utf8(result.message).c_str());
    }
    if (exitCode != ExitOk) {
        wxString line = result.message;
        if (!result.deviceReason.empty()) {
            line += " The device said: " + result.deviceReason;
        }
        Failure(exitCode, line);
    }
    return exitCode;
}

int Reset(DeviceConnection& connection, const Settings& settings, bool yes)
{
    if (!yes && isatty(STDIN_FILENO) != 1) {
        return Failure(ExitNotConfirmed, "the factory reset needs --yes when not run from a terminal");
    }
    const int found = FindDevice(connection, settings);
    if (found != ExitOk) {
        return found;
    }
    if (!yes) {
        std::printf("%s [y/N] ", Utf8(FactoryResetWarning()).c_str());
        std::fflush(stdout);
        std::string answer;
        if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes")) {
            return Failure(ExitNotConfirmed, "the factory reset was not confirmed; nothing was sent");
        }
    }
    if (!SendFactoryReset()) {
        return Failure(ExitDeviceLost, "the factory reset could not be sent to the Vellamox");
    }
    std::printf("Factory reset sent: the Vellamox erases itself and restarts.\n");
    return ExitOk;
}

int Log(DeviceConnection& connection, const Settings& settings)
{
    const int found = FindDevice(connection, settings);
    if (found != ExitOk) {
        return found;
    }
    // Across unplugs and restarts, until Ctrl-C or a termination request.
    while (!g_interrupted) {
        Rest(50);
    }
    return ExitOk;
}

} // namespace

int Run(int argc, char** argv, const Settings& settings)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool verbose = false;
    if (!args.empty() && args[0] == "--verbose") {
        verbose = true;
        args.erase(args.begin());
    }
    if (args.empty()) {
        return Usage("no command");
    }
    const std::string command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return ExitOk;
    }

    bool json = false;
    bool yes = false;
    bool allowOlder = false;
    std::string key;
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json" && (command == "status" || command == "update")) {
            json = true;
        } else if (arg == "--yes" && command == "reset") {
            yes = true;
        } else if (arg == "--allow-older" && command == "update") {
            allowOlder = true;
        } else if (arg == "--key" && command == "update" && i + 1 < args.size()) {
            key = args[++i];
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (command == "update" && !arg.empty() && arg[0] != '-') {
            files.push_back(arg);
        } else {
            return Usage("unknown option for " + command + ": " + arg);
        }
    }
    if (command == "update" && files.size() != 1) {
        return Usage("update takes one OS file");
    }
    if (command != "status" && command != "update" && command != "reset" && command != "log") {
        return Usage("unknown command: " + command);
    }

    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    // The device link's records: the console lines are what `log` is for.
    FILE* logOut = command == "log" ? stdout : verbose ? stderr : nullptr;
    std::unique_ptr<wxLog> previous(wxLog::SetActiveTarget(new LineLog(logOut)));

    int code = ExitOk;
    {
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        DeviceConnection connection(nullptr);
        // The first device found, and that one only, through its restarts.
        connection.SetDeviceChoice(DeviceChoice::FirstFoundStaying);
        if (command == "status") {
            code = Status(connection, settings, json);
        } else if (command == "update") {
            code = Update(connection, settings, wxString::FromUTF8(files[0]), wxString::FromUTF8(key),
                          allowOlder, json);
        } else if (command == "reset") {
            code = Reset(connection, settings, yes);
        } else {
            code = Log(connection, settings);
        }
    }
    delete wxLog::SetActiveTarget(previous.release());
    return code;
}

int Main(int argc, char** argv, const Settings& settings)
{
    wxApp::SetInstance(new wxAppConsole);
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) {
        std::fprintf(stderr, "vellamox: cannot initialise wxWidgets\n");
        return ExitUsage;
    }
    wxTheApp->CallOnInit();
    const int code = Run(argc, argv, settings);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return code;
}

} // namespace vellamoxcli
