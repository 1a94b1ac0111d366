// vellamox-sim: plays a Vellamox on a fake USB bus and runs a program (normally
// the Utility) that sees it as real hardware.
//
//     sudo vellamox-sim [options] [-- command args...]
//     vellamox-sim --make-os-file out.vxos --version 2.0.0 [--size MB]
#include "OsFile.h"
#include "Testbed.h"
#include "VirtualVellamox.h"

#include <wx/init.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Arguments are folded into one DeviceOptions, and main then either writes sample files and exits
// or plays the devices and looks after a command. In the second case signals are blocked first,
// then the testbed is made, each device is started from its own copy of the options, and the
// command is spawned last so that it finds them plugged in. From there main sits in sigwait: it
// passes termination signals on to the command, takes over its exit status, and stops the devices
// while the testbed they refer to still exists.
extern char** environ;

namespace {

// Nothing ties this text to the parser in main, so an option added or renamed there has to be
// changed here by hand. The defaults it quotes, such as 1.9.0 and 128, are set in DeviceOptions.
const char* const kUsage =
    "usage: vellamox-sim [options] [-- command args...]\n"
    "       vellamox-sim --make-os-file FILE --version TEXT [--size MB]\n"
    "       vellamox-sim --make-key-file FILE\n"
    "\n"
    "Plays a Vellamox on a umockdev testbed and runs the command under umockdev's\n"
    "preload, so that it finds the device; exits when the command exits. Without a\n"
    "command it runs until interrupted. Needs root: the device's disk is a\n"
    "loop-mounted ext4 image.\n"
    "\n"
    "Device:\n"
    "  --device-version TEXT   firmware (SDK) version it reports (default 1.9.0)\n"
    "  --serial TEXT           serial number it reports\n"
    "  --usb-serial TEXT       serial number of its USB device (default: none)\n"
    "  --port PORT             USB port it is plugged into (default: 1-1)\n"
    "  --devices N             play N devices, on ports 1-1 to 1-N (or from\n"
    "                          --port on), each with a storage of its own; the\n"
    "                          serial numbers count up from --serial\n"
    "  --storage FILE          keep its storage in FILE (created if missing)\n"
    "  --storage-size MB       size of new storage (default 128)\n"
    "  --fast                  short delays of its own (as in the tests)\n"
    "  --answer-delay MS       answer every command this much later\n"
    "  --console-interval MS   print console lines now and then\n"
    "  --deaf-after-plug MS    lose what the host sends in the first MS after each\n"
    "                          plug-in in serial mode (command line not up yet)\n"
    "  --version-order ORDER   shuffled (default), serial-first or serial-last\n"
    "  --version-line-gap MS   pause between the version block's lines\n"
    "  --flash-report-delay MS after a flash, \"flash complete\" this long after\n"
    "                          the version reply (0: in the same burst)\n"
    "  --record FILE           append every command line received to FILE\n"
    "  --control-script FILE   after each \"controller start\", send the control\n"
    "                          messages in FILE: lines \"DELAY_MS TEXT\", e.g.\n"
    "                          \"100 crank 90\", \"0 crankdock 1\", \"50 btn a 1\";\n"
    "                          each TEXT goes out as \"~ctl: TEXT\" DELAY_MS after\n"
    "                          the one before\n"
    "  --quiet                 do not print what the device does\n"
    "Faults:\n"
    "  --never-show-disk       restart into serial mode instead of showing the disk\n"
    "  --ignore-unmount        mount the disk again whenever it is unmounted\n"
    "  --wait-for-eject        leave disk mode only when the disk is ejected, not\n"
    "                          when it is merely unmounted\n"
    "  --fwup-failed TEXT      stop installs with \"fwup: TEXT\" (e.g. \"Update failed: bad signature\")\n"
    "  --fwup-error TEXT       stop installs with \"fwup_error: TEXT\"\n"
    "  --no-flash-complete     never report \"flash complete\"\n"
    "  --vanish-at STEP        leave the bus for good at datadisk, eject, unpack,\n"
    "                          update-restart or flash-restart\n"
    "  --split-at-spaces       split the install command's arguments at spaces\n"
    "  --read-only-disk        mount the data disk read-only\n"
    "  --full-disk             keep the data storage full\n"
    "  --recovery-disk         show the recovery disk (ZEPHRA) on \"datadisk\"\n"
    "  --stop-reading          read nothing from the host after the first version block\n"
    "  --corrupt-copies        spoil a byte of each file under the mount at its first read\n"
    "  --pull-disk WHEN        pull the cable as the host first reads back a file it\n"
    "                          copied to the data disk; \"back\": put it back at once\n"
    "                          (it returns in serial mode), \"out\": it stays out\n"
    "Sample files:\n"
    "  --make-os-file FILE     write an OS file whose \"version\" entry is exactly --version\n"
    "  --size MB               payload size of that OS file (default 1)\n"
    "  --make-key-file FILE    write an opaque key file\n";

// Accepts a whole decimal number from 0 to 1000000000. "250" and "+7" pass; "", "7x" and "-1"
// fail, and *value is then left as it was.
bool ParseInt(const char* text, int* value)
{
    char* end = nullptr;
    // strtol reports overflow only through errno and does not clear it on success, so a value left
    // by an earlier call would reject a good number.
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    // end == text means no digits at all, and a character left at *end means trailing text. The
    // upper bound fits a 32-bit int, so the cast below loses nothing.
    if (errno != 0 || end == text || *end != '\0' || parsed < 0 || parsed > 1000000000L) {
        return false;
    }
    *value = static_cast<int>(parsed);
    return true;
}

// Appends to *text instead of replacing it, so callers pass an empty string. An empty file
// succeeds and adds nothing; after a read error *text may hold the part read so far.
bool ReadWholeFile(const std::string& path, std::string* text)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return false;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text->append(buffer, got);
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must
    // be asked before fclose.
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// `text` with its trailing number counted up by `n`, its width kept:
// "VLX0009" and 2 give "VLX0011", the port "1-2" and 1 gives "1-3". Without a
// trailing number, "-2", "-3"... is added.
std::string CountUp(const std::string& text, int n)
{
    // The first device keeps the text exactly as given, so "ABC" yields "ABC", "ABC-2", "ABC-3"
    // for n = 0, 1, 2.
    if (n == 0) {
        return text;
    }
    // For "1-2" the last non-digit is at index 1, so the number starts at 2. If the text is all
    // digits or empty the search returns npos, and adding 1 wraps to 0: the whole text is the
    // number.
    const size_t digits = text.find_last_not_of("0123456789") + 1;
    const std::string number = text.substr(digits);
    // Up to 18 digits fit an unsigned 64-bit value with room for n; a longer run of digits is
    // treated as plain text and gets the suffix.
    if (number.empty() || number.size() > 18) {
        return text + "-" + std::to_string(n + 1);
    }
    std::string counted =
        std::to_string(std::strtoull(number.c_str(), nullptr, 10) + static_cast<unsigned>(n));
    // Puts back leading zeros that the conversion dropped: "0009" plus 2 becomes "11", then
    // "0011". A carry may still widen the number, as "99" plus 1 gives "100".
    if (counted.size() < number.size()) {
        counted.insert(0, number.size() - counted.size(), '0');
    }
    return text.substr(0, digits) + counted;
}

// Returns the exit code so that main can write "return Fail(...)". Leaving by return rather than
// exit() runs the destructors of the devices and the testbed.
int Fail(const std::string& text)
{
    std::fprintf(stderr, "vellamox-sim: %s\n", text.c_str());
    return 2;
}

// The command runs with the testbed's UMOCKDEV_DIR (set by the testbed) and
// umockdev's preload in front of whatever it preloaded already. It gets no
// system bus: the fake disk's partition is called sda1, a name that a real disk
// of this computer may have, and the system's disk service (UDisks2) must never
// be asked to unmount or power off that one. Without it, the Utility unmounts
// the simulated disk itself.
pid_t SpawnUnderTestbed(const std::vector<std::string>& command, const sigset_t& defaultMask)
{
    // The command's environment is built as a copy; the simulator's own stays unchanged. environ
    // is read at call time, after the testbed was created, so UMOCKDEV_DIR is carried over by the
    // loop.
    std::vector<std::string> env;
    std::string preload = "LD_PRELOAD=libumockdev-preload.so.0";
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "LD_PRELOAD=", 11) == 0) {
            // An inherited "a.so" gives "libumockdev-preload.so.0:a.so"; an empty inherited value
            // adds no separator.
            if ((*e)[11] != '\0') {
                preload += std::string(":") + (*e + 11);
            }
        } else if (std::strncmp(*e, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back(preload);
    // Dropping the variable alone would not do: D-Bus libraries then fall back to the default
    // system bus socket. An address that cannot be connected to keeps them off it.
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/vellamox-sim-no-system-bus");
    // These pointers go into the strings of env, so env must be complete before this loop and stay
    // untouched until the spawn has returned.
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // posix_spawnp wants pointers to non-const characters, hence the copy. The caller passes at
    // least one word, which argv[0] relies on.
    std::vector<std::string> args(command);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A signal mask survives exec. Without this the command would start with SIGINT, SIGTERM,
    // SIGHUP and SIGCHLD blocked, and the signals main forwards would stay pending. The mask
    // counts only with the flag set on the next line.
    posix_spawnattr_setsigmask(&attributes, &defaultMask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // The simulator's own descriptors (the testbed's pseudo-terminal masters,
    // its event socket) are not all close-on-exec, and none is the command's:
    // a command holding a master keeps the device's line open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input, output and error stay open; everything from descriptor 3 up is closed in the
    // child only.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    // Looks the name up in PATH if it has no slash. The error comes back as the return value, not
    // in errno, so strerror is given result.
    const int result = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        std::fprintf(stderr, "vellamox-sim: cannot start %s: %s\n", argv[0], std::strerror(result));
        return -1;
    }
    return pid;
}

} // namespace

