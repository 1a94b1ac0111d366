// Another program on the same computer, played by a child process of the test:
// it takes something (a lock, a port) and holds it until it is let go, or until
// the test ends. Only its own pipe ends are open in it, so that letting one go
// never waits for another one alive beside it.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vlktest {

class OtherProcess
{
public:
    /// Forks a process that runs `take` and, whatever it returned, holds on
    /// until LetGo(); Holding() tells what `take` returned.
    template <typename Take> explicit OtherProcess(Take take)
    {
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0) {
            return;
        }
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            for (int fd = 3; fd < kMaxInheritedFd; ++fd) {
                if (fd != toChild[0] && fd != fromChild[1]) {
                    close(fd);
                }
            }
            const char taken = take() ? 'y' : 'n';
            if (write(fromChild[1], &taken, 1) != 1) {
                _exit(2);
            }
            char ignored;
            while (read(toChild[0], &ignored, 1) > 0) {
            }
            _exit(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        char taken = 0;
        m_holding = m_pid > 0 && read(fromChild[0], &taken, 1) == 1 && taken == 'y';
        close(fromChild[0]);
        m_release = toChild[1];
    }

    OtherProcess(OtherProcess&& other) noexcept
        : m_pid(other.m_pid), m_release(other.m_release), m_holding(other.m_holding)
    {
        other.m_pid = -1;
        other.m_release = -1;
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;
    ~OtherProcess() { LetGo(); }

    /// The child took what it was to hold.
    bool Holding() const { return m_holding; }

    /// Ends the child, and with it what it held; its exit status (0 when it
    /// ended on its own after the release), or -1.
    int LetGo()
    {
        if (m_release >= 0) {
            close(m_release);
            m_release = -1;
        }
        int status = -1;
        if (m_pid > 0) {
            int waited = 0;
            if (waitpid(m_pid, &waited, 0) == m_pid && WIFEXITED(waited)) {
                status = WEXITSTATUS(waited);
            }
            m_pid = -1;
        }
        m_holding = false;
        return status;
    }

private:
    // Above what a test process has open.
    static constexpr int kMaxInheritedFd = 1024;

    pid_t m_pid = -1;
    int m_release = -1;
    bool m_holding = false;
};

} // namespace vlktest
