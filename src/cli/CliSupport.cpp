/*
 * Writes results and messages straight to file descriptors, turns a failure into one line and an
 * exit code, and keeps track of the requests to end. A signal arrives in OnTerminationSignal,
 * which keeps the first one in g_interrupt and, while an Unstoppable lives, answers with a
 * message. Interrupted() hands on what is pending and then reads g_interrupt; Rest() merely wakes
 * up early. This state is global to the process, so one SignalWatch and one Unstoppable at a time
 * are what it has room for.
 */
#include "CliSupport.h"

#include "LineInterpreter.h"
#include "LineQueue.h"
#include "TerminationSignals.h"

#include <wx/evtloop.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace vellamoxcli {

namespace {

// The first request to end (SIGINT, SIGTERM, SIGHUP), 0 before one came. The
// signals reach the main thread through the event loop or the waits.
std::unique_ptr<TerminationSignals> g_signals;
int g_interrupt = 0;
// Set while work runs that cannot be stopped; the first request meanwhile is
// answered with this text, once.
const char* g_unstoppableNotice = nullptr;
bool g_noticeGiven = false;
// Where things stand, told at every request after the notice.
std::function<std::string()> g_standing;
MessageGuard* g_messageGuard = nullptr;

void OnTerminationSignal(int signal)
{
    // Nothing here sets it back to 0: once a request came, Interrupted() stays true, even after
    // the SignalWatch is gone.
    if (g_interrupt == 0) {
        g_interrupt = signal;
    }
    if (!g_unstoppableNotice) {
        return;
    }
    const std::string name = TerminationSignals::Name(signal);
    if (!g_noticeGiven) {
        g_noticeGiven = true;
        WriteMessage("vellamox: " + name + ": " + g_unstoppableNotice + "\n");
    } else if (g_standing) {
        // Asked again: the owner wants to know what is being waited for.
        WriteMessage("vellamox: " + name + ": " + g_unstoppableNotice + "; meanwhile:\n" + g_standing());
    }
}

} // namespace

Output g_out;

void SetMessageGuard(MessageGuard* guard)
{
    g_messageGuard = guard;
}

void WriteMessage(const std::string& text)
{
    if (g_messageGuard) {
        g_messageGuard->BeforeMessage();
    }
    // A fresh Output for the message: a failed write to standard error is forgotten and leaves
    // g_out as it was.
    Output(STDERR_FILENO).Write(text);
}

std::string Utf8(const wxString& text)
{
    std::string bytes;
    bytes.reserve(text.length());
    // Converted one character at a time, so that an undecoded byte costs nothing but itself: the
    // value 0xDCFF gives 0xFF and is written as the four characters \xff.
    for (wxUniChar c : text) {
        const auto value = c.GetValue();
        if (IsUndecodedByte(value)) {
            char shown[8];
            std::snprintf(shown, sizeof shown, "\\x%02x", static_cast<unsigned>(value - 0xDC00));
            bytes += shown;
        } else {
            bytes += BytesFromText(wxString(c));
        }
    }
    return bytes;
}

std::string Shown(const wxString& text)
{
    return Utf8(EscapeDeviceText(text));
}

wxString FromBytes(const std::string& bytes)
{
    return TextFromBytes(bytes.data(), bytes.size());
}

// Carries on after a partial write and repeats one that a signal broke off. A write that takes 0
// bytes counts as EIO, or the loop would not end. After the first error all later text is dropped,
// so what arrived is an unbroken beginning of the output.
void Output::Write(const std::string& text)
{
    if (m_error != 0) {
        return;
    }
    for (size_t done = 0; done < text.size();) {
        const ssize_t written = write(m_fd, text.data() + done, text.size() - done);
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

void Print(const std::string& text)
{
    g_out.Write(text);
}

int Failure(int code, const wxString& text)
{
    // One line: a multi-line message is joined.
    wxString line = text;
    // Before Shown, which would show the line breaks escaped instead of joining the lines.
    line.Replace("\n", " ");
    WriteMessage("vellamox: " + Shown(line) + "\n");
    return code;
}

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

SignalWatch::SignalWatch()
{
    g_signals = std::make_unique<TerminationSignals>(OnTerminationSignal);
}

SignalWatch::~SignalWatch()
{
    g_signals.reset();
}

Unstoppable::Unstoppable(const char* notice, std::function<std::string()> standing)
{
    // Kept as a pointer, so the text must outlive this object, as a string literal does.
    g_unstoppableNotice = notice;
    g_standing = std::move(standing);
}

Unstoppable::~Unstoppable()
{
    g_unstoppableNotice = nullptr;
    g_standing = nullptr;
}

bool Interrupted()
{
    if (g_signals) {
        g_signals->DeliverPending();
    }
    return g_interrupt != 0;
}

int SignalDescriptor()
{
    return g_signals ? g_signals->WaitDescriptor() : -1;
}

void Rest(int ms)
{
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        loop->YieldFor(wxEVT_CATEGORY_ALL);
    }
    pollfd signal = {SignalDescriptor(), POLLIN, 0};
    // Without a SignalWatch the descriptor is -1, which poll ignores: a plain sleep of ms. A
    // pending signal ends the wait but is not handed on here; the caller's next Interrupted() does
    // that.
    poll(&signal, 1, ms);
}

std::string TextTable(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    std::string table;
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            table += row[i];
            if (i + 1 < row.size()) {
                // With a widest cell of 5 bytes, "PORT" is followed by 5 - 4 + 2 = 3 spaces. The
                // last cell of a row gets none, so lines have no trailing blanks.
                table += std::string(widths[i] - row[i].size() + 2, ' ');
            }
        }
        table += "\n";
    }
    return table;
}

} // namespace vellamoxcli
