#include "UpdateMany.h"

#include "LineQueue.h"
#include "VellamoxCli.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vellamoxcli {

namespace {

using Clock = std::chrono::steady_clock;

/// The descriptor on which each child writes its progress lines.
constexpr int kChildProgressFd = 3;
/// A terminal's lines are redrawn at most this often.
constexpr std::chrono::milliseconds kRedrawInterval{100};

class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_fd; }
    void Close()
    {
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
};

/// One stream of a child: what came so far, in complete lines.
struct Stream
{
    Descriptor fd;
    std::string text; // unfinished tail, or everything (standard output)

    /// Reads what is there; false at the end of the stream.
    bool ReadSome()
    {
        char buffer[4096];
        const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            return true;
        }
        if (got <= 0) {
            fd.Close();
            return false;
        }
        text.append(buffer, static_cast<size_t>(got));
        return true;
    }

    /// Takes the complete lines read so far.
    std::vector<std::string> TakeLines()
    {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        text.erase(0, start);
        return lines;
    }
};

/// One update, a child process.
struct Child
{
    wxString port;
    pid_t pid = -1;
    Stream out;      // its one JSON object
    Stream err;      // its failure line, or its log with --verbose
    Stream progress; // plain progress lines
    std::string lastProgress;
    std::string lastError;
    /// When it last wrote anything; silent for longer than the update's
    /// longest step, it is not answering (stopped, hung).
    Clock::time_point lastHeard = Clock::now();
    bool silent = false;
    bool ended = false;
    int status = 0;
    Json::Value result{Json::objectValue};
    bool succeeded = false;
};

bool MakePipe(Descriptor* readEnd, Descriptor* writeEnd)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    *readEnd = Descriptor(ends[0]);
    *writeEnd = Descriptor(ends[1]);
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    return true;
}

std::string OwnExecutable()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return "/proc/self/exe";
    }
    path[length] = '\0';
    return path;
}

/// Starts `vellamox update --device PORT ...` for one device. Its standard
/// streams and progress descriptor are pipes to this process; it runs in a
/// process group of its own, so that Ctrl-C on the terminal reaches this
/// process only, which lets every update finish.
bool Start(Child& child, const ManyUpdates& updates, const std::string& exe, wxString* problem)
{
    std::vector<std::string> args = {exe};
    if (updates.verbose) {
        args.push_back("--verbose");
    }
    // The names as the bytes they were given as: a file name that is not
    // UTF-8 is still that file's name.
    args.insert(args.end(), {"update", "--device", BytesFromText(child.port), BytesFromText(updates.osPath)});
    const auto usbSerial = updates.usbSerials.find(child.port);
    if (usbSerial != updates.usbSerials.end()) {
        args.insert(args.end(), {"--usb-serial", BytesFromText(usbSerial->second)});
    }
    if (!updates.keyPath.empty()) {
        args.insert(args.end(), {"--key", BytesFromText(updates.keyPath)});
    }
    if (updates.allowOlder) {
        args.push_back("--allow-older");
    }
    args.insert(args.end(), {"--json", "--progress-fd", std::to_string(kChildProgressFd)});

    Descriptor outWrite;
    Descriptor errWrite;
    Descriptor progressWrite;
    if (!MakePipe(&child.out.fd, &outWrite) || !MakePipe(&child.err.fd, &errWrite) ||
        !MakePipe(&child.progress.fd, &progressWrite)) {
        *problem = wxString::Format("no pipe for its output: %s", std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, progressWrite.Get(), kChildProgressFd);
    // Whatever else this process has open (the toolkit's descriptors are not
    // all close-on-exec) is not the child's: it would hold them open, and the
    // pipes of the other children with them.
    posix_spawn_file_actions_addclosefrom_np(&actions, kChildProgressFd + 1);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int error = posix_spawn(&child.pid, exe.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        child.pid = -1;
        *problem = wxString::Format("could not start %s: %s", exe, std::strerror(error));
        return false;
    }
    return true;
}

/// The child's result object, or one made up from how it ended.
void TakeResult(Child& child)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string& text = child.out.text;
    if (reader->parse(text.data(), text.data() + text.size(), &value, &errors) && value.isObject()) {
        child.result = value;
    } else {
        child.result = Json::Value(Json::objectValue);
        child.result["code"] = "ended-without-result";
        std::string how = WIFSIGNALED(child.status)
                              ? std::string("it was ended by ") + strsignal(WTERMSIG(child.status))
                              : "it ended with exit code " + std::to_string(WEXITSTATUS(child.status));
        if (!child.lastError.empty()) {
            how += ": " + child.lastError;
        }
        child.result["message"] = "the update gave no result (" + how + ")";
    }
    child.result["usbPort"] = Utf8(child.port);
    child.result["exitCode"] = WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1;
    child.succeeded = WIFEXITED(child.status) && WEXITSTATUS(child.status) == ExitOk &&
                      child.result["code"].asString() == "success";
}

