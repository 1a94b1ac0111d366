// The render thread's clock on Linux: absolute deadlines on CLOCK_MONOTONIC
// through a timerfd, and an eventfd that ends a sleep early.
#include "vxrenderthread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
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

MonotonicRenderClock::MonotonicRenderClock(bool withDescriptors)
{
    if (withDescriptors) {
        m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        m_interrupt = eventfd(0, EFD_CLOEXEC);
    }
    if (m_timer < 0 || m_interrupt < 0) {
        for (int* fd : {&m_timer, &m_interrupt}) {
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        }
    }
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
    m_startNs.store(MonotonicNow());
}

void MonotonicRenderClock::SetDeadline(long long us)
{
    const long long deadline = m_startNs.load() + std::max(us, 0LL) * 1000;
    if (m_timer >= 0) {
        // A time already passed fires at once.
        itimerspec timer{};
        timer.it_value = ToTimespec(deadline);
        timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &timer, nullptr);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_deadlineNs = deadline;
    }
    m_changed.notify_all();
}

void MonotonicRenderClock::SleepUntilDeadline()
{
    if (m_timer >= 0) {
        pollfd fds[2] = {{m_timer, POLLIN, 0}, {m_interrupt, POLLIN, 0}};
        while (poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        if (fds[0].revents & POLLIN) {
            // Disarms the one-shot timer for the next frame.
            uint64_t expirations = 0;
            (void)!read(m_timer, &expirations, sizeof expirations);
        }
        // The eventfd is never read: once written it stays readable, so
        // every later sleep ends at once too.
        return;
    }
    // The steady clock is CLOCK_MONOTONIC: its time points are the same nanoseconds.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_deadlineNs >= 0 || m_interrupted; });
    const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(m_deadlineNs)};
    m_changed.wait_until(lock, deadline, [this] { return m_interrupted; });
    m_deadlineNs = -1;
}

void MonotonicRenderClock::Interrupt()
{
    if (m_interrupt >= 0) {
        const uint64_t one = 1;
        (void)!write(m_interrupt, &one, sizeof one);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_interrupted = true;
    }
    m_changed.notify_all();
}

} // namespace VLK