// Exit codes: 2 for bad options or a failed setup, 1 without root, 127 when the command cannot be
// started, otherwise the command's own status, or 0 when there is none.
int main(int argc, char** argv)
{
    vsim::DeviceOptions options;
    std::string makeOsFile;
    std::string makeKeyFile;
    std::string osVersion;
    bool haveOsVersion = false;
    int osSizeMiB = 1;
    bool quiet = false;
    int deviceCount = 1;
    std::vector<std::string> command;

    // Options take effect in the order given, and a repeated one overrides the earlier.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the next argument and takes it whatever it looks like, even with a leading
        // dash. False if nothing is left.
        auto value = [&](const char** out) {
            if (i + 1 >= argc) {
                return false;
            }
            *out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        int number = 0;
        if (arg == "--") {
            // The rest is taken as it stands, including words that look like options. A bare "--"
            // at the end leaves the command empty, as if it had not been given.
            command.assign(argv + i + 1, argv + argc);
            break;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--fast") {
            // Replaces the whole timings struct, so single delays such as --answer-delay have to
            // come after --fast to count.
            options.timings = vsim::DeviceTimings::Fast();
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--never-show-disk") {
            options.neverShowDisk = true;
        } else if (arg == "--ignore-unmount") {
            options.ignoreUnmount = true;
        } else if (arg == "--wait-for-eject") {
            options.leaveDiskOnEjectOnly = true;
        } else if (arg == "--no-flash-complete") {
            options.noFlashComplete = true;
        } else if (arg == "--split-at-spaces") {
            options.splitArgumentsAtSpaces = true;
        } else if (arg == "--read-only-disk") {
            options.readOnlyDisk = true;
        } else if (arg == "--full-disk") {
            options.fullDisk = true;
        } else if (arg == "--recovery-disk") {
            options.recoveryInsteadOfData = true;
        } else if (arg == "--stop-reading") {
            options.stopReading = true;
        } else if (arg == "--corrupt-copies") {
            options.corruptCopies = true;
        } else if (!value(&v)) {
            // Calling value() in this condition splits the chain: options without a value must be
            // tested above it, or they would swallow the next argument. It fails only for the last
            // argument; an unknown name followed by another word ends in the final branch.
            return Fail("unknown option or missing value: " + arg + " (see --help)");
        } else if (arg == "--device-version") {
            options.sdkVersion = v;
        } else if (arg == "--serial") {
            options.serialNumber = v;
        } else if (arg == "--usb-serial") {
            options.usbSerial = v;
        } else if (arg == "--port") {
            options.port = v;
        } else if (arg == "--devices" && ParseInt(v, &number) && number >= 1 && number <= 16) {
            deviceCount = number;
        } else if (arg == "--storage") {
            options.storageImage = v;
        } else if (arg == "--storage-size" && ParseInt(v, &number) && number >= 8) {
            options.storageMiB = static_cast<unsigned>(number);
        } else if (arg == "--answer-delay" && ParseInt(v, &number)) {
            options.timings.answerDelayMs = number;
        } else if (arg == "--console-interval" && ParseInt(v, &number)) {
            options.timings.consoleIntervalMs = number;
        } else if (arg == "--deaf-after-plug" && ParseInt(v, &number)) {
            options.timings.deafAfterPlugMs = number;
        } else if (arg == "--version-order" && vsim::ParseVersionOrder(v, &options.versionOrder)) {
        } else if (arg == "--version-line-gap" && ParseInt(v, &number)) {
            options.timings.versionLineGapMs = number;
        } else if (arg == "--flash-report-delay" && ParseInt(v, &number)) {
            options.timings.settleMs = number;
        } else if (arg == "--record") {
            options.recordFile = v;
        } else if (arg == "--control-script") {
            std::string script;
            std::string error;
            if (!ReadWholeFile(v, &script)) {
                return Fail(std::string("cannot read ") + v);
            }
            // Parsed while the options are read, so a malformed script ends the run before any
            // device is plugged in.
            if (!vsim::ParseControlScript(script, &options.controlScript, &error)) {
                return Fail(std::string(v) + ": " + error);
            }
        } else if (arg == "--fwup-failed") {
            options.fwupFailedText = v;
        } else if (arg == "--fwup-error") {
            options.fwupErrorText = v;
        } else if (arg == "--vanish-at" && vsim::ParseVanishStep(v, &options.vanishAt)) {
        } else if (arg == "--pull-disk" && vsim::ParseDiskPull(v, &options.pullDiskDuringCopy)) {
        } else if (arg == "--pull-after-files" && ParseInt(v, &number) && number >= 0) {
            options.pullAfterFiles = number;
        } else if (arg == "--unreadable-file") {
            options.unreadableFile = v;
        } else if (arg == "--owner-data" && ParseInt(v, &number) && number >= 1) {
            options.ownerDataMiB = static_cast<unsigned>(number);
        } else if (arg == "--make-os-file") {
            makeOsFile = v;
        } else if (arg == "--make-key-file") {
            makeKeyFile = v;
        } else if (arg == "--version") {
            osVersion = v;
            // A separate flag, because an empty version text is a valid value for the OS file and
            // must differ from a missing option.
            haveOsVersion = true;
        } else if (arg == "--size" && ParseInt(v, &number)) {
            osSizeMiB = number;
        } else {
            // Also reached by known options whose value was refused, since parsing is part of each
            // condition: "--devices 17" ends here. For the same reason the branches for
            // --version-order, --vanish-at and --pull-disk are empty; their parsers have already
            // stored the result.
            return Fail("bad option: " + arg + " " + v + " (see --help)");
        }
    }

    // Lives until main returns, so wxWidgets stays up for the file writers below and for the
    // devices, which are destroyed earlier with the inner block.
    wxInitializer wx;
    if (!wx.IsOk()) {
        return Fail("cannot initialise wxWidgets");
    }

    // Comes before the root check, so sample files can be made by an ordinary user. Both kinds may
    // be asked for in one run; a command given as well is not started.
    if (!makeOsFile.empty() || !makeKeyFile.empty()) {
        std::string error;
        if (!makeOsFile.empty()) {
            if (!haveOsVersion) {
                return Fail("--make-os-file needs --version");
            }
            // Mebibytes to bytes: 3 becomes 3145728. The cast comes before the shift because 2048
            // << 20 would already overflow an int.
            if (!vsim::MakeOsFile(makeOsFile, osVersion, static_cast<size_t>(osSizeMiB) << 20, &error)) {
                return Fail(error);
            }
            std::printf("wrote %s (version \"%s\")\n", makeOsFile.c_str(), osVersion.c_str());
        }
        if (!makeKeyFile.empty()) {
            if (!vsim::WriteZip(makeKeyFile, {{"key", "vellamox-sim sample key\n"}}, &error)) {
                return Fail(error);
            }
            std::printf("wrote %s\n", makeKeyFile.c_str());
        }
        return 0;
    }

    // Each device gets a copy of the same options, so a named image would be used by all of them
    // at once. With an empty name each has a temporary image of its own.
    if (deviceCount > 1 && !options.storageImage.empty()) {
        return Fail("--storage keeps one device's storage; it cannot be used with --devices");
    }
    if (geteuid() != 0) {
        std::fprintf(stderr,
                     "vellamox-sim: needs root (the device's disk is a loop-mounted image); try sudo\n");
        return 1;
    }
    if (!quiet) {
        options.log = [](const std::string& text) {
            std::fprintf(stderr, "vellamox-sim: %s\n", text.c_str());
        };
    }

    // Signals are taken synchronously by this thread; the device thread started
    // below inherits the blocked mask, the command gets the old one back.
    sigset_t handled;
    sigset_t previous;
    sigemptyset(&handled);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        sigaddset(&handled, sig);
    }
    // sigwait needs its signals blocked. SIGCHLD is among them before the command is spawned, so
    // that one which ends at once leaves the signal pending; unblocked, it would be discarded by
    // default and the loop below would wait on.
    pthread_sigmask(SIG_BLOCK, &handled, &previous);

    int exitCode = 0;
    {
        // Declared before the devices, which keep a reference to it, so it is destroyed after them
        // on every way out of this block.
        vlktestbed::Testbed bed;
        std::vector<std::unique_ptr<vsim::VirtualVellamox>> devices;
        for (int n = 0; n < deviceCount; ++n) {
            vsim::DeviceOptions own = options;
            // The port is set even for a single device, so the choice of the lowest free port in
            // DeviceOptions is not used here. With --port 2-4 and three devices the ports are 2-4,
            // 2-5 and 2-6.
            own.port = CountUp(options.port.empty() ? "1-1" : options.port, n);
            own.serialNumber = CountUp(options.serialNumber, n);
            // Empty means no USB serial number and must stay empty; CountUp would turn it into
            // "-2" for the second device.
            if (!own.usbSerial.empty()) {
                own.usbSerial = CountUp(options.usbSerial, n);
            }
            if (!quiet && deviceCount > 1) {
                // The port is captured by value because own ends with this pass of the loop, while
                // the device may go on logging.
                own.log = [port = own.port](const std::string& text) {
                    std::fprintf(stderr, "vellamox-sim [%s]: %s\n", port.c_str(), text.c_str());
                };
            }
            auto device = std::make_unique<vsim::VirtualVellamox>(bed, own);
            std::string error;
            if (!device->Start(&error)) {
                // Devices started in earlier passes are stopped by their destructors on this
                // return.
                return Fail(error);
            }
            std::fprintf(stderr,
                         "vellamox-sim: Vellamox %s (serial %s) on USB port %s, %s; UMOCKDEV_DIR=%s\n",
                         device->SdkVersion().c_str(), own.serialNumber.c_str(), device->Port().c_str(),
                         device->TtyNode().c_str(), bed.RootDir().c_str());
            devices.push_back(std::move(device));
        }

        pid_t child = -1;
        if (!command.empty()) {
            child = SpawnUnderTestbed(command, previous);
            if (child < 0) {
                return 127;
            }
        } else {
            std::fprintf(stderr,
                         "vellamox-sim: run programs with UMOCKDEV_DIR=%s "
                         "LD_PRELOAD=libumockdev-preload.so.0; Ctrl-C ends\n",
                         bed.RootDir().c_str());
        }
        for (;;) {
            int sig = 0;
            if (sigwait(&handled, &sig) != 0) {
                continue;
            }
            if (sig == SIGCHLD) {
                int status = 0;
                // SIGCHLD also comes when a child is merely stopped or continued, so its arrival
                // alone proves no exit. WNOHANG then returns 0 and the loop goes on instead of
                // blocking here.
                if (child > 0 && waitpid(child, &status, WNOHANG) == child) {
                    // A command that exits with 3 gives 3; one killed by SIGTERM, signal 15, gives
                    // 143, as shells report it.
                    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    break;
                }
                continue;
            }
            if (child > 0) {
                // The simulator does not end on the signal itself but keeps the devices on the bus
                // until the command has exited. The pid is still the command's here, since the
                // loop is left as soon as it has been reaped.
                kill(child, sig);
                continue;
            }
            // Without a command, the first SIGINT, SIGTERM or SIGHUP ends the run with exit code
            // 0.
            break;
        }
        // By now the command has exited or there was none. All devices leave the bus before the
        // first of them is destroyed.
        for (const auto& device : devices) {
            device->Stop();
        }
    }
    return exitCode;
}