/// A text the child reported (much of it the device's), as it may be shown.
std::string Field(const Json::Value& object, const char* name)
{
    const std::string text = object[name].isString() ? object[name].asString() : std::string();
    return text.empty() ? "-" : Shown(FromBytes(text));
}

std::string Pid(const Child& child)
{
    return child.pid > 0 ? std::to_string(child.pid) : "-";
}

/// What the table says of how an update ended.
std::string ResultText(const Child& child)
{
    if (child.succeeded) {
        return "updated";
    }
    std::string text = child.result["message"].asString();
    std::replace(text.begin(), text.end(), '\n', ' ');
    const std::string reason = child.result["deviceReason"].asString();
    if (!reason.empty()) {
        text += " The device said: " + reason;
    }
    return Shown(FromBytes(text));
}

std::string Table(const std::vector<std::unique_ptr<Child>>& children)
{
    std::vector<std::vector<std::string>> rows = {{"DEVICE", "PID", "SERIAL", "BEFORE", "AFTER", "RESULT"}};
    for (const auto& child : children) {
        rows.push_back({Utf8(child->port), Pid(*child), Field(child->result, "serialNumber"),
                        Field(child->result, "versionBefore"), Field(child->result, "deviceVersion"),
                        ResultText(*child)});
    }
    return TextTable(rows);
}

std::string SecondsSince(Clock::time_point since)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count()) +
           " s";
}

/// Where one update stands, as its progress line and the answer to a repeated
/// interrupt show it.
std::string State(const Child& child)
{
    if (child.ended) {
        return child.succeeded ? "done" : "failed";
    }
    std::string text = child.lastProgress.empty() ? "starting..." : Shown(FromBytes(child.lastProgress));
    if (child.silent) {
        text += " (not answering for " + SecondsSince(child.lastHeard) + ")";
    }
    return text;
}

/// "1-2 (pid 4711)"
std::string Name(const Child& child)
{
    return Utf8(child.port) + " (pid " + Pid(child) + ")";
}

/// One line a device, rewritten in place on a terminal. A message on standard
/// error first clears them: it stays above them, and they are drawn anew below.
class ProgressLines : public MessageGuard
{
public:
    explicit ProgressLines(const std::vector<std::unique_ptr<Child>>& children) : m_children(children)
    {
        for (const auto& child : children) {
            m_nameWidth = std::max(m_nameWidth, Name(*child).size());
        }
    }

    void Changed() { m_dirty = true; }

    /// Draws the lines if they changed and the last drawing is old enough (or `now`).
    void Draw(bool now)
    {
        if (!m_dirty || (!now && Clock::now() - m_lastDraw < kRedrawInterval)) {
            return;
        }
        winsize size = {};
        const size_t columns =
            ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
        std::string text = Up();
        for (const auto& child : m_children) {
            const std::string name = Name(*child);
            std::string line = name + std::string(m_nameWidth - name.size() + 2, ' ') + State(*child);
            // A line that wraps would throw the cursor's count off.
            if (line.size() > columns) {
                size_t cut = columns;
                while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
                    --cut;
                }
                line.resize(cut);
            }
            text += "\r" + line + "\033[K\n";
        }
        Print(text);
        m_drawn = true;
        m_dirty = false;
        m_lastDraw = Clock::now();
    }

    void BeforeMessage() override
    {
        if (m_drawn) {
            // Up over the lines, and everything from there on cleared.
            Print(Up() + "\r\033[J");
            m_drawn = false;
            m_dirty = true;
        }
    }

private:
    std::string Up() const
    {
        return m_drawn ? "\033[" + std::to_string(m_children.size()) + "A" : std::string();
    }

    const std::vector<std::unique_ptr<Child>>& m_children;
    size_t m_nameWidth = 0;
    bool m_dirty = true;
    bool m_drawn = false;
    Clock::time_point m_lastDraw;
};

/// Every update as it stands, one line each: the answer to an interrupt
/// after the first.
std::string Standing(const std::vector<std::unique_ptr<Child>>& children)
{
    std::string text;
    for (const auto& child : children) {
        text += "  " + Name(*child) + ": " + State(*child) + "\n";
    }
    return text;
}

/// While it lives, the progress lines are the guard of every message.
class GuardedMessages
{
public:
    explicit GuardedMessages(MessageGuard* guard) { SetMessageGuard(guard); }
    ~GuardedMessages() { SetMessageGuard(nullptr); }
    GuardedMessages(const GuardedMessages&) = delete;
    GuardedMessages& operator=(const GuardedMessages&) = delete;
};

} // namespace

