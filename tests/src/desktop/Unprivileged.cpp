/*
 * Forks a child that gives up root, runs the callback and sends its string back through a pipe,
 * while the parent collects the text and then the exit status.
 */
#include "Unprivileged.h"

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace desktoptest {

namespace {

constexpr uid_t kNobody = 65534;

} // namespace

std::string RunUnprivileged(const std::function<std::string()>& body)
{
    int out[2];
    if (pipe(out) != 0) {
        return "child: no pipe";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        std::string result;
        // Groups and gid must go before the uid: after setuid the process may no longer change
        // them.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            result = "child: cannot drop privileges";
        } else {
            result = body();
        }
        const char* data = result.data();
        size_t left = result.size();
        while (left > 0) {
            const ssize_t written = write(out[1], data, left);
            if (written <= 0) {
                break;
            }
            data += written;
            left -= static_cast<size_t>(written);
        }
        // Skips the exit handlers and stdio buffers inherited from the parent.
        _exit(0);
    }
    // While this write end stays open, the read loop below never sees end of file.
    close(out[1]);
    std::string result;
    char buffer[4096];
    ssize_t got;
    // Drained before waitpid, since a child blocked on a full pipe would never exit.
    while ((got = read(out[0], buffer, sizeof(buffer))) > 0) {
        result.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "child: ended abnormally";
    }
    return result;
}

} // namespace desktoptest
