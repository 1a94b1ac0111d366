// A device being updated belongs to the process that updates it, through all
// its restarts and mode switches, when it has no serial port to lock. The claim
// is a lock file per USB port path in the user's runtime folder, locked with an
// open file description lock: it ends with the process however the process
// ends. The window and `vellamox` take it for an update and leave alone a
// device whose lock another program holds.
#pragma once

#include <wx/string.h>

#include <memory>

class DeviceLock
{
public:
    enum class Outcome
    {
        Taken,
        /// Another process holds it: that one is updating the device.
        HeldElsewhere,
        /// The lock file could not be made or locked (no runtime folder).
        Unavailable,
    };

    /// Takes the lock of the device on `portPath` for this process; null
    /// unless the outcome is Taken. `problem` says why it is Unavailable.
    static std::unique_ptr<DeviceLock> Take(const wxString& portPath, Outcome* outcome,
                                            wxString* problem = nullptr);
    /// True while another process holds the lock of `portPath`; a lock of this
    /// process does not count.
    static bool HeldElsewhere(const wxString& portPath);

    /// The lock file's name for `portPath`: one file name whatever characters
    /// the port path holds (every byte but letters, digits, '.', '_' and '-'
    /// is written as %XX; a very long one is shortened and a hash added).
    static wxString FileName(const wxString& portPath);
    /// Where the lock files are: $XDG_RUNTIME_DIR/vellamox, or without a usable
    /// runtime folder /tmp/vellamox-<uid>, a folder of this user's own.
    static wxString Folder();

    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    const wxString& PortPath() const { return m_portPath; }

private:
    DeviceLock(int fd, const wxString& portPath);

    int m_fd;
    wxString m_portPath;
};