void UpdateMany(const ManyUpdates& updates, Ending& ending)
{
    if (Interrupted()) {
        Failure(ending, ExitInterrupted, "interrupted", "interrupted before the updates began");
        return;
    }
    const bool terminal = !updates.json && isatty(STDOUT_FILENO) == 1;
    const std::string exe = OwnExecutable();
    std::vector<std::unique_ptr<Child>> children;
    // From the first start on, nothing is stopped: every update runs to its
    // end, and each request after the first is told where they stand.
    Unstoppable unstoppable("the updates cannot be stopped once started; they will finish",
                            [&children] { return Standing(children); });
    for (const wxString& port : updates.ports) {
        children.push_back(std::make_unique<Child>());
        Child& child = *children.back();
        child.port = port;
        wxString problem;
        if (!Start(child, updates, exe, &problem)) {
            child.ended = true;
            child.result["code"] = "not-started";
            child.result["message"] = Utf8("the update was not started: " + problem);
            child.result["usbPort"] = Utf8(port);
        }
    }

    ProgressLines lines(children);
    std::unique_ptr<GuardedMessages> guarded;
    if (terminal && isatty(STDERR_FILENO) == 1) {
        guarded = std::make_unique<GuardedMessages>(&lines);
    }
    for (;;) {
        std::vector<pollfd> waits = {{SignalDescriptor(), POLLIN, 0}};
        std::vector<std::pair<Child*, Stream*>> streams;
        // Until the next child would count as not answering.
        Clock::time_point wake = Clock::time_point::max();
        for (const auto& child : children) {
            for (Stream* stream : {&child->out, &child->err, &child->progress}) {
                if (stream->fd.Get() >= 0) {
                    waits.push_back({stream->fd.Get(), POLLIN, 0});
                    streams.emplace_back(child.get(), stream);
                }
            }
            if (!child->ended && !child->silent) {
                wake = std::min(wake, child->lastHeard + updates.silentLimit);
            }
        }
        if (streams.empty()) {
            break;
        }
        int timeout = -1;
        if (wake != Clock::time_point::max()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, INT_MAX));
        }
        if (terminal) {
            timeout = timeout < 0 ? static_cast<int>(kRedrawInterval.count())
                                  : std::min(timeout, static_cast<int>(kRedrawInterval.count()));
        }
        poll(waits.data(), waits.size(), timeout);
        Interrupted(); // each request is answered, and otherwise passed over
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < streams.size(); ++i) {
            if (waits[i + 1].revents != 0) {
                streams[i].second->ReadSome();
                Child& c = *streams[i].first;
                c.lastHeard = now;
                if (c.silent) {
                    c.silent = false;
                    lines.Changed();
                }
            }
        }
        for (const auto& child : children) {
            Child& c = *child;
            for (const std::string& line : c.progress.TakeLines()) {
                c.lastProgress = line;
                if (terminal) {
                    lines.Changed();
                } else if (!updates.json) {
                    Print(Name(c) + ": " + Shown(FromBytes(line)) + "\n");
                }
            }
            for (const std::string& line : c.err.TakeLines()) {
                c.lastError = line;
                if (updates.verbose) {
                    WriteMessage(Utf8(c.port) + ": " + Shown(FromBytes(line)) + "\n");
                }
            }
            if (!c.ended && !c.silent && now - c.lastHeard > updates.silentLimit) {
                c.silent = true;
                if (terminal) {
                    lines.Changed();
                } else if (!updates.json) {
                    Print(Name(c) + ": not answering for " + SecondsSince(c.lastHeard) + "\n");
                }
            }
            if (!c.ended && c.pid > 0 && c.out.fd.Get() < 0 && c.err.fd.Get() < 0 &&
                c.progress.fd.Get() < 0) {
                while (waitpid(c.pid, &c.status, 0) < 0 && errno == EINTR) {
                }
                c.ended = true;
                TakeResult(c);
                lines.Changed();
            }
        }
        if (terminal) {
            lines.Draw(false);
        }
    }
    if (terminal) {
        lines.Draw(true);
    }
    guarded.reset();

    ending.json["devices"] = Json::Value(Json::arrayValue);
    wxString failed;
    size_t failures = 0;
    for (const auto& child : children) {
        ending.json["devices"].append(child->result);
        if (!child->succeeded) {
            ++failures;
            failed += (failed.empty() ? "" : ", ") + child->port;
        }
    }
    if (!updates.json) {
        Print(Table(children));
    }
    if (failures == 0) {
        ending.json["code"] = "success";
        ending.json["message"] = Utf8(wxString::Format("%zu Vellamox updated", children.size()));
        return;
    }
    Failure(ending, ExitSomeUpdatesFailed, "some-failed",
            wxString::Format("%zu of %zu updates failed: %s", failures, children.size(), failed));
}

} // namespace vellamoxcli
