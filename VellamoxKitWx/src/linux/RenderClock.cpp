// The render thread's clock on Linux: absolute deadlines on CLOCK_MONOTONIC
// through a timerfd, and an eventfd that ends a sleep early.
#include "vxrenderthread.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace VLK {

namespace {

long long MonotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

timespec ToTimespec(long long ns)
{
    return timespec{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}

} // namespace

MonotonicRenderClock::MonotonicRenderClock()
    : m_timer(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)), m_interrupt(eventfd(0, EFD_CLOEXEC))
{
}

MonotonicRenderClock::~MonotonicRenderClock()
{
    for (const int fd : {m_timer, m_interrupt}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void MonotonicRenderClock::Restart()
{
    m_startNs = MonotonicNow();
}

void MonotonicRenderClock::SleepUntil(long long us)
{
    if (m_interrupted.load()) {
        return;
    }
    const long long deadline = m_startNs + us * 1000;
    if (deadline <= MonotonicNow()) {
        return;
    }
    if (m_timer < 0 || m_interrupt < 0) {
        // No descriptors to spare: the same deadline, but a teardown waits for it.
        const timespec at = ToTimespec(deadline);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        return;
    }
    itimerspec timer{};
    timer.it_value = ToTimespec(deadline);
    timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &timer, nullptr);
    pollfd fds[2] = {{m_timer, POLLIN, 0}, {m_interrupt, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    if (fds[0].revents & POLLIN) {
        uint64_t expirations = 0;
        (void)!read(m_timer, &expirations, sizeof expirations);
    }
    // The eventfd is never read: once written it stays readable, so every
    // later sleep ends at once too.
}

void MonotonicRenderClock::Interrupt()
{
    m_interrupted.store(true);
    if (m_interrupt >= 0) {
        const uint64_t one = 1;
        (void)!write(m_interrupt, &one, sizeof one);
    }
}

} // namespace VLK
