/*
 * Turns one command line into work on Vellamox devices, an exit code and, on request, a single
 * JSON object. Main brings wxWidgets up and down around Run, which secures the standard
 * descriptors, parses the words and hands them to RunCommand; that installs the log target and an
 * event loop and picks the handler. Handlers fill a shared Ending as they go, and its JSON object
 * is printed in one place, at the end of Run. Work on one device goes through stages that each
 * need the one before: files checked, device chosen, its identity noted, its version block read,
 * that identity compared, and then the work itself. Updates of several devices are only prepared
 * here and then run as child processes by UpdateMany.
 */
#include "VellamoxCli.h"

#include "BackupStore.h"
#include "CliSupport.h"
#include "DataBackup.h"
#include "DeviceSelection.h"
#include "FirmwareFile.h"
#include "Serial.h"
#include "UpdateMany.h"
#include "deviceconnection.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vellamoxcli {

namespace {

// RunCommand prints this text as it stands and also puts it in the JSON object as "help". The
// options it names are those Parse accepts, and the exit codes are those the ExitCodeOf functions
// and the handlers return, so a change in either place needs the same change here.
const char* const kHelp =
    "usage: vellamox [--verbose] COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  list [--json]              every connected Vellamox, one a line: USB port,\n"
    "                             mode, tty or mount point, and the serial number\n"
    "                             and version of each one in serial mode whose port\n"
    "                             is free (it is greeted: asked for its version, and\n"
    "                             its clock set to this computer's, as every\n"
    "                             greeting does)\n"
    "  status [--device ID] [--json]\n"
    "                             whether a Vellamox is connected, and its version block\n"
    "  update OSFILE [--device ID] [--key KEYFILE] [--allow-older] [--json]\n"
    "                             install the OS file on the Vellamox\n"
    "  update --all OSFILE [--key KEYFILE] [--allow-older] [--json]\n"
    "  update --device ID --device ID... OSFILE [...]\n"
    "                             install it on every connected Vellamox, or on\n"
    "                             those named, all at once (see Several devices)\n"
    "  reset [--device ID] [--yes]\n"
    "                             erase the Vellamox back to its factory state; asks\n"
    "                             first on a terminal, needs --yes otherwise\n"
    "  log [--device ID]          print the device's console lines until interrupted\n"
    "  backup [--device ID] [--to FOLDER] [--full] [--skip-unreadable] [--json]\n"
    "                             copy the Vellamox's games and data (its data disk,\n"
    "                             read only) into FOLDER/SERIAL/DATE-TIME/ (FOLDER:\n"
    "                             $XDG_DATA_HOME/vellamox/backups, else\n"
    "                             ~/.local/share/vellamox/backups); a file unchanged\n"
    "                             since the last complete backup is linked from it\n"
    "                             (--full reads every file again); a file that cannot\n"
    "                             be read leaves the backup incomplete, unless\n"
    "                             --skip-unreadable (then it is recorded as skipped)\n"
    "  restore BACKUP [--device ID] [--to-other-device] [--json]\n"
    "                             write every file of the complete backup in the\n"
    "                             folder BACKUP onto the Vellamox's data disk, each\n"
    "                             read back to check it; files of the same path are\n"
    "                             replaced, no other file is deleted; a backup of\n"
    "                             another Vellamox only with --to-other-device\n"
    "  backups [--device SERIAL] [--in FOLDER] [--json]\n"
    "                             the backups in FOLDER (as for backup), newest\n"
    "                             first: device serial, date, files, bytes, and\n"
    "                             whether each is complete\n"
    "\n"
    "  --device ID  the Vellamox to work on: its USB port path as list shows it\n"
    "               (1-2.3), its tty (/dev/ttyACM0), or the serial number it\n"
    "               reports (the free devices in serial mode are greeted until one\n"
    "               says it). It is looked up once, before anything is done, and\n"
    "               followed by its USB port through its restarts. Without it,\n"
    "               update and reset refuse when more than one Vellamox is\n"
    "               connected (exit 12, the devices listed); status and log take\n"
    "               the first one and say which.\n"
    "  --usb-serial SERIAL\n"
    "               with --device: the USB serial number the device on that port\n"
    "               must have (\"\" for none); update --all hands it to each of\n"
    "               its processes\n"
    "  --json       JSON on standard output instead of text (see JSON below)\n"
    "  --verbose    the device link's log records on standard error\n"
    "  --progress-fd N\n"
    "               update of one device: its progress as plain lines on the open\n"
    "               descriptor N (2 or above) instead of standard output, also\n"
    "               with --json\n"
    "\n"
    "Several devices: update --all takes the devices connected when it starts\n"
    "(one plugged in later is not taken); --device given more than once takes\n"
    "those named. Each is updated by a process of its own (vellamox update\n"
    "--device PORT), all at once; a terminal shows one progress line per device,\n"
    "otherwise each progress line is printed prefixed with \"PORT (pid N): \". A\n"
    "table ends it: device, process id, serial number, version before and after,\n"
    "result. An update that writes nothing for longer than the update's longest\n"
    "wait is shown as not answering (its process id tells which to look at); each\n"
    "Ctrl-C after the first tells where every update stands. The OS file is\n"
    "checked once before any update starts. Exit 0 only when every update\n"
    "succeeded.\n"
    "\n"
    "JSON: with --json every ending, failures included, prints exactly one JSON\n"
    "object on one line. \"code\" names the ending and \"message\" tells it.\n"
    "  list    \"devices\": an array, one object per device: \"usbPort\", \"mode\"\n"
    "          (serial, data disk, recovery disk, disk), \"tty\" (serial mode) or\n"
    "          \"mountPoint\" (a disk; empty when not mounted), \"usbSerial\", and\n"
    "          in serial mode \"serialNumber\", \"sdkVersion\", \"build\",\n"
    "          \"bootBuild\", \"target\", or \"versionProblem\" saying why they are\n"
    "          not known\n"
    "  status  \"connected\", \"port\" (the tty), \"usbPort\", the version block's\n"
    "          fields, and \"otherDevices\" (the USB ports of the others)\n"
    "  update  \"usbPort\", \"serialNumber\", \"versionBefore\", \"deviceVersion\"\n"
    "          (after), \"deviceReason\", \"step\", \"leftAsDisk\"\n"
    "  update of several devices: \"devices\", an array with the object of each\n"
    "          device's update as above, its \"usbPort\" and \"exitCode\" added\n"
    "  backup, restore\n"
    "          \"usbPort\", \"serialNumber\", \"backup\" (its folder), \"files\", \"bytes\",\n"
    "          \"linked\", \"warnings\", \"restored\" (paths written and checked),\n"
    "          \"failedPath\", \"step\", \"leftAsDisk\"\n"
    "  backups \"backups\": an array, one object per backup: \"folder\", \"device\",\n"
    "          \"serialNumber\", \"created\", \"complete\", \"problem\", \"files\", \"bytes\"\n"
    "  With more than one device and no --device: \"devices\" as for list,\n"
    "          without the version block's fields.\n"
    "\n"
    "Exit codes:\n"
    "  0   done (status, list: a Vellamox is connected)\n"
    "  1   update failed: the device refused the file or did not end on its version\n"
    "  2   wrong command line\n"
    "  3   no Vellamox connected (or none as --device names it)\n"
    "  4   this user may not open the Vellamox's serial port\n"
    "  5   the serial port is in use by another program (the Vellamox Utility?),\n"
    "      or another program is updating the Vellamox\n"
    "  6   the OS or key file is not valid (not a regular readable file, no version,\n"
    "      unusable name)\n"
    "  7   the OS file is older than the device's firmware (see --allow-older)\n"
    "  8   the Vellamox disk: not found, recovery disk, went away, copy, check or\n"
    "      eject failed\n"
    "  9   the Vellamox went away during the update\n"
    "  10  the factory reset was not confirmed\n"
    "  11  the result could not be written (standard output closed or full)\n"
    "  12  more than one Vellamox is connected: choose one with --device\n"
    "  13  update of several devices: at least one of them failed (the table says\n"
    "      which and why)\n"
    "  14  the Vellamox could not be reserved for this program (no usable lock\n"
    "      folder: /run/vellamox, else /run/lock); nothing was sent to it\n"
    "  15  a different Vellamox is on the chosen device's USB port now (another\n"
    "      USB or version serial number); nothing more was sent to it\n"
    "  16  backup incomplete: the disk went away, or a file could not be read\n"
    "      (see --skip-unreadable); the folder stays, without a manifest\n"
    "  17  the backup's folder cannot be made or written (not writable, disk full)\n"
    "  18  restore refused: the backup is incomplete, damaged, or was made by a\n"
    "      later version of vellamox; nothing was sent to the device\n"
    "  19  restore refused: the backup is of another Vellamox (see --to-other-device)\n"
    "  20  restore refused: the backup does not fit on the data disk; nothing written\n"
    "  21  restore failed: a file could not be written or did not read back as\n"
    "      written, or the disk went away (the files restored before are listed)\n"
    "  130 interrupted (Ctrl-C, SIGTERM, SIGHUP) before anything was done, or a\n"
    "      backup stopped at its next file (left incomplete) or a restore after the\n"
    "      file it wrote (the device ejected in both cases); an update\n"
    "      cannot be stopped once started: it finishes and ends with its own code\n"
    "      (with several devices, every one of them finishes)\n"
    "\n"
    "Every failure is told in one line on standard error. Text that a device\n"
    "sends is shown with its control characters and the bytes that are not UTF-8\n"
    "escaped (\\x1b). Arguments are taken as the bytes given: a file name that is\n"
    "not UTF-8 names that file, a serial number may be given as it is shown.\n";

/// Log records: dropped, or with --verbose on standard error; `log` prints
/// them on standard output, one line each.
class LineLog : public wxLog
{
public:
    // A null `out` drops every record. RunCommand starts with null, or with stderr for --verbose.
    explicit LineLog(FILE* out) : m_out(out) {}
    // Lets OnOneDevice turn the records to standard output for `log` while this target is already
    // installed.
    void SetOut(FILE* out) { m_out = out; }

protected:
    // `m_out` only picks the route; nothing is written to the FILE itself. Standard output goes
    // through Print, so that a failed write shows up in g_out, which ends Log and sets the exit
    // code in Run.
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override
    {
        // The records carry device text (console lines, its serial number);
        // whatever escaped the escaping of their makers is escaped here.
        if (m_out == stdout) {
            Print(Shown(msg) + "\n");
        } else if (m_out) {
            // Any stream other than stdout ends up here, whichever it is: WriteMessage is the one
            // way this program writes its messages.
            WriteMessage(Shown(msg) + "\n");
        }
    }
    // Overridden so that the message goes out bare: wxLog's own version puts a time stamp and a
    // level prefix before the text, which would stand in front of each console line of `log`.
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        DoLogTextAtLevel(level, msg);
    }

private:
    // Not owned and never closed here; null means that records are dropped.
    FILE* m_out;
};

