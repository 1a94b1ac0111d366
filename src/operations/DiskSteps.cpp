#include "DiskSteps.h"

#include "DeviceEvents.h"
#include "deviceconnection.h"

#include <wx/app.h>
#include <wx/evtloop.h>

#include <algorithm>
#include <thread>

Deadline::Deadline(std::chrono::milliseconds timeout) : m_end(std::chrono::steady_clock::now() + timeout) {}

bool Deadline::Passed() const
{
    return std::chrono::steady_clock::now() >= m_end;
}

std::chrono::milliseconds Deadline::Left() const
{
    const auto now = std::chrono::steady_clock::now();
    return now >= m_end ? std::chrono::milliseconds(0)
                        : std::chrono::duration_cast<std::chrono::milliseconds>(m_end - now);
}

void ProcessEventsNow()
{
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        loop->YieldFor(wxEVT_CATEGORY_ALL);
        return;
    }
    // Outside a running loop the application makes a temporary one of its own
    // kind: a GUI loop in the window, a console loop in `vellamox`. This code
    // serves both and links wxBase alone, so it cannot name the loop type itself
    // (as wxEventLoopGuarantor does).
    if (wxAppConsole* app = wxAppConsole::GetInstance()) {
        app->Yield(false);
    }
}

DiskSteps::DiskSteps(DeviceConnection& connection, Reporter report)
    : m_connection(connection), m_report(std::move(report))
{
}

void DiskSteps::RestBetweenPolls(std::chrono::milliseconds rest, bool wake)
{
    ProcessEventsNow();
    if (rest.count() <= 0) {
        return;
    }
    if (wake) {
        VLK::RestUntilDeviceEvent(rest);
    } else {
        std::this_thread::sleep_for(rest);
    }
}

bool DiskSteps::WaitUntil(const Wait& wait, const std::function<bool()>& done)
{
    const Deadline deadline(wait.timeout);
    if (wait.checkOnEntry && done()) {
        return true;
    }
    while (!deadline.Passed()) {
        // Waiting longer would only wait for the device that is not there.
        if (m_connection.DifferentDeviceOnPort()) {
            return false;
        }
        if (!wait.message.empty() && m_report) {
            m_report(wait.message);
        }
        if (wait.eachPoll) {
            wait.eachPoll(deadline.Left());
        }
        // The rest too ends with the wait: no step outlasts its time.
        RestBetweenPolls(std::min(wait.rest, deadline.Left()), wait.wakeOnDeviceEvent);
        if (done()) {
            return true;
        }
    }
    return false;
}

bool DiskSteps::WaitForDiskEject()
{
    return WaitUntil({m_timings.diskEject, "Ejecting Vellamox...",
                      [this](std::chrono::milliseconds left) { m_connection.EjectDeviceDisk(left); },
                      m_timings.ejectRetryPause, true, false},
                     [this] { return !m_connection.HasDataDisk(); });
}

bool DiskSteps::WaitForAnyDiskEject()
{
    return WaitUntil({m_timings.diskEject, "Ejecting Vellamox...",
                      [this](std::chrono::milliseconds left) { m_connection.EjectDeviceDisk(left); },
                      m_timings.ejectRetryPause, true, false},
                     [this] { return m_connection.GetDeviceDiskLabel().empty(); });
}

bool DiskSteps::WaitForDataDisk()
{
    m_sawRecoveryDisk = false;
    if (m_connection.HasDataDisk()) {
        return true;
    }
    m_connection.RebootToDataDisk();
    return WaitUntil({m_timings.dataDisk, "Waiting for Vellamox disk...", {}, kPollRest},
                     [this] {
                         const wxString label = m_connection.GetDeviceDiskLabel();
                         // The recovery disk will not turn into the data disk by waiting.
                         m_sawRecoveryDisk = label == "ZEPHRA";
                         return label == "VELLAMOX" || m_sawRecoveryDisk;
                     }) &&
           !m_sawRecoveryDisk;
}

bool DiskSteps::WaitForDevice()
{
    return WaitUntil({m_timings.device, "Waiting for Vellamox...", {}, kPollRest},
                     [this] { return m_connection.HasDevice(); });
}

bool DiskSteps::WaitForDeviceDisconnect(std::chrono::milliseconds timeout)
{
    return WaitUntil({timeout, "Waiting for Vellamox to restart...", {}, kPollRest},
                     [this] { return !m_connection.HasDevice(); });
}
