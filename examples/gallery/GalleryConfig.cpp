/*
 * Loads settings through memory and saves them through a temporary file, so that a bad file is
 * neither half used nor overwritten. Open reads the text, lets wxFileConfig parse it while
 * ReaderComplaints listens, and on any complaint moves the file aside and starts empty. Flush
 * turns the settings back into text, compares it with the text last read or written, and calls
 * WriteFile only on a difference. The flag m_mayWrite ties the two halves together: while it is
 * false, nothing reaches the disk.
 */
#include "GalleryConfig.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owns one descriptor and closes it on every way out of a function. Copying is disabled because
// two owners would close the same number twice.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }
    // Tells whether closing worked, which WriteFile needs before it renames. The descriptor is
    // forgotten even on failure, so a second call does nothing and returns true.
    bool Close()
    {
        const bool closed = m_fd < 0 || close(m_fd) == 0;
        m_fd = -1;
        return closed;
    }

private:
    int m_fd;
};

// Why the file at `path` cannot be read as settings, or empty when it can;
// `text` gets what it holds (nothing when there is no file, or a folder).
wxString ReadSettingsFile(const std::string& path, std::string& text)
{
    // Non-blocking: a FIFO put in its place must not hold the start.
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0) {
        // No file yet, or no home to keep one in: saving will say so.
        return errno == ENOENT || errno == ENOTDIR ? wxString() : wxSysErrorMsgStr(errno);
    }
    struct stat status = {};
    if (fstat(file.Get(), &status) != 0) {
        return wxSysErrorMsgStr(errno);
    }
    // A folder counts as no settings, so Open does not rename it.
    if (S_ISDIR(status.st_mode)) {
        return wxString();
    }
    if (!S_ISREG(status.st_mode)) {
        return "not a regular file";
    }
    if (status.st_size > GalleryConfig::kMaxFileBytes) {
        return "larger than a settings file can be";
    }
    char buffer[4096];
    for (;;) {
        // Reads until end of file and does not rely on the size from fstat, since the file may
        // grow meanwhile; that is why the limit is tested again below. On failure `text` may hold
        // a part, which Open does not use.
        const ssize_t got = read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return wxSysErrorMsgStr(errno);
        }
        if (got == 0 || text.size() + size_t(got) > size_t(GalleryConfig::kMaxFileBytes)) {
            return got == 0 ? wxString() : wxString("larger than a settings file can be");
        }
        text.append(buffer, size_t(got));
    }
}

// Catches what the toolkit's settings reader says while it reads: an error or
// warning logged, or a failed assertion (an entry without a name). Only one
// exists at a time, on the GUI thread.
class ReaderComplaints : public wxLog
{
public:
    ReaderComplaints() : m_previousTarget(wxLog::SetActiveTarget(this))
    {
        // Set before the handler is installed, because OnAssert is static and finds the object
        // only through this pointer. The destructor undoes the steps in reverse order.
        s_current = this;
        m_previousAssert = wxSetAssertHandler(OnAssert);
    }
    ~ReaderComplaints() override
    {
        wxSetAssertHandler(m_previousAssert);
        s_current = nullptr;
        wxLog::SetActiveTarget(m_previousTarget);
    }
    ReaderComplaints(const ReaderComplaints&) = delete;
    ReaderComplaints& operator=(const ReaderComplaints&) = delete;

    /// The first complaint, or empty.
    const wxString& First() const { return m_first; }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override
    {
        // In wx a lower level is more severe, so this takes warnings and errors and drops plain
        // messages.
        if (level <= wxLOG_Warning) {
            Note(message);
        }
    }

private:
    void Note(const wxString& complaint)
    {
        // Later complaints are often consequences of the first, and Open reports just one.
        if (m_first.empty()) {
            m_first = complaint;
        }
    }
    static void OnAssert(const wxString&, int, const wxString&, const wxString& condition, const wxString&)
    {
        if (s_current) {
            s_current->Note("its reader's check " + condition + " failed");
        }
    }

    static ReaderComplaints* s_current;
    wxLog* m_previousTarget;
    wxAssertHandler_t m_previousAssert = nullptr;
    wxString m_first;
};

ReaderComplaints* ReaderComplaints::s_current = nullptr;

// Renames `path` to the first free one of path.unreadable, path.unreadable-2, ...
bool SetAside(const std::string& path, std::string& aside, wxString& error)
{
    for (int n = 1; n <= 100; ++n) {
        aside = path + ".unreadable" + (n > 1 ? "-" + std::to_string(n) : std::string());
        // RENAME_NOREPLACE makes the test for a free name and the rename a single step. A taken
        // name fails with EEXIST and the loop tries the next one: after "x.unreadable" comes
        // "x.unreadable-2".
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno == EINVAL && access(aside.c_str(), F_OK) != 0) {
            // A file system that cannot refuse to replace: the name was free just now.
            if (rename(path.c_str(), aside.c_str()) == 0) {
                return true;
            }
        }
        if (errno != EEXIST) {
            error = wxSysErrorMsgStr(errno);
            return false;
        }
    }
    error = "too many set aside before";
    return false;
}

} // namespace

