#include "VellamoxCli.h"

#include "FirmwareFile.h"
#include "Serial.h"
#include "TerminationSignals.h"
#include "deviceconnection.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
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
    "  6   the OS or key file is not valid (not a regular readable file, no version,\n"
    "      unusable name)\n"
    "  7   the OS file is older than the device's firmware (see --allow-older)\n"
    "  8   the Vellamox disk: not found, recovery disk, copy, check or eject failed\n"
    "  9   the Vellamox went away during the update\n"
    "  10  the factory reset was not confirmed\n"
    "  11  the result could not be written (standard output closed or full)\n"
    "  130 interrupted (Ctrl-C, SIGTERM, SIGHUP) before anything was done; an update\n"
    "      cannot be stopped once started: it finishes and ends with its own code\n"
    "\n"
    "With --json every ending, failures included, prints exactly one JSON object.\n"
    "Every failure is told in one line on standard error.\n";

// The first request to end (SIGINT, SIGTERM, SIGHUP), 0 before one came. The
// signals reach the main thread through the event loop or the waits below.
TerminationSignals* g_signals = nullptr;
int g_interrupt = 0;
// An update cannot be stopped once started: the first request during one is
// answered with a line that says so, and the update goes on.
bool g_updateRunning = false;
bool g_updateNoticeGiven = false;

void OnTerminationSignal(int signal)
{
    if (g_interrupt == 0) {
        g_interrupt = signal;
    }
    if (g_updateRunning && !g_updateNoticeGiven) {
        g_updateNoticeGiven = true;
        std::fprintf(stderr, "vellamox: %s: an update cannot be stopped once started; it will finish\n",
                     TerminationSignals::Name(signal));
    }
}

/// Hands on the signals that came meanwhile; true once the program was asked to end.
bool Interrupted()
{
    if (g_signals) {
        g_signals->DeliverPending();
    }
    return g_interrupt != 0;
}

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

/// Standard output, written straight to its descriptor. The first failed
/// write is remembered with its reason: a result that never arrived (a full
/// disk, a closed descriptor, a reader that went away) must not end in exit 0.
class Output
{
public:
    void Write(const std::string& text)
    {
        if (m_error != 0) {
            return;
        }
        for (size_t done = 0; done < text.size();) {
            const ssize_t written = write(STDOUT_FILENO, text.data() + done, text.size() - done);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                m_error = written < 0 ? errno : EIO;
                return;
            }
            done += static_cast<size_t>(written);
        }
    }
    void MarkClosed() { m_error = EBADF; }
    bool Failed() const { return m_error != 0; }
    int Error() const { return m_error; }

private:
    int m_error = 0;
};

Output g_out;

void Print(const std::string& text)
{
    g_out.Write(text);
}

/// One command's ending: its exit code and, with --json, the one object that
/// is printed for it, whatever the ending was.
struct Ending
{
    int code = ExitOk;
    Json::Value json{Json::objectValue};
};

int Failure(int code, const wxString& text)
{
    // One line: a multi-line message is joined.
    wxString line = text;
    line.Replace("\n", " ");
    std::fprintf(stderr, "vellamox: %s\n", static_cast<const char*>(line.utf8_str()));
    return code;
}

/// A failure told by its line on standard error and, in the JSON object, by
/// its code name and message.
int Failure(Ending& ending, int code, const char* name, const wxString& text)
{
    ending.json["code"] = name;
    ending.json["message"] = Utf8(text);
    ending.code = Failure(code, text);
    return ending.code;
}

std::string JsonLine(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value) + "\n";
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
        if (m_out == stdout) {
            Print(Utf8(msg) + "\n");
        } else if (m_out) {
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

/// Handles the connection's events, then rests for a moment; the command
/// line's one rest. A request to end cuts the rest short.
void Rest(int ms)
{
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        loop->YieldFor(wxEVT_CATEGORY_ALL);
    }
    pollfd signal = {g_signals ? g_signals->WaitDescriptor() : -1, POLLIN, 0};
    poll(&signal, 1, ms);
}

