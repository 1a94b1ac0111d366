#include "CliSupport.h"

#include "TerminationSignals.h"

#include <wx/evtloop.h>

#include <cstdio>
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

void OnTerminationSignal(int signal)
{
    if (g_interrupt == 0) {
        g_interrupt = signal;
    }
    if (g_unstoppableNotice && !g_noticeGiven) {
        g_noticeGiven = true;
        std::fprintf(stderr, "vellamox: %s: %s\n", TerminationSignals::Name(signal), g_unstoppableNotice);
    }
}

} // namespace

Output g_out;

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

void Output::Write(const std::string& text)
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

void Print(const std::string& text)
{
    g_out.Write(text);
}

int Failure(int code, const wxString& text)
{
    // One line: a multi-line message is joined.
    wxString line = text;
    line.Replace("\n", " ");
    std::fprintf(stderr, "vellamox: %s\n", static_cast<const char*>(line.utf8_str()));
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

Unstoppable::Unstoppable(const char* notice)
{
    g_unstoppableNotice = notice;
}

Unstoppable::~Unstoppable()
{
    g_unstoppableNotice = nullptr;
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
    poll(&signal, 1, ms);
}

} // namespace vellamoxcli
