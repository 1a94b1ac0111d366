// The device chosen for an operation (an update, a reset, a backup or a
// restore), checked again when the operation begins and claimed for this
// program: the connection's chosen device must still be that one, connected,
// on its port, with the same serial numbers (once told, its version block's
// serial number told again), and no other program may be working on it.
#pragma once

#include "DeviceLock.h"
#include "deviceconnection.h"

#include <wx/string.h>

#include <memory>

class DeviceClaim
{
public:
    enum class Outcome
    {
        Claimed,
        /// The device chosen is not connected (any more).
        Gone,
        /// Another device is on its port, or the connection has moved on to another.
        Different,
        /// Another program is working on it.
        Busy,
        /// No claim can be made (no usable lock folder).
        Unavailable,
    };

    /// Checks and claims `chosen`; an unknown one stands for the device the
    /// connection has chosen now. The claim lasts as long as this object.
    DeviceClaim(DeviceConnection& connection, const DeviceIdentity& chosen);

    Outcome GetOutcome() const { return m_outcome; }
    bool Claimed() const { return m_outcome == Outcome::Claimed; }
    /// Why it is not claimed, for the log and the command line ("the Vellamox
    /// chosen (USB port 1-2, serial VLX0001) is no longer connected").
    const wxString& Problem() const { return m_problem; }
    /// The device as checked: from here on, the serial numbers it said now are
    /// the ones it must keep saying.
    const DeviceIdentity& Device() const { return m_device; }

private:
    Outcome m_outcome = Outcome::Claimed;
    wxString m_problem;
    DeviceIdentity m_device;
    std::unique_ptr<DeviceLock> m_lock;
};
