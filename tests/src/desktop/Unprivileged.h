// Running a piece of a test as an unprivileged user, the way an ordinary
// desktop user meets the device's permissions.
#pragma once

#include <functional>
#include <string>

namespace desktoptest {

/// Runs `body` in a forked child as "nobody" (when started as root) and returns
/// what it returned. Failures inside the child come back as "child: ..." text.
std::string RunUnprivileged(const std::function<std::string()>& body);

} // namespace desktoptest
