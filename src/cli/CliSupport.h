// What the parts of `vellamox` share: standard output that remembers its
// failure, the one-line failure on standard error, the ending of a command
// with its JSON object, and the requests to end (signals) with the wait that
// watches them.
#pragma once

#include <wx/string.h>

#include <json/json.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

class TerminationSignals;

namespace vellamoxcli {

/// The text as UTF-8; a byte that came as no part of UTF-8 (an argument, a
/// device's line) is written "\xff", so that no text ever turns empty.
std::string Utf8(const wxString& text);
/// Text that a device sent, as it may reach a terminal: every control
/// character and every byte that was not UTF-8 shown escaped (EscapeDeviceText).
std::string Shown(const wxString& text);

/// Rows as a plain-text table: each column as wide as its widest cell, two
/// spaces between columns, one row a line (the first row is the heading).
std::string TextTable(const std::vector<std::vector<std::string>>& rows);
/// Bytes from outside (a child's output, an argument) as text byte for byte.
wxString FromBytes(const std::string& bytes);

/// Standard output (or another descriptor), written straight to its
/// descriptor. The first failed write is remembered with its reason: a result
/// that never arrived (a full disk, a closed descriptor, a reader that went
/// away) must not end in exit 0.
class Output
{
public:
    explicit Output(int fd = 1) : m_fd(fd) {}
    void Write(const std::string& text);
    void MarkClosed() { m_error = EBADF; }
    bool Failed() const { return m_error != 0; }
    int Error() const { return m_error; }

private:
    int m_fd;
    int m_error = 0;
};

extern Output g_out;

/// Writes to standard output (see Output).
void Print(const std::string& text);

/// Lines that a terminal shows and that are redrawn in place (cursor moved up
/// over them) must be out of the way before anything else reaches the
/// terminal: a message written under them would be overwritten at the next
/// redraw.
class MessageGuard
{
public:
    virtual ~MessageGuard() = default;
    /// Clears the lines; they are drawn afresh, below the message, next time.
    virtual void BeforeMessage() = 0;
};
/// The guard that every message on standard error passes; null for none.
void SetMessageGuard(MessageGuard* guard);
/// Writes a message (whole lines) on standard error, past the guard.
void WriteMessage(const std::string& text);

/// One command's ending: its exit code and, with --json, the one object that
/// is printed for it, whatever the ending was.
struct Ending
{
    int code = 0;
    Json::Value json{Json::objectValue};
};

/// Tells a failure in one line on standard error ("vellamox: " and the text,
/// its line breaks joined, whatever a device put into it shown escaped);
/// returns `code`.
int Failure(int code, const wxString& text);
/// A failure told by its line on standard error and, in the JSON object, by
/// its code name and message.
int Failure(Ending& ending, int code, const char* name, const wxString& text);

/// The value as one line of JSON, with its line feed.
std::string JsonLine(const Json::Value& value);

/// Catches the requests to end (SIGINT, SIGTERM, SIGHUP) while it lives; one
/// at a time. The first request is kept for Interrupted().
class SignalWatch
{
public:
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;
};

/// While one lives, work that cannot be stopped is under way: the first
/// request to end is answered with a line on standard error that says so
/// ("vellamox: SIGINT: " and `notice`), and nothing stops. Each request after
/// it repeats the notice with `standing` (whole lines: where things stand), if
/// given.
class Unstoppable
{
public:
    explicit Unstoppable(const char* notice, std::function<std::string()> standing = {});
    ~Unstoppable();
    Unstoppable(const Unstoppable&) = delete;
    Unstoppable& operator=(const Unstoppable&) = delete;
};

/// Hands on the signals that came meanwhile; true once the program was asked
/// to end.
bool Interrupted();

/// Readable while a request to end waits to be handed on; -1 without a
/// SignalWatch. For waits that poll descriptors of their own.
int SignalDescriptor();

/// Handles the connection's events, then rests for a moment; the command
/// line's one rest. A request to end cuts the rest short.
void Rest(int ms);

} // namespace vellamoxcli
