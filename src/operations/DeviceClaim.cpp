/*
 * Decides in the constructor whether the device may be worked on: the identity checks come first
 * and return early, so the port's lock is requested only for a device that passed them. The
 * outcome starts as Claimed and each failure overwrites it, so a new early return must set it too.
 */
#include "DeviceClaim.h"

DeviceClaim::DeviceClaim(DeviceConnection& connection, const DeviceIdentity& chosen)
{
    const DeviceIdentity now = connection.ChosenDevice();
    m_device = chosen.IsKnown() ? chosen : now;
    if (!m_device.IsKnown() || !connection.ConnectionIsOpen() || now.port != m_device.port) {
        // With 1-2 chosen, a connection now on 1-3 gives Different; no port, or 1-2 itself but
        // closed, gives Gone.
        m_outcome = now.port.empty() || now.port == m_device.port ? Outcome::Gone : Outcome::Different;
        m_problem = wxString::Format("the Vellamox chosen (%s) is no longer connected",
                                     m_device.IsKnown() ? m_device.Describe() : wxString("none"));
        return;
    }
    // Once told, its serial number must be told again: a device plugged in
    // meanwhile that has not said it yet is not taken for the one chosen.
    if (!now.Matches(m_device) ||
        (!m_device.serialNumber.empty() && now.serialNumber != m_device.serialNumber)) {
        m_outcome = Outcome::Different;
        m_problem = wxString::Format("the Vellamox on USB port %s is not the one chosen (%s): %s",
                                     m_device.port, m_device.Describe(), now.Describe());
        return;
    }
    // Fills in a serial number the chosen identity lacked; otherwise the two are already equal
    // here.
    m_device.serialNumber = now.serialNumber;
    DeviceLock::Outcome outcome = DeviceLock::Outcome::Unavailable;
    wxString problem;
    m_lock = DeviceLock::Take(m_device.port, &outcome, &problem);
    if (outcome == DeviceLock::Outcome::HeldElsewhere) {
        m_outcome = Outcome::Busy;
        m_problem = wxString::Format("the Vellamox on USB port %s is being updated by another program",
                                     m_device.port);
    } else if (outcome != DeviceLock::Outcome::Taken) {
        m_outcome = Outcome::Unavailable;
        m_problem =
            wxString::Format("the Vellamox on USB port %s cannot be reserved: %s", m_device.port, problem);
    }
}