/// Waits, on the chosen port, until the device's version block is known or
/// time runs out. Returns ExitOk, or the failure's exit code after its line on
/// standard error.
int FindDevice(DeviceConnection& connection, Clock::time_point end, Ending& ending)
{
    // `end` is a point in time, not a duration, so a caller can spend part of the same allowance
    // on choosing the device first.
    const Greeting greeting = AwaitVersionBlock(connection, end);
    return greeting.exitCode == ExitOk ? ExitOk
                                       : Failure(ending, greeting.exitCode, greeting.code, greeting.problem);
}

// Needs a connection whose version block is already known, as OnOneDevice makes sure of before the
// call. The device's texts go into the JSON object as they are and through Shown for the terminal,
// since they may hold control characters.
void Status(DeviceConnection& connection, const std::vector<wxString>& others, bool json, Ending& ending)
{
    wxString bootBuild;
    wxString build;
    wxString sdk;
    connection.GetDeviceInfo(&bootBuild, &build, &sdk);
    ending.json["code"] = "connected";
    ending.json["connected"] = true;
    ending.json["port"] = Utf8(connection.GetPortPath());
    ending.json["usbPort"] = Utf8(connection.GetDevicePort());
    ending.json["sdkVersion"] = Utf8(sdk);
    ending.json["build"] = Utf8(build);
    ending.json["bootBuild"] = Utf8(bootBuild);
    ending.json["serialNumber"] = Utf8(connection.GetSerialNumber());
    ending.json["target"] = Utf8(connection.GetTarget());
    ending.json["otherDevices"] = Json::Value(Json::arrayValue);
    wxString otherList;
    // One pass builds both forms of the list: an array for JSON and, for the text, a joined line
    // such as "1-2, 1-4".
    for (const wxString& other : others) {
        ending.json["otherDevices"].append(Utf8(other));
        otherList += (otherList.empty() ? "" : ", ") + other;
    }
    // The object is complete at this point and Run prints it; a text as well would break the
    // promise of one JSON object on standard output.
    if (json) {
        return;
    }
    std::string text = "Vellamox connected on " + Utf8(connection.GetPortPath()) + " (USB port " +
                       Utf8(connection.GetDevicePort()) + ")\n" + "  SDK version:   " + Shown(sdk) + "\n" +
                       "  build:         " + Shown(build) + "\n" + "  boot build:    " + Shown(bootBuild) +
                       "\n" + "  serial number: " + Shown(connection.GetSerialNumber()) + "\n" +
                       "  target:        " + Shown(connection.GetTarget()) + "\n";
    if (!others.empty()) {
        text += "Also connected on USB port " + Utf8(otherList) + " (choose with --device).\n";
    }
    Print(text);
}

/// Where the update's progress goes: standard output, or the descriptor given
/// with --progress-fd, whose failures are not the command's: nobody reading
/// the progress any more does not stop the update.
class ProgressSink
{
public:
    // With a negative `fd`, m_output is built on it too but never written to, because Write then
    // takes the way through Print.
    explicit ProgressSink(int fd) : m_fd(fd), m_output(fd) {}
    // Asks about the descriptor the progress really goes to: with --progress-fd on a pipe the
    // answer is no, even when standard output is a terminal.
    bool Terminal() const { return isatty(m_fd < 0 ? STDOUT_FILENO : m_fd) == 1; }
    // The two ways differ in what a failure means. A failed Print is kept in g_out and turns the
    // exit code into ExitWriteFailed in Run, while nobody looks at the state of m_output.
    void Write(const std::string& text)
    {
        if (m_fd < 0) {
            Print(text);
        } else {
            m_output.Write(text);
        }
    }

private:
    // Negative: standard output.
    int m_fd;
    Output m_output;
};

