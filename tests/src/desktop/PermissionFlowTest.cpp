// The whole road on a fake USB bus: a Vellamox is plugged in, but its tty is
// one that this (unprivileged) user may not open. The connection's own poll
// timer retries every second; the log says "Couldn't open" once, the
// explanation is logged once and the window is told once.
#include "SerialAccessNotice.h"
#include "Testbed.h"
#include "Unprivileged.h"
#include "deviceconnection.h"

#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <climits>
#include <cstdlib>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using desktoptest::RunUnprivileged;

TEST(SerialPermissionFlow, LockedOutDeviceIsExplainedOnceWhileThePollRetries)
{
    if (!vlktestbed::Testbed::InMockEnvironment()) {
        GTEST_FAIL() << "run this test under umockdev-wrapper";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the tty another owner and to drop to another user";
    }
    const struct group* dialout = getgrnam("dialout");
    if (!dialout) {
        GTEST_SKIP() << "no group \"dialout\" on this system";
    }

    vlktestbed::Testbed bed;
    const vlktestbed::Device device = bed.AddSerialVellamox();
    // The node as Debian makes it for a CDC-ACM port: root:dialout, 0660.
    char real[PATH_MAX];
    ASSERT_NE(realpath((bed.RootDir() + device.ttyNode).c_str(), real), nullptr);
    ASSERT_EQ(chown(real, 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(real, 0660), 0);
    // The unprivileged child must still see the fake sysfs and /dev.
    ASSERT_EQ(chmod(bed.RootDir().c_str(), 0755), 0);
    // umockdev's preload connects every opener of a device node to the
    // testbed's ioctl socket: the child must be allowed to.
    ASSERT_EQ(chmod((bed.RootDir() + "/ioctl/_default").c_str(), 0666), 0);

    const std::string result = RunUnprivileged([&] {
        vlktest::LogCapture capture;
        int notices = 0;
        wxString notice;
        auto onNotice = [&](wxThreadEvent& event) {
            ++notices;
            notice = event.GetString();
        };
        wxTheApp->Bind(EVT_SERIAL_ACCESS_PROBLEM, onNotice);
        int opened = 0;
        {
            DeviceConnection connection(nullptr);
            connection.RefreshDeviceConnections();
            // At least three more polls of the connection's own timer.
            vlktest::PumpEvents(3 * DeviceConnection::kPollIntervalMs + 500);
            opened = connection.ConnectionIsOpen() ? 1 : 0;
        }
        wxTheApp->Unbind(EVT_SERIAL_ACCESS_PROBLEM, onNotice);

        int couldNotOpen = 0;
        int explained = 0;
        for (const wxString& message : capture.Messages()) {
            couldNotOpen += message.StartsWith("Couldn't open ") ? 1 : 0;
            explained += message.Contains("may not use") ? 1 : 0;
        }
        const bool namesGroup = notice.Contains("\"dialout\"") && notice.Contains(wxString(device.ttyNode));
        return std::to_string(opened) + " " + std::to_string(couldNotOpen) + " " + std::to_string(explained) +
               " " + std::to_string(notices) + (namesGroup ? " names-group" : " no-group");
    });
    // Not opened; one "Couldn't open", one logged explanation, one notice that
    // names the node and its group.
    EXPECT_EQ(result, "0 1 1 1 names-group");
}

} // namespace
