// A device being updated, reset or backed up belongs to the process that does
// it, through all its restarts and mode switches, when it has no serial port to
// lock. The claim is a lock file of the process's own in one folder that every
// program of every user of the computer looks at, locked with an open file
// description lock: it ends with the process however the process ends.
//
// The folder is /run/vellamox (made by the package), else the system's lock
// folder /run/lock; either must belong to root, or to this user and be
// writable by nobody else, and is opened without following a link. Each claim
// is a file of its own, made under a temporary name, locked, then given its
// name, so that a file under its name is locked from the first moment its
// holder lives. Nobody can forge another user's claim or remove it (the folder
// is sticky), and a claim of another user counts only when that user could
// open the device: a user who cannot use the device cannot stop one who can.
#pragma once

#include <wx/string.h>

#include <memory>

class DeviceLock
{
public:
    enum class Outcome
    {
        Taken,
        /// Another process holds it: that one is working on the device.
        HeldElsewhere,
        /// No claim can be made (no usable lock folder, or it cannot be written).
        Unavailable,
    };

    /// Takes the claim of the device on `portPath` for this process; null
    /// unless the outcome is Taken. `problem` says why it is Unavailable.
    static std::unique_ptr<DeviceLock> Take(const wxString& portPath, Outcome* outcome,
                                            wxString* problem = nullptr);
    /// True while another process holds a claim of `portPath` that counts; a
    /// claim of this process does not.
    static bool HeldElsewhere(const wxString& portPath);

    /// The part of a claim's file name that names the port: one name whatever
    /// characters the port path holds (every byte but letters, digits, '.',
    /// '_' and '-' is written as %XX; a very long one is shortened and a hash
    /// added). Each claim's file adds the holder's user and a name of its own.
    static wxString FileName(const wxString& portPath);
    /// The folder of the claims, whether or not it can be used.
    static wxString Folder();

    /// Tests only: the environment variable that gives a run a folder of its
    /// own, so that it neither sees nor blocks the claims of real programs.
    static constexpr const char* kFolderVariable = "VELLAMOX_LOCK_DIR";

    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    const wxString& PortPath() const { return m_portPath; }

private:
    DeviceLock(int folder, int fd, const std::string& name, const wxString& portPath);

    int m_folder;
    int m_fd;
    std::string m_name;
    wxString m_portPath;
};