/// Progress as one line that rewrites itself on a terminal, as plain lines
/// (one per change of text, one per tenth of a copy) otherwise.
class LineProgress : public ProgressObserver
{
public:
    // The terminal question is asked once, so the style of the lines cannot change in the middle
    // of an operation. The sink is held by reference and has to outlive this object; the callers
    // declare it just before.
    explicit LineProgress(ProgressSink& sink) : m_sink(sink), m_terminal(sink.Terminal()) {}
    // Closes an open line also when the caller leaves without calling Finish itself. After an
    // explicit Finish it writes nothing.
    ~LineProgress() override { Finish(); }
    LineProgress(const LineProgress&) = delete;
    LineProgress& operator=(const LineProgress&) = delete;

    // Turns a step into text and decides whether it is worth writing. A fraction of 0.375 gives
    // "37 %" (cut, not rounded) and tenth 3; a fraction of 1 gives "100 %" and tenth 10. A
    // negative fraction means that no share is known: no percentage is added.
    void OnProgress(const OperationProgress& progress) override
    {
        std::string text = Shown(progress.message);
        // -1 stands for "no percentage", so the change from a message without one to the same
        // message at 0 % (tenth 0) counts as a change.
        int tenth = -1;
        if (progress.fraction >= 0) {
            const int percent = static_cast<int>(progress.fraction * 100);
            text += " " + std::to_string(percent) + " %";
            tenth = percent / 10;
        }
        if (m_terminal) {
            // An unchanged text is not drawn again. The comparison is with the whole text, so on a
            // terminal each new percent is shown, not only each tenth.
            if (text != m_last) {
                // Back to the start of the line, the text, the rest cleared.
                m_sink.Write("\r" + text + "\033[K");
                // The cursor now stands behind the text with no newline; Finish has to supply it
                // before anything else is printed.
                m_open = true;
            }
        } else if (progress.message != m_lastMessage || tenth != m_lastTenth) {
            // A plain line appears when the message or the tenth differs from the last call. Going
            // from 30 % to 34 % of one message stays silent; reaching 40 % writes the next line.
            m_sink.Write(text + "\n");
        }
        // Remembered on every call, written or not, so that the next call is compared with the
        // latest progress.
        m_last = text;
        m_lastMessage = progress.message;
        m_lastTenth = tenth;
    }

    // Ends the rewritten line so that the result, a warning or an error starts on a line of its
    // own. It can be called repeatedly: without an open line, which includes every output that is
    // not a terminal, it does nothing.
    void Finish()
    {
        if (m_open) {
            m_sink.Write("\n");
            m_open = false;
        }
    }

private:
    ProgressSink& m_sink;
    bool m_terminal;
    // True while the terminal's progress line has no newline yet.
    bool m_open = false;
    std::string m_last;
    wxString m_lastMessage;
    // -2 is a value OnProgress never computes (it yields -1 or a tenth), so the first progress is
    // written even when its message is empty and equals the initial m_lastMessage.
    int m_lastTenth = -2;
};

// Folds the detailed codes into the fewer exit codes of the help text; what gets lost here is
// still in the JSON "code" that CodeName gives. The switch has no default, so a compiler that
// warns about unhandled enumerators points here when UpdateCode grows.
int ExitCodeOf(UpdateCode code)
{
    switch (code) {
    case UpdateCode::Success:
        return ExitOk;
    case UpdateCode::Failed:
        return ExitUpdateFailed;
    // A file name that cannot be sent is the user's to change, just like a bad file, and shares
    // its exit code.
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
    case UpdateCode::DiskLost:
    case UpdateCode::RemoveFailed:
        return ExitDiskProblem;
    case UpdateCode::DeviceBusy:
        return ExitPortInUse;
    case UpdateCode::NoClaim:
        return ExitNoClaim;
    case UpdateCode::DifferentDevice:
        return ExitDifferentDevice;
    // An unknown version shares the exit code of a lost device: in all three cases the device did
    // not do, or did not tell, what the update had to wait for.
    case UpdateCode::DeviceVersionUnknown:
    case UpdateCode::DeviceNotFound:
    case UpdateCode::StillConnected:
        return ExitDeviceLost;
    }
    // Reached only by a value without a case above; it counts as a failure, never as success.
    return ExitUpdateFailed;
}

// The names are part of the JSON output that other programs read. UpdateMany reads them too: it
// counts a child as succeeded only if it exits with ExitOk and its "code" is exactly "success", so
// changing that word here alone would make every update of several devices look failed.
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
    case UpdateCode::DiskLost:
        return "disk-lost";
    case UpdateCode::DeviceBusy:
        return "device-busy";
    case UpdateCode::NoClaim:
        return "no-claim";
    case UpdateCode::DifferentDevice:
        return "different-device";
    }
    return "?";
}

