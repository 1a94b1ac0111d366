#include "TerminationSignals.h"

#include <wx/evtloop.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// The pipe's write end, for the handler; -1 while no object lives.
volatile sig_atomic_t g_writeEnd = -1;

// All a signal handler may safely do: note the signal. A full pipe drops it;
// plenty of requests are waiting then.
extern "C" void NoteSignal(int signal)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    const ssize_t written = write(g_writeEnd, &byte, 1);
    static_cast<void>(written);
    errno = savedErrno;
}

} // namespace

struct TerminationSignals::Saved
{
    int readEnd = -1;
    int writeEnd = -1;
    struct sigaction previous[kSignalCount] = {};
    bool caught[kSignalCount] = {};
};

TerminationSignals::TerminationSignals(std::function<void(int signal)> onSignal)
    : m_onSignal(std::move(onSignal)), m_saved(std::make_unique<Saved>())
{
    int ends[2];
    if (g_writeEnd != -1 || pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        return;
    }
    m_saved->readEnd = ends[0];
    m_saved->writeEnd = ends[1];
    g_writeEnd = ends[1];
    for (size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction& previous = m_saved->previous[i];
        if (sigaction(kSignals[i], nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action = {};
        action.sa_handler = NoteSignal;
        sigemptyset(&action.sa_mask);
        // Calls that wait (a read of the terminal, say) go on waiting: the
        // waits that must notice a signal watch the pipe.
        action.sa_flags = SA_RESTART;
        m_saved->caught[i] = sigaction(kSignals[i], &action, nullptr) == 0;
    }
    m_source.reset(wxEventLoopBase::AddSourceForFD(ends[0], this, wxEVENT_SOURCE_INPUT));
}

TerminationSignals::~TerminationSignals()
{
    m_source.reset();
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (m_saved->caught[i]) {
            sigaction(kSignals[i], &m_saved->previous[i], nullptr);
        }
    }
    DeliverPending();
    if (m_saved->writeEnd != -1) {
        g_writeEnd = -1;
        close(m_saved->writeEnd);
        close(m_saved->readEnd);
    }
}

int TerminationSignals::WaitDescriptor() const
{
    return m_saved->readEnd;
}

bool TerminationSignals::DeliverPending()
{
    if (m_saved->readEnd == -1) {
        return false;
    }
    // Read out first: the function may run an event loop that comes back here.
    std::vector<int> signals;
    unsigned char bytes[64];
    for (;;) {
        const ssize_t got = read(m_saved->readEnd, bytes, sizeof bytes);
        if (got > 0) {
            signals.insert(signals.end(), bytes, bytes + got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    for (const int signal : signals) {
        m_onSignal(signal);
    }
    return !signals.empty();
}

void TerminationSignals::OnReadWaiting()
{
    DeliverPending();
}

const char* TerminationSignals::Name(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}