/// Looks for the device until its version block is known or time runs out.
/// Returns ExitOk, or the failure's exit code after its line on standard error.
int FindDevice(DeviceConnection& connection, const Settings& settings, Ending& ending)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.findDeviceMs);
    while (!connection.HasDevice()) {
        const wxString port = VLK::FindVellamoxSerialPort();
        if (!port.empty() && !connection.ConnectionIsOpen()) {
            // Neither goes away by waiting.
            const wxString permission = VLK::VellamoxSerialPermissionProblem(port);
            if (!permission.empty()) {
                return Failure(ending, ExitPermission, "permission", permission);
            }
            if (VLK::VellamoxSerialLockedElsewhere(port)) {
                return Failure(ending, ExitPortInUse, "port-in-use",
                               wxString::Format("the serial port %s is in use by another program "
                                                "(is the Vellamox Utility open?)",
                                                port));
            }
        }
        if (Interrupted()) {
            return Failure(ending, ExitInterrupted, "interrupted", "interrupted");
        }
        if (std::chrono::steady_clock::now() >= end) {
            if (port.empty()) {
                return Failure(ending, ExitNoDevice, "no-device",
                               "no Vellamox found: plug it in and unlock it");
            }
            if (!connection.ConnectionIsOpen()) {
                return Failure(ending, ExitNoDevice, "no-device",
                               wxString::Format("cannot open the serial port %s", port));
            }
            return Failure(
                ending, ExitNoDevice, "no-device",
                wxString::Format("the Vellamox on %s did not report its version: unlock it", port));
        }
        Rest(50);
    }
    return ExitOk;
}