GalleryConfig::GalleryConfig(wxInputStream& contents, const wxString& path, std::string saved, bool mayWrite)
    : wxFileConfig(contents, wxConvUTF8), m_path(path), m_saved(std::move(saved)), m_mayWrite(mayWrite)
{
}

// The fallback equals the name GalleryApp sets, so both lead to the same file. With an application
// object present, its name must be set before this is called.
wxString GalleryConfig::DefaultPath()
{
    return wxFileConfig::GetLocalFileName(wxTheApp ? wxTheApp->GetAppName()
                                                   : wxString("vellamox-kit-gallery"));
}

std::unique_ptr<GalleryConfig> GalleryConfig::Open(const wxString& path)
{
    const std::string file(path.fn_str());
    std::string text;
    wxString problem = ReadSettingsFile(file, text);
    if (problem.empty()) {
        std::unique_ptr<GalleryConfig> config;
        wxMemoryInputStream contents(text.data(), text.size());
        {
            // The inner block limits how long complaints are captured. It has to end before the
            // warnings below, which would otherwise go to this object and not to the log.
            ReaderComplaints complaints;
            // The text just read is also kept as the saved text, so settings that serialise to the
            // same text cause no write.
            config.reset(new GalleryConfig(contents, path, text, true));
            problem = complaints.First();
        }
        if (problem.empty()) {
            return config;
        }
        // What could not be read must not be written back over the file.
        config->m_mayWrite = false;
    }
    std::string aside;
    wxString error;
    const bool setAside = SetAside(file, aside, error);
    if (setAside) {
        wxLogWarning("Settings: %s could not be read (%s); it was set aside as %s, and the gallery starts "
                     "with its defaults.",
                     path, problem, wxString(aside.c_str(), *wxConvFileName));
    } else {
        wxLogWarning("Settings: %s could not be read (%s) nor set aside (%s); the gallery starts with its "
                     "defaults and does not save them.",
                     path, problem, error);
    }
    wxMemoryInputStream nothing(nullptr, 0);
    // Writing is allowed only if the old file was moved away; otherwise a save would replace the
    // one copy of it. The saved text is empty, so Flush writes once there is something to store.
    return std::unique_ptr<GalleryConfig>(new GalleryConfig(nothing, path, std::string(), setAside));
}

GalleryConfig::~GalleryConfig()
{
    // Has to happen in this destructor: once the base class's destructor runs, a virtual call no
    // longer reaches this Flush.
    Flush();
}

bool GalleryConfig::Flush(bool /*currentOnly*/)
{
    if (!m_mayWrite) {
        return false;
    }
    wxMemoryOutputStream out;
    Save(out, wxConvUTF8);
    std::string text(out.GetLength(), '\0');
    out.CopyTo(text.data(), text.size());
    // Unchanged settings count as success and leave the file untouched.
    if (text == m_saved) {
        return true;
    }
    wxString error;
    if (!WriteFile(text, error)) {
        // One warning covers a run of failures; the next successful write arms it again.
        if (!m_failureLogged) {
            wxLogWarning("Settings: could not save %s (%s).", m_path, error);
            m_failureLogged = true;
        }
        return false;
    }
    // Updated only after a successful write, so a failed save still differs and is tried again at
    // the next Flush.
    m_saved = text;
    m_failureLogged = false;
    return true;
}

bool GalleryConfig::WriteFile(const std::string& text, wxString& error) const
{
    const std::string target(m_path.fn_str());
    // Placed in the target's own folder, because rename cannot cross file systems. The call below
    // replaces the X's in this string, which then holds the real name for rename and unlink.
    std::string temporary = target + ".XXXXXX";
    FileDescriptor file(mkostemp(temporary.data(), O_CLOEXEC));
    if (file.Get() < 0) {
        error = wxSysErrorMsgStr(errno);
        return false;
    }
    size_t written = 0;
    while (written < text.size()) {
        // One write may take only part of the text, so the loop goes on from where it stopped.
        const ssize_t put = write(file.Get(), text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            break;
        }
        written += size_t(put);
    }
    // The order matters: the old file is replaced only after all bytes are written and close has
    // reported no late error.
    if (written == text.size() && file.Close() && rename(temporary.c_str(), target.c_str()) == 0) {
        return true;
    }
    // The reason is taken before unlink, which may change errno.
    error = wxSysErrorMsgStr(errno);
    unlink(temporary.c_str());
    return false;
}