/// The files are looked at before the device is searched for: what is wrong
/// with them is known at once, and no wait can mend it. False after the
/// failure was told.
bool CheckFiles(const wxString& osPath, const wxString& keyPath, Ending& ending)
{
    // Required by the call but not used afterwards: here it matters only that a version can be
    // read from the file.
    wxString version;
    wxString reason;
    const wxString error = ReadFirmwareFileVersion(osPath, version, &reason);
    if (!error.empty()) {
        // The kind of error is told apart by its translated text, so this string has to stay the
        // same as the one ReadFirmwareFileVersion returns. Any other text counts as a file that
        // could not be opened. The exit code is ExitBadFile in both cases; only the JSON "code"
        // differs.
        const bool unreadable = error != _("Update Error: Invalid firmware file.");
        Failure(ending, ExitBadFile,
                CodeName(unreadable ? UpdateCode::CannotOpenFile : UpdateCode::InvalidFile),
                wxString::Format("the OS file %s cannot be used: %s", osPath, reason));
        return false;
    }
    // An empty path means that no --key was given, and there is nothing to check.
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

// Runs one update and translates its result into the ending. `device` is the identity settled by
// OnOneDevice; the update gets it so that it can tell a different device on the same port. With
// several devices this same function runs in each child process.
void Update(DeviceConnection& connection, const DeviceIdentity& device, const Settings& settings,
            const wxString& osPath, const wxString& keyPath, bool allowOlder, bool json, int progressFd,
            Ending& ending)
{
    // The last point at which a request to end still stops the command. From the Unstoppable below
    // on, an update runs to its end, so this check has to stay before it.
    if (Interrupted()) {
        Failure(ending, ExitInterrupted, "interrupted", "interrupted before the update began");
        return;
    }
    // Noted before the run, so the object names the device and its old version also when the
    // update fails. "versionBefore" in particular has to be read now, because the update is there
    // to change it.
    ending.json["usbPort"] = Utf8(connection.GetDevicePort());
    ending.json["serialNumber"] = Utf8(connection.GetSerialNumber());
    ending.json["versionBefore"] = Utf8(connection.GetSDKVersion());
    ProgressSink sink(progressFd);
    LineProgress progress(sink);
    // With --json and no descriptor there is no observer, which keeps standard output down to the
    // one JSON object. With --json and --progress-fd, as UpdateMany starts its children, the
    // progress goes to the descriptor and the object to standard output.
    FirmwareUpdate update(connection, json && progressFd < 0 ? nullptr : &progress);
    update.SetTimings(settings.timings);
    update.SetDevice(device);
    UpdateResult result;
    {
        // The scope limits this to the run itself; once it closes, the result is reported in the
        // usual way.
        Unstoppable unstoppable("an update cannot be stopped once started; it will finish");
        result = update.Run(osPath, keyPath, allowOlder);
    }
    // Has to come before the result is printed, which would otherwise continue the terminal's open
    // progress line.
    progress.Finish();
    ending.code = ExitCodeOf(result.code);
    // The fields are set for success and failure alike, so a reader finds the same names in both.
    // They also fill the table of UpdateMany, which reads "serialNumber", "versionBefore",
    // "deviceVersion", "message" and "deviceReason" from this object.
    ending.json["code"] = CodeName(result.code);
    ending.json["message"] = Utf8(result.message);
    ending.json["deviceVersion"] = Utf8(result.deviceVersion);
    ending.json["deviceReason"] = Utf8(result.deviceReason);
    ending.json["step"] = UpdateStepName(result.step);
    ending.json["leftAsDisk"] = result.leftAsDisk;
    if (ending.code == ExitOk) {
        if (!json) {
            Print(Shown(result.message) + "\n");
        }
        return;
    }
    // On standard error the device's own words are joined to the message; in the JSON object they
    // stay apart as "deviceReason".
    wxString line = result.message;
    if (!result.deviceReason.empty()) {
        line += " The device said: " + result.deviceReason;
    }
    Failure(ending.code, line);
}

// Backup and restore share DataDiskCode, and `restore` matters for one code only: a disk that went
// away leaves an incomplete backup in the one case and a failed restore in the other.
int ExitCodeOf(DataDiskCode code, bool restore)
{
    switch (code) {
    case DataDiskCode::Success:
        return ExitOk;
    case DataDiskCode::DeviceGone:
        return ExitNoDevice;
    case DataDiskCode::DifferentDevice:
        return ExitDifferentDevice;
    case DataDiskCode::DeviceBusy:
        return ExitPortInUse;
    case DataDiskCode::NoClaim:
        return ExitNoClaim;
    case DataDiskCode::DiskNotFound:
    case DataDiskCode::RecoveryDisk:
    case DataDiskCode::UnmountFailed:
        return ExitDiskProblem;
    case DataDiskCode::DiskLost:
        return restore ? ExitRestoreFailed : ExitBackupIncomplete;
    case DataDiskCode::UnreadableFile:
        return ExitBackupIncomplete;
    case DataDiskCode::HostWriteFailed:
        return ExitBackupFolder;
    case DataDiskCode::Stopped:
        return ExitInterrupted;
    // These three are found in the backup's folder and not on the device: the backup itself is
    // refused.
    case DataDiskCode::Incomplete:
    case DataDiskCode::Damaged:
    case DataDiskCode::LaterVersion:
        return ExitBackupRefused;
    case DataDiskCode::OtherDevice:
        return ExitOtherDevice;
    case DataDiskCode::NoSpace:
        return ExitNoSpace;
    case DataDiskCode::WriteFailed:
    case DataDiskCode::CopyMismatch:
        return ExitRestoreFailed;
    }
    return ExitRestoreFailed;
}

// The values are matched by position: their order here has to be the order in which
// DiskSteps::Timings takes them. Two swapped durations would still compile.
DiskSteps::Timings DiskTimings(const Settings& settings)
{
    const FirmwareUpdate::Timings& t = settings.timings;
    return {t.diskEject, t.dataDisk, t.device, t.ejectRetryPause};
}

/// The ending of a backup or a restore: its JSON fields, its line.
void EndDataDisk(const DataDiskResult& result, bool restore, bool json, Ending& ending)
{
    // The exit code is settled first, since the lines below choose by it between the message on
    // standard output and the failure on standard error.
    ending.code = ExitCodeOf(result.code, restore);
    ending.json["code"] = DataDiskCodeName(result.code);
    ending.json["message"] = Utf8(result.message);
    ending.json["backup"] = Utf8(result.backupFolder);
    ending.json["files"] = Json::UInt64(result.files);
    ending.json["bytes"] = Json::UInt64(result.bytes);
    ending.json["linked"] = Json::UInt64(result.linked);
    ending.json["step"] = UpdateStepName(result.step);
    ending.json["leftAsDisk"] = result.leftAsDisk;
    // Paths arrive as bytes and are converted twice on their way into JSON, because a file name
    // need not be valid UTF-8.
    ending.json["failedPath"] = Utf8(FromBytes(result.failedPath));
    // Set to an array before the loop, so that readers find an empty array and not a missing field
    // when there are no warnings. "restored" below is treated the same way.
    ending.json["warnings"] = Json::Value(Json::arrayValue);
    for (const wxString& warning : result.warnings) {
        ending.json["warnings"].append(Utf8(warning));
        // Warnings are told for a success as well. With --json they are in the object only, so
        // that standard error keeps to the failure line.
        if (!json) {
            WriteMessage("vellamox: warning: " + Shown(warning) + "\n");
        }
    }
    ending.json["restored"] = Json::Value(Json::arrayValue);
    for (const std::string& path : result.restored) {
        ending.json["restored"].append(Utf8(FromBytes(path)));
    }
    if (ending.code == ExitOk) {
        if (!json) {
            Print(Shown(result.message) + "\n");
        }
        return;
    }
    // A restore that ended early may already have replaced files. They are listed so that the user
    // knows which ones are new; the list goes to standard output, before the failure line is
    // written to standard error.
    if (restore && !json && !result.restored.empty()) {
        std::string list = "Restored and checked before it ended:\n";
        for (const std::string& path : result.restored) {
            list += "  " + Shown(FromBytes(path)) + "\n";
        }
        Print(list);
    }
    Failure(ending.code, result.message);
}

// Interrupted is kept apart from No because Reset ends with a different exit code for each.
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
    // Reads until a whole line has come and accepts exactly "y", "Y" and "yes". An empty line,
    // "Yes" or "y " with a space after it is a No, as is the end of the input before a newline. In
    // doubt, nothing is erased.
    Print(Utf8(question) + " [y/N] ");
    std::string typed;
    for (;;) {
        // Built anew in each turn so that `revents` starts at 0: when a signal breaks off the
        // poll, they are not filled in, and the check for input below must not see old values.
        pollfd waits[2] = {{SignalDescriptor(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // EINTR is let through to the check for an interrupt below. Any other failure would repeat
        // at once and keep the loop spinning, so it ends as a No.
        if (poll(waits, 2, -1) < 0 && errno != EINTR) {
            return Answer::No;
        }
        // Asked before the input is read: this order is what lets a request to end win over an
        // answer that arrived in the same turn.
        if (Interrupted()) {
            return Answer::Interrupted;
        }
        // POLLHUP and POLLERR count as input too. The read that follows then returns 0 or an error
        // and ends the question, whereas ignoring them would make poll return at once forever.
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
        // Input can arrive in pieces, as "ye" and then "s" with the newline, so it is gathered
        // until the first newline. What follows that newline is ignored.
        typed.append(bytes, static_cast<size_t>(got));
        const size_t end = typed.find('\n');
        if (end != std::string::npos) {
            const std::string answer = typed.substr(0, end);
            return answer == "y" || answer == "Y" || answer == "yes" ? Answer::Yes : Answer::No;
        }
    }
}

// Sends the factory reset, after a question unless --yes was given. Each way out before
// SendFactoryReset leaves the device as it was. The handler has no JSON form: Parse refuses --json
// for `reset`.
void Reset(DeviceConnection& connection, const DeviceIdentity& device, bool yes, Ending& ending)
{
    // Without --yes standard input is a terminal here, because OnOneDevice has already turned
    // every other case away.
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
    // The question may have been open for long: the device is looked at again.
    connection.RefreshDeviceConnections();
    // `device` goes along so that the reset is tied to the device chosen at the start and not to
    // whichever is on the port by now.
    const ResetResult result = SendFactoryReset(connection, device);
    switch (result.code) {
    case ResetCode::Sent:
        Print("Factory reset sent: the Vellamox erases itself and restarts.\n");
        return;
    // For this and the next three codes the message is completed with the assurance that nothing
    // was sent. WriteFailed goes without it, because there the sending had already begun.
    case ResetCode::DeviceGone:
        ending.code = Failure(ExitNoDevice, result.message + ": the factory reset was not sent");
        return;
    case ResetCode::DifferentDevice:
        ending.code = Failure(ExitDifferentDevice, result.message + ": the factory reset was not sent");
        return;
    case ResetCode::DeviceBusy:
        ending.code = Failure(ExitPortInUse, result.message + ": the factory reset was not sent");
        return;
    case ResetCode::NoClaim:
        ending.code = Failure(ExitNoClaim, result.message + ": the factory reset was not sent");
        return;
    case ResetCode::WriteFailed:
        ending.code = Failure(ExitDeviceLost, result.message);
        return;
    }
}

// Prints nothing itself: the console lines arrive as log records, and LineLog, turned to standard
// output by OnOneDevice, writes them.
void Log()
{
    // Across unplugs and restarts, until Ctrl-C, a termination request, or
    // nobody reads the lines any more.
    while (!Interrupted() && !g_out.Failed()) {
        // Both conditions are looked at again after each short rest, so an interrupt or a closed
        // output ends the command even while the device is silent.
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
    // Goes upwards because open takes the lowest free number. With 0 and 1 closed, the first open
    // returns 0 and the second 1, so each lands where it is needed.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Only EBADF means that the descriptor is closed; after any other outcome it is left
        // alone.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // Noted because writes to /dev/null succeed: without this, Run could not tell that the
        // output reaches nobody.
        outputClosed = outputClosed || fd == STDOUT_FILENO;
        // Opened for reading and writing, as the same call serves standard input and the two
        // outputs.
        const int null = open("/dev/null", O_RDWR);
        // When open already returned the wanted number there is nothing to move, and closing it
        // would undo the work.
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
    // Empty for a valid command line. It may quote an argument byte for byte, so RunCommand passes
    // it through Shown before it is displayed.
    std::string problem;
    std::string command;
    bool verbose = false;
    bool json = false;
    bool yes = false;
    bool allowOlder = false;
    bool all = false;
    // Empty when no --key was given.
    std::string key;
    // The words that are not options: the OS file of `update` or the backup folder of `restore`.
    // Once Parse has found no problem there is exactly one for these two commands, which is why
    // the handlers use files[0] unchecked.
    std::vector<std::string> files;
    // In the order given. For `backups` it holds a serial number that selects stored backups, for
    // all other commands the ID of a connected device.
    std::vector<std::string> devices;
    // -1: not given, the progress goes to standard output.
    int progressFd = -1;
    /// The USB serial number the device on the --device port must have
    /// (handed to each child by `update --all`).
    bool hasUsbSerial = false;
    // May be empty although the option was given, for a device without a USB serial number;
    // whether it was given is told by hasUsbSerial alone.
    std::string usbSerial;
    // backup, restore, backups
    std::string folder;
    bool full = false;
    bool skipUnreadable = false;
    bool toOtherDevice = false;
};

/// A descriptor number given on the command line; -1 when it is not one.
int DescriptorArgument(const std::string& text)
{
    // Accepts "3" if descriptor 3 is open, and refuses "3x" (something follows the number), "1"
    // (below 2, as standard output carries the result) and an empty text, for which strtol would
    // return 0 without complaint.
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    // The upper bound of 1048576 (1 << 20) is tested before the cast, so a long that does not fit
    // an int is never cut down to some other descriptor's number. The fcntl comes last, when the
    // number is known to be in range.
    if (text.empty() || errno != 0 || *end != '\0' || number < 2 || number > 1 << 20 ||
        fcntl(static_cast<int>(number), F_GETFD) == -1) {
        return -1;
    }
    return static_cast<int>(number);
}

// Reads the words in one pass and then checks how they go together. It opens nothing and prints
// nothing: the first thing wrong is described in `problem`, and RunCommand tells it. `args` is a
// copy, so a leading --verbose can be erased from it.
CommandLine Parse(std::vector<std::string> args)
{
    CommandLine line;
    // Taken off before the command is read, since the command has to be args[0] from here on.
    // After the command, --verbose is accepted in the loop below.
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
    // A reference into `args`, as is `arg` in the loop; nothing may be added to or erased from the
    // vector after this point.
    const std::string& command = args[0];
    line.command = command;
    // Returns at once, so whatever follows a request for help is not checked and cannot turn it
    // into an error.
    if (command == "--help" || command == "-h" || command == "help") {
        return line;
    }
    const bool onDevice = command == "status" || command == "update" || command == "reset" ||
                          command == "log" || command == "backup" || command == "restore";
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option that lacks its value matches none of the branches with `hasValue` and falls
        // through to the last one: `update os.pdx --key` ends as "unknown option for update:
        // --key".
        const bool hasValue = i + 1 < args.size();
        // The flag was already set above; here it is only decided whether the command has a JSON
        // form. For `reset` and `log` the word falls through to the last branch and is refused.
        if (arg == "--json" && (command == "status" || command == "update" || command == "list" ||
                                command == "backup" || command == "restore" || command == "backups")) {
            continue;
        }
        if (arg == "--yes" && command == "reset") {
            line.yes = true;
        } else if (arg == "--allow-older" && command == "update") {
            line.allowOlder = true;
        } else if (arg == "--key" && command == "update" && hasValue) {
            // The value is taken as it comes, even with a leading dash, and ++i keeps the loop
            // from reading it as an option of its own.
            line.key = args[++i];
        } else if (arg == "--device" && onDevice && hasValue && !args[i + 1].empty()) {
            // An empty ID is refused by the condition, because further on an empty
            // DeviceRequest::id means that no device was named.
            line.devices.push_back(args[++i]);
        } else if (arg == "--usb-serial" && onDevice && hasValue) {
            line.hasUsbSerial = true;
            // No test for an empty value here, unlike --device: "" is a valid demand for a device
            // without a USB serial number, and UpdateMany can hand it on.
            line.usbSerial = args[++i];
        } else if (arg == "--all" && command == "update") {
            line.all = true;
        } else if (arg == "--progress-fd" && command == "update" && hasValue) {
            line.progressFd = DescriptorArgument(args[++i]);
            if (line.progressFd < 0) {
                // `i` already stands on the value here, so args[i] quotes what was given and not
                // the option.
                line.problem = "--progress-fd takes an open descriptor of 2 or above, not " + args[i];
                return line;
            }
        } else if (arg == "--to" && command == "backup" && hasValue && !args[i + 1].empty()) {
            // --to and --in share one field; each is accepted for one command only, so they cannot
            // meet.
            line.folder = args[++i];
        } else if (arg == "--in" && command == "backups" && hasValue && !args[i + 1].empty()) {
            line.folder = args[++i];
        } else if (arg == "--device" && command == "backups" && hasValue && !args[i + 1].empty()) {
            line.devices.push_back(args[++i]);
        } else if (arg == "--full" && command == "backup") {
            line.full = true;
        } else if (arg == "--skip-unreadable" && command == "backup") {
            line.skipUnreadable = true;
        } else if (arg == "--to-other-device" && command == "restore") {
            line.toOtherDevice = true;
        } else if (arg == "--verbose") {
            line.verbose = true;
        } else if ((command == "update" || command == "restore") && !arg.empty() && arg[0] != '-') {
            // Kept for any number of words; the count is checked after the loop. A word with a
            // leading dash is never a file, so a file called "-os" has to be given as "./-os".
            line.files.push_back(arg);
        } else {
            line.problem = "unknown option for " + command + ": " + arg;
            return line;
        }
    }
    // The first condition that holds gives the message. An unknown command gets here only without
    // further words it could not take: `vellamox foo` is told as an unknown command, `vellamox foo
    // bar` already ended in the loop as an unknown option for foo.
    if (!onDevice && command != "list" && command != "backups") {
        line.problem = "unknown command: " + command;
    } else if (command == "update" && line.files.size() != 1) {
        line.problem = "update takes one OS file";
    } else if (command == "restore" && line.files.size() != 1) {
        line.problem = "restore takes one backup folder";
    } else if (command != "update" && line.devices.size() > 1) {
        line.problem = command + " works on one device: --device once";
    } else if (line.all && !line.devices.empty()) {
        line.problem = "update takes --all or --device, not both";
    } else if (line.hasUsbSerial && line.devices.size() != 1) {
        // One serial number can be compared with one port only, so neither --all nor a missing or
        // repeated --device goes with it.
        line.problem = "--usb-serial goes with one --device";
    } else if (line.progressFd >= 0 && (line.all || line.devices.size() > 1)) {
        // The lines on the descriptor do not say which device they are about, and for several
        // devices UpdateMany needs a pipe of its own for each child.
        line.problem = "--progress-fd is for the update of one device";
    }
    return line;
}

/// `vellamox list`: the bus, and the version block of each free device in
/// serial mode.
void List(const Settings& settings, bool json, Ending& ending)
{
    // Devices are greeted one after the other, each for at most versionProbeMs, so with 2000 ms
    // and three silent devices the list can take about six seconds.
    std::vector<ListedDevice> listed;
    for (const VLK::VellamoxDevice& device : VLK::ListVellamoxDevices(true)) {
        ListedDevice entry;
        entry.device = device;
        // After an interrupt the remaining devices are no longer greeted but still entered, so the
        // array in the JSON object covers the whole bus.
        if (!Interrupted()) {
            entry.hasVersion =
                ReadVersionBlock(device, settings.versionProbeMs, &entry.version, &entry.problem);
        }
        listed.push_back(entry);
    }
    // Filled before the endings below are told apart, so "devices" is there, possibly empty, also
    // for an interrupt and when nothing is connected.
    ending.json["devices"] = Json::Value(Json::arrayValue);
    for (const ListedDevice& entry : listed) {
        ending.json["devices"].append(DeviceJson(entry, true));
    }
    if (Interrupted()) {
        Failure(ending, ExitInterrupted, "interrupted", "interrupted");
        return;
    }
    // An empty bus is a failure with its own exit code, so a script can use `list` to ask whether
    // a device is there. ListBackups, in contrast, ends well with nothing to show.
    if (listed.empty()) {
        if (!json) {
            Print("No Vellamox connected.\n");
        }
        Failure(ending, ExitNoDevice, "no-device", "no Vellamox found: plug it in and unlock it");
        return;
    }
    ending.json["code"] = "listed";
    if (!json) {
        Print(DeviceTable(listed, true));
    }
}

// Makes one backup with the options of the command line and reports it through EndDataDisk.
// `device` is the identity settled by OnOneDevice, so a different device on the port can be
// noticed.
void BackUp(DeviceConnection& connection, const DeviceIdentity& device, const Settings& settings,
            const CommandLine& line, Ending& ending)
{
    // Entered before the run, so that the object names the device whatever the result is.
    ending.json["usbPort"] = Utf8(connection.GetDevicePort());
    ending.json["serialNumber"] = Utf8(connection.GetSerialNumber());
    ProgressSink sink(-1);
    LineProgress progress(sink);
    // Without an observer nothing but the JSON object reaches standard output.
    DataDiskBackup backup(connection, line.json ? nullptr : &progress);
    backup.SetTimings(DiskTimings(settings));
    backup.SetDevice(device);
    // Without --to no root is set, and the one DataDiskBackup has by itself stays in force.
    if (!line.folder.empty()) {
        backup.SetRoot(FromBytes(line.folder));
    }
    backup.SetFull(line.full);
    backup.SetSkipUnreadable(line.skipUnreadable);
    // Unlike an update, a backup can be stopped: at its next file.
    backup.SetStopRequest([] { return Interrupted(); });
    const DataDiskResult result = backup.Run();
    // Closes the progress line before EndDataDisk writes warnings and the result.
    progress.Finish();
    EndDataDisk(result, false, line.json, ending);
}

// The counterpart of BackUp, with the same order of steps; the `true` given to EndDataDisk selects
// the exit codes of a restore and the list of restored files.
void RestoreBackup(DeviceConnection& connection, const DeviceIdentity& device, const Settings& settings,
                   const CommandLine& line, Ending& ending)
{
    ending.json["usbPort"] = Utf8(connection.GetDevicePort());
    ending.json["serialNumber"] = Utf8(connection.GetSerialNumber());
    ProgressSink sink(-1);
    LineProgress progress(sink);
    DataDiskRestore restore(connection, line.json ? nullptr : &progress);
    restore.SetTimings(DiskTimings(settings));
    restore.SetDevice(device);
    // Unless --to-other-device was given this is false, and a backup of another Vellamox ends with
    // the code OtherDevice.
    restore.SetAllowOtherDevice(line.toOtherDevice);
    // Stopped after the file it writes, never inside one.
    restore.SetStopRequest([] { return Interrupted(); });
    const DataDiskResult result = restore.Run(FromBytes(line.files[0]));
    progress.Finish();
    EndDataDisk(result, true, line.json, ending);
}

/// `vellamox backups`: what the backup folder holds, newest first.
void ListBackups(const CommandLine& line, Ending& ending)
{
    // Works on folders alone: no device is looked for, so the command can be used with nothing
    // plugged in.
    const wxString root = line.folder.empty() ? backupstore::DefaultRoot() : FromBytes(line.folder);
    // A serial number is first turned into the folder name that backups are kept under, since it
    // may hold characters that a folder name cannot. An empty name selects the backups of all
    // devices.
    const wxString device =
        line.devices.empty() ? wxString() : backupstore::FolderNameOf(FromBytes(line.devices[0]));
    const std::vector<backupstore::Listed> listed = backupstore::List(root, device);
    // Set before anything is known about the number of backups: an empty folder is a valid answer,
    // with an empty array.
    ending.json["code"] = "listed";
    ending.json["folder"] = Utf8(root);
    ending.json["backups"] = Json::Value(Json::arrayValue);
    std::vector<std::vector<std::string>> rows = {{"DEVICE", "DATE", "FILES", "BYTES", "STATE", "FOLDER"}};
    for (const backupstore::Listed& backup : listed) {
        Json::Value entry(Json::objectValue);
        // The manifest is relied on for complete backups only; for the others the name of the
        // device's folder tells whose they are.
        const wxString serial =
            backup.complete ? FromBytes(backup.manifest.serialNumber) : backup.deviceFolder;
        entry["folder"] = Utf8(backup.folder);
        entry["device"] = Utf8(backup.deviceFolder);
        entry["serialNumber"] = Utf8(serial);
        // Likewise, an incomplete backup is dated by the name of its own folder.
        entry["created"] = backup.complete ? backup.manifest.created : Utf8(backup.name);
        entry["complete"] = backup.complete;
        entry["problem"] = Utf8(FromBytes(backup.problem));
        entry["files"] = Json::UInt64(backup.files);
        entry["bytes"] = Json::UInt64(backup.bytes);
        ending.json["backups"].append(entry);
        // Incomplete backups show "-" in the table because their counts say nothing about a
        // finished backup; the JSON entry carries the numbers together with "complete": false.
        rows.push_back(
            {Shown(serial), Shown(backup.name), backup.complete ? std::to_string(backup.files) : "-",
             backup.complete ? std::to_string(backup.bytes) : "-",
             backup.complete ? "complete" : "incomplete (" + backup.problem + ")", Shown(backup.folder)});
    }
    if (line.json) {
        return;
    }
    Print(listed.empty() ? "No backups in " + Shown(root) + ".\n" : TextTable(rows));
}

/// `update --all` or with several --device: the files once, the devices
/// named, then one child process each.
void UpdateSeveral(const CommandLine& line, const Settings& settings, Ending& ending)
{
    // Prepares what the children need and leaves the running to UpdateMany. Everything that can be
    // refused for all devices together is refused here, before the first process starts.
    ManyUpdates updates;
    updates.osPath = FromBytes(line.files[0]);
    updates.keyPath = FromBytes(line.key);
    updates.allowOlder = line.allowOlder;
    updates.json = line.json;
    updates.verbose = line.verbose;
    const FirmwareUpdate::Timings& t = settings.timings;
    // A working child may be silent for as long as its longest single wait, so the limit is the
    // largest of them: with waits of 30, 60 and 180 seconds it is 180. A smaller one would show
    // healthy updates as not answering. findDeviceMs is converted because std::max needs all
    // values in the list to be of one type.
    updates.silentLimit = std::max({t.diskEject, t.dataDisk, t.device, t.deviceRestart, t.install,
                                    t.flashComplete, std::chrono::milliseconds(settings.findDeviceMs)});
    // Each child checks the files again when it runs OnOneDevice. Checking here as well tells a
    // bad file once, and not once per device.
    if (!CheckFiles(updates.osPath, updates.keyPath, ending)) {
        return;
    }
    if (line.all) {
        for (const VLK::VellamoxDevice& device : VLK::ListVellamoxDevices(false)) {
            updates.ports.push_back(device.portPath);
            // Start passes this on as --usb-serial, so a child refuses when the device on its port
            // was swapped between this look and its own.
            updates.usbSerials[device.portPath] = device.usbSerial;
        }
        if (updates.ports.empty()) {
            Failure(ending, ExitNoDevice, "no-device", "no Vellamox found: plug it in and unlock it");
            return;
        }
    } else {
        std::vector<wxString> ids;
        for (const std::string& id : line.devices) {
            ids.push_back(FromBytes(id));
        }
        // One deadline for all the names together; it does not start again with each --device.
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(settings.findDeviceMs);
        // ChooseDevices has told its failure already. One ID that cannot be found stops the whole
        // command, so no part of the named devices is updated.
        if (ChooseDevices(ids, settings.versionProbeMs, end, ending, &updates.ports) != ExitOk) {
            return;
        }
        // Noted for every device on the bus, also those not chosen. That does no harm: Start looks
        // entries up by the ports in `updates.ports`.
        for (const VLK::VellamoxDevice& device : VLK::ListVellamoxDevices(false)) {
            updates.usbSerials[device.portPath] = device.usbSerial;
        }
    }
    UpdateMany(updates, ending);
}

/// `status`, `update`, `reset` and `log` of one device: the device is chosen,
/// then looked for on its port until its version block is known.
void OnOneDevice(const CommandLine& line, const Settings& settings, LineLog& log, Ending& ending)
{
    // `found` carries the state through the stages below: each runs only while it is ExitOk, and
    // the first failure, told where it happens, is kept to the end. The function does not return
    // early there because `status` still has something to say about a device that could not be
    // used.
    const bool isUpdate = line.command == "update";
    if (isUpdate && !CheckFiles(FromBytes(line.files[0]), FromBytes(line.key), ending)) {
        return;
    }
    // Asked before the search, so a script that forgot --yes learns it at once and not after
    // waiting for a device.
    if (line.command == "reset" && !line.yes && isatty(STDIN_FILENO) != 1) {
        ending.code = Failure(ExitNotConfirmed, "the factory reset needs --yes when not run from a terminal");
        return;
    }
    DeviceRequest request;
    request.id = line.devices.empty() ? wxString() : FromBytes(line.devices[0]);
    // These commands change the device or take it through its data disk, so with several devices
    // connected they refuse to guess. `status` and `log` take the first one.
    request.onlyOne =
        isUpdate || line.command == "reset" || line.command == "backup" || line.command == "restore";
    request.probeMs = settings.versionProbeMs;
    // One deadline for ChooseDevice and FindDevice together: if finding the device uses 4 of 10
    // seconds, 6 are left for its version block.
    request.end = Clock::now() + std::chrono::milliseconds(settings.findDeviceMs);
    wxString port;
    std::vector<wxString> others;
    int found = ChooseDevice(request, line.json, ending, &port, &others);
    // The device link's records are the console lines that `log` is for, from
    // the chosen device only.
    if (line.command == "log") {
        // Switched only after the choice, because looking for a serial number greets several
        // devices, whose records do not belong in the output.
        log.SetOut(stdout);
    }
    // The device as it was chosen: the one on that port then, and the serial
    // number it was named by (given, or handed down by `update --all`).
    DeviceIdentity chosen;
    if (found == ExitOk) {
        chosen.port = port;
        // The bus is read once more for the USB serial number, as ChooseDevice returns the port
        // alone. If the device has gone in the meantime, usbSerial stays empty.
        for (const VLK::VellamoxDevice& device : VLK::ListVellamoxDevices(false)) {
            if (device.portPath == port) {
                chosen.usbSerial = device.usbSerial;
            }
        }
        // This is how a child of `update --all` notices that the device its parent saw was
        // replaced. It is compared before the port is opened, so nothing is sent to the wrong
        // device.
        if (line.hasUsbSerial && chosen.usbSerial != FromBytes(line.usbSerial)) {
            found = Failure(ending, ExitDifferentDevice, "different-device",
                            wxString::Format("a different Vellamox is on USB port %s now (USB serial \"%s\")",
                                             port, chosen.usbSerial));
        }
    }
    // Stays null unless the device was found; each use further down is reached only with `found`
    // equal to ExitOk.
    std::unique_ptr<DeviceConnection> connection;
    if (found == ExitOk) {
        connection = std::make_unique<DeviceConnection>(nullptr);
        // Ties the connection to the chosen port before FindDevice waits on it; otherwise it could
        // settle on another connected device.
        connection->UseDeviceAt(port);
        found = FindDevice(*connection, request.end, ending);
    }
    // Named by its serial number, it must still say it; from here on the
    // serial number it says is the one it must keep saying.
    const bool bySerialNumber =
        !request.id.empty() && KindOfDeviceId(request.id) == DeviceIdKind::SerialNumber;
    if (found == ExitOk &&
        (!connection->ChosenDevice().Matches(chosen) ||
         (bySerialNumber && !SameSerialNumber(request.id, connection->GetSerialNumber())))) {
        // The device was exchanged between the choice and the greeting. The text names what is
        // there now and what was expected: the serial number if the user gave one, else the
        // description of the chosen identity.
        found = Failure(
            ending, ExitDifferentDevice, "different-device",
            wxString::Format("a different Vellamox is on USB port %s now (%s, not %s)", port,
                             connection->ChosenDevice().Describe(),
                             bySerialNumber ? wxString::Format("serial %s", request.id) : chosen.Describe()));
    }
    if (found == ExitOk && bySerialNumber) {
        chosen.serialNumber = connection->GetSerialNumber();
    }
    // Handled before the general return on failure, since `status` describes that outcome as well.
    if (line.command == "status") {
        if (found == ExitOk) {
            Status(*connection, others, line.json, ending);
        } else {
            // A device that is there but cannot be used now is not "none".
            const bool there = found == ExitPortInUse || found == ExitPermission;
            // Overrules what the exit code alone suggests: for a port that is in use or may not be
            // opened, "connected" is true while the command still fails.
            ending.json["connected"] = there;
            // The failure line went to standard error already. This is the answer on standard
            // output, given for these endings only; others, such as an interrupt, say nothing
            // about whether a device is there.
            if (!line.json && found == ExitNoDevice) {
                Print("No Vellamox connected.\n");
            } else if (!line.json && there) {
                Print("A Vellamox is connected, but cannot be used now: " +
                      std::string(found == ExitPortInUse ? "another program is using it"
                                                         : "this user may not open it") +
                      ".\n");
            }
        }
        return;
    }
    if (found != ExitOk) {
        return;
    }
    if (isUpdate) {
        Update(*connection, chosen, settings, FromBytes(line.files[0]), FromBytes(line.key), line.allowOlder,
               line.json, line.progressFd, ending);
    } else if (line.command == "reset") {
        Reset(*connection, connection->ChosenDevice(), line.yes, ending);
    } else if (line.command == "backup") {
        BackUp(*connection, chosen, settings, line, ending);
    } else if (line.command == "restore") {
        RestoreBackup(*connection, chosen, settings, line, ending);
    } else {
        // Only `log` is left at this point: `status` has returned, and Parse lets no other command
        // through.
        Log();
    }
}

/// Runs the command; the ending's code and, for --json, its object.
void RunCommand(const CommandLine& line, const Settings& settings, Ending& ending)
{
    // Comes before signals, log and event loop are set up: a wrong command line never gets as far
    // as a device. The line is told on standard error with --json too.
    if (!line.problem.empty()) {
        ending.json["code"] = "usage";
        ending.json["message"] = Utf8(FromBytes(line.problem));
        WriteMessage("vellamox: " + Shown(FromBytes(line.problem)) + " (see vellamox --help)\n");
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

    SignalWatch signals;
    // Becomes wxLog's active target and so belongs to it while installed; the plain pointer is
    // kept for OnOneDevice, which may redirect it.
    LineLog* log = new LineLog(line.verbose ? stderr : nullptr);
    // SetActiveTarget returns the target that was in place; it is held here and put back at the
    // end.
    std::unique_ptr<wxLog> previous(wxLog::SetActiveTarget(log));
    {
        // The loop is made active for the handlers, which rely on events while they wait. The
        // inner scope ends it before the log target is exchanged, so whatever is logged while the
        // handlers' objects go away still reaches LineLog.
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        if (line.command == "list") {
            List(settings, line.json, ending);
        } else if (line.command == "backups") {
            ListBackups(line, ending);
        } else if (line.command == "update" && (line.all || line.devices.size() > 1)) {
            // A single --device does not come this way: the children started by UpdateMany are
            // called with exactly one, and go through OnOneDevice instead of starting processes
            // again.
            UpdateSeveral(line, settings, ending);
        } else {
            OnOneDevice(line, settings, *log, ending);
        }
    }
    // Puts the earlier target back, which wxLog owns again through release(), and deletes the one
    // returned, the LineLog made above.
    delete wxLog::SetActiveTarget(previous.release());
}

} // namespace

int Run(int argc, char** argv, const Settings& settings)
{
    // A reader that goes away must not end the program in the middle of an
    // update: a write then fails with EPIPE, and that is told at the end.
    std::signal(SIGPIPE, SIG_IGN);
    // Has to come before anything is opened, since the first new descriptor would take the place
    // of a closed standard one.
    if (HoldClosedStandardDescriptors()) {
        // Descriptor 1 now leads to /dev/null, where writes succeed, so the closed output has to
        // be recorded by hand.
        g_out.MarkClosed();
    }

    const CommandLine line = Parse(std::vector<std::string>(argv + 1, argv + argc));
    Ending ending;
    // Checked before the command runs, as an update or a reset whose result nobody can learn
    // should not begin. A wrong command line passes: it is told on standard error and touches no
    // device.
    if (g_out.Failed() && line.problem.empty()) {
        // Nothing would reach the caller; nothing is done.
        return Failure(ExitWriteFailed, "standard output is closed: the result could not be written");
    }
    RunCommand(line, settings, ending);
    if (line.json) {
        // The one place where the object is printed, after every kind of ending, which is what
        // keeps it to one object per run.
        Print(JsonLine(ending.json));
    }
    // A result that was lost overrides the command's own code, success included: a caller who gets
    // ExitWriteFailed cannot conclude that nothing was done. ExitUsage stays, since its reason
    // went to standard error.
    if (g_out.Failed() && ending.code != ExitUsage) {
        return Failure(ExitWriteFailed, wxString::Format("the result could not be written: %s",
                                                         wxString(std::strerror(g_out.Error()))));
    }
    return ending.code;
}

int Main(int argc, char** argv, const Settings& settings)
{
    // Set before wxEntryStart, which otherwise creates an application object by itself. wxWidgets
    // owns it and deletes it in wxEntryCleanup.
    wxApp::SetInstance(new wxAppConsole);
    // wxWidgets is shown the program name only. The options belong to Parse, and wxWidgets would
    // try to read them as its own. It is a variable because wxEntryStart takes a reference.
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) {
        std::fprintf(stderr, "vellamox: cannot initialise wxWidgets\n");
        return ExitUsage;
    }
    wxTheApp->CallOnInit();
    // Kept in a variable because wxWidgets has to be taken down between the end of the command and
    // the return.
    const int code = Run(argc, argv, settings);
    // OnExit has to come first: wxEntryCleanup destroys the application object that wxTheApp
    // points to.
    wxTheApp->OnExit();
    wxEntryCleanup();
    return code;
}

} // namespace vellamoxcli