void Status(DeviceConnection& connection, const Settings& settings, bool json, Ending& ending)
{
    const int found = FindDevice(connection, settings, ending);
    ending.json["connected"] = found == ExitOk;
    if (found != ExitOk) {
        if (!json) {
            Print("No Vellamox connected.\n");
        }
        return;
    }
    wxString bootBuild;
    wxString build;
    wxString sdk;
    connection.GetDeviceInfo(&bootBuild, &build, &sdk);
    ending.json["code"] = "connected";
    ending.json["port"] = Utf8(connection.GetPortPath());
    ending.json["sdkVersion"] = Utf8(sdk);
    ending.json["build"] = Utf8(build);
    ending.json["bootBuild"] = Utf8(bootBuild);
    ending.json["serialNumber"] = Utf8(connection.GetSerialNumber());
    ending.json["target"] = Utf8(connection.GetTarget());
    if (!json) {
        Print("Vellamox connected on " + Utf8(connection.GetPortPath()) + "\n" +
              "  SDK version:   " + Utf8(sdk) + "\n" + "  build:         " + Utf8(build) + "\n" +
              "  boot build:    " + Utf8(bootBuild) + "\n" +
              "  serial number: " + Utf8(connection.GetSerialNumber()) + "\n" +
              "  target:        " + Utf8(connection.GetTarget()) + "\n");
    }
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
                Print("\r" + text + "\033[K");
                m_open = true;
            }
        } else if (progress.message != m_lastMessage || tenth != m_lastTenth) {
            Print(text + "\n");
        }
        m_last = text;
        m_lastMessage = progress.message;
        m_lastTenth = tenth;
    }

    void Finish()
    {
        if (m_open) {
            Print("\n");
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

/// The files are looked at before the device is searched for: what is wrong
/// with them is known at once, and no wait can mend it. False after the
/// failure was told.
bool CheckFiles(const wxString& osPath, const wxString& keyPath, Ending& ending)
{
    wxString version;
    wxString reason;
    const wxString error = ReadFirmwareFileVersion(osPath, version, &reason);
    if (!error.empty()) {
        const bool unreadable = error != _("Update Error: Invalid firmware file.");
        Failure(ending, ExitBadFile,
                CodeName(unreadable ? UpdateCode::CannotOpenFile : UpdateCode::InvalidFile),
                wxString::Format("the OS file %s cannot be used: %s", osPath, reason));
        return false;
    }
    if (!keyPath.empty()) {
        const wxString keyProblem = SourceFileProblem(keyPath);
        if (!keyProblem.empty()) {
            Failure(ending, ExitBadFile, CodeName(UpdateCode::CannotOpenFile),
                    wxString::Format("the key file %s cannot be used: %s", keyPath, keyProblem));
            return false;
        }
    }
    return true;
}

void Update(DeviceConnection& connection, const Settings& settings, const wxString& osPath,
            const wxString& keyPath, bool allowOlder, bool json, Ending& ending)
{
    if (!CheckFiles(osPath, keyPath, ending) || FindDevice(connection, settings, ending) != ExitOk) {
        return;
    }
    if (Interrupted()) {
        Failure(ending, ExitInterrupted, "interrupted", "interrupted before the update began");
        return;
    }
    LineProgress progress(isatty(STDOUT_FILENO) == 1);
    FirmwareUpdate update(connection, json ? nullptr : &progress);
    update.SetTimings(settings.timings);
    g_updateRunning = true;
    const UpdateResult result = update.Run(osPath, keyPath, allowOlder);
    g_updateRunning = false;
    progress.Finish();
    ending.code = ExitCodeOf(result.code);
    ending.json["code"] = CodeName(result.code);
    ending.json["message"] = Utf8(result.message);
    ending.json["deviceVersion"] = Utf8(result.deviceVersion);
    ending.json["deviceReason"] = Utf8(result.deviceReason);
    ending.json["step"] = UpdateStepName(result.step);
    ending.json["leftAsDisk"] = result.leftAsDisk;
    if (ending.code == ExitOk) {
        if (!json) {
            Print(Utf8(result.message) + "\n");
        }
        return;
    }
    wxString line = result.message;
    if (!result.deviceReason.empty()) {
        line += " The device said: " + result.deviceReason;
    }
    Failure(ending.code, line);
}

enum class Answer
{
    Yes,
    No,
    Interrupted,
};

/// Asks on the terminal. The answer is read beside the signal pipe: a request
/// to end cancels the question, even with a "y" typed after it.
Answer Confirm(const wxString& question)
{
    Print(Utf8(question) + " [y/N] ");
    std::string typed;
    for (;;) {
        pollfd waits[2] = {{g_signals ? g_signals->WaitDescriptor() : -1, POLLIN, 0},
                           {STDIN_FILENO, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0 && errno != EINTR) {
            return Answer::No;
        }
        if (Interrupted()) {
            return Answer::Interrupted;
        }
        if ((waits[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char bytes[256];
        const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return Answer::No; // end of input
        }
        typed.append(bytes, static_cast<size_t>(got));
        const size_t end = typed.find('\n');
        if (end != std::string::npos) {
            const std::string answer = typed.substr(0, end);
            return answer == "y" || answer == "Y" || answer == "yes" ? Answer::Yes : Answer::No;
        }
    }
}

void Reset(DeviceConnection& connection, const Settings& settings, bool yes, Ending& ending)
{
    if (!yes && isatty(STDIN_FILENO) != 1) {
        ending.code = Failure(ExitNotConfirmed, "the factory reset needs --yes when not run from a terminal");
        return;
    }
    if (FindDevice(connection, settings, ending) != ExitOk) {
        return;
    }
    if (!yes) {
        const Answer answer = Confirm(FactoryResetWarning());
        if (answer == Answer::Interrupted) {
            if (isatty(STDOUT_FILENO) == 1) {
                Print("\n"); // the question's line stays open otherwise
            }
            Failure(ending, ExitInterrupted, "interrupted", "interrupted: the factory reset was not sent");
            return;
        }
        if (answer == Answer::No) {
            ending.code = Failure(ExitNotConfirmed, "the factory reset was not confirmed; nothing was sent");
            return;
        }
    }
    if (!SendFactoryReset()) {
        ending.code = Failure(ExitDeviceLost, "the factory reset could not be sent to the Vellamox");
        return;
    }
    Print("Factory reset sent: the Vellamox erases itself and restarts.\n");
}

void Log(DeviceConnection& connection, const Settings& settings, Ending& ending)
{
    if (FindDevice(connection, settings, ending) != ExitOk) {
        return;
    }
    // Across unplugs and restarts, until Ctrl-C, a termination request, or
    // nobody reads the lines any more.
    while (!Interrupted() && !g_out.Failed()) {
        Rest(50);
    }
}

/// A standard descriptor that is closed would be taken by the next file this
/// program opens (the serial port, the OS file), and text meant for it would
/// go there. Each one closed is held by /dev/null instead; true when standard
/// output was one of them.
bool HoldClosedStandardDescriptors()
{
    bool outputClosed = false;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        outputClosed = outputClosed || fd == STDOUT_FILENO;
        const int null = open("/dev/null", O_RDWR);
        if (null != -1 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return outputClosed;
}

/// The command line's words, or the reason they are not a command.
struct CommandLine
{
    std::string problem;
    std::string command;
    bool verbose = false;
    bool json = false;
    bool yes = false;
    bool allowOlder = false;
    std::string key;
    std::vector<std::string> files;
};

CommandLine Parse(std::vector<std::string> args)
{
    CommandLine line;
    if (!args.empty() && args[0] == "--verbose") {
        line.verbose = true;
        args.erase(args.begin());
    }
    // Asked for anywhere, JSON is what the caller reads: also for a command
    // line that is wrong.
    line.json = std::find(args.begin(), args.end(), "--json") != args.end();
    if (args.empty()) {
        line.problem = "no command";
        return line;
    }
    const std::string& command = args[0];
    line.command = command;
    if (command == "--help" || command == "-h" || command == "help") {
        return line;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json" && (command == "status" || command == "update")) {
            continue;
        }
        if (arg == "--yes" && command == "reset") {
            line.yes = true;
        } else if (arg == "--allow-older" && command == "update") {
            line.allowOlder = true;
        } else if (arg == "--key" && command == "update" && i + 1 < args.size()) {
            line.key = args[++i];
        } else if (arg == "--verbose") {
            line.verbose = true;
        } else if (command == "update" && !arg.empty() && arg[0] != '-') {
            line.files.push_back(arg);
        } else {
            line.problem = "unknown option for " + command + ": " + arg;
            return line;
        }
    }
    if (command != "status" && command != "update" && command != "reset" && command != "log") {
        line.problem = "unknown command: " + command;
    } else if (command == "update" && line.files.size() != 1) {
        line.problem = "update takes one OS file";
    }
    return line;
}

/// Runs the command; the ending's code and, for --json, its object.
void RunCommand(const CommandLine& line, const Settings& settings, Ending& ending)
{
    if (!line.problem.empty()) {
        ending.json["code"] = "usage";
        ending.json["message"] = line.problem;
        std::fprintf(stderr, "vellamox: %s (see vellamox --help)\n", line.problem.c_str());
        ending.code = ExitUsage;
        return;
    }
    if (line.command == "--help" || line.command == "-h" || line.command == "help") {
        ending.json["code"] = "help";
        ending.json["help"] = kHelp;
        if (!line.json) {
            Print(kHelp);
        }
        return;
    }

    TerminationSignals signals(OnTerminationSignal);
    g_signals = &signals;

    // The device link's records: the console lines are what `log` is for.
    FILE* logOut = line.command == "log" ? stdout : line.verbose ? stderr : nullptr;
    std::unique_ptr<wxLog> previous(wxLog::SetActiveTarget(new LineLog(logOut)));
    {
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        DeviceConnection connection(nullptr);
        // The first device found, and that one only, through its restarts.
        connection.SetDeviceChoice(DeviceChoice::FirstFoundStaying);
        if (line.command == "status") {
            Status(connection, settings, line.json, ending);
        } else if (line.command == "update") {
            Update(connection, settings, wxString::FromUTF8(line.files[0]), wxString::FromUTF8(line.key),
                   line.allowOlder, line.json, ending);
        } else if (line.command == "reset") {
            Reset(connection, settings, line.yes, ending);
        } else {
            Log(connection, settings, ending);
        }
    }
    g_signals = nullptr;
    delete wxLog::SetActiveTarget(previous.release());
}

} // namespace

int Run(int argc, char** argv, const Settings& settings)
{
    // A reader that goes away must not end the program in the middle of an
    // update: a write then fails with EPIPE, and that is told at the end.
    std::signal(SIGPIPE, SIG_IGN);
    if (HoldClosedStandardDescriptors()) {
        g_out.MarkClosed();
    }

    const CommandLine line = Parse(std::vector<std::string>(argv + 1, argv + argc));
    Ending ending;
    if (g_out.Failed() && line.problem.empty()) {
        // Nothing would reach the caller; nothing is done.
        return Failure(ExitWriteFailed, "standard output is closed: the result could not be written");
    }
    RunCommand(line, settings, ending);
    if (line.json) {
        Print(JsonLine(ending.json));
    }
    if (g_out.Failed() && ending.code != ExitUsage) {
        return Failure(ExitWriteFailed, wxString::Format("the result could not be written: %s",
                                                         wxString(std::strerror(g_out.Error()))));
    }
    return ending.code;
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
