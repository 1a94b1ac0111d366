// The serial reader's byte queue and its split into lines: bounded, line feeds
// counted as they come, carriage returns dropped, UTF-8 decoded. Not locked:
// the reader thread guards it with its own lock.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

/// Bytes as text, byte for byte: valid UTF-8 decoded, and each byte that is
/// not part of a valid sequence kept as the code point U+DC00 + byte (a lone
/// surrogate, which no valid UTF-8 gives, so no two byte strings give the same
/// text). Device text and command-line arguments that are not UTF-8 keep what
/// tells them apart; EscapeDeviceText shows such a byte as "\xff".
wxString TextFromBytes(const char* bytes, size_t size);
/// The bytes TextFromBytes took the text from (UTF-8 for everything else).
std::string BytesFromText(const wxString& text);
/// True for a code point that stands for a byte that was not UTF-8.
inline bool IsUndecodedByte(wxUniChar::value_type value)
{
    return value >= 0xDC80 && value <= 0xDCFF;
}

class LineQueue
{
public:
    /// Largest number of bytes kept; on overflow everything buffered is dropped.
    static constexpr size_t kMaxBytes = 1048576;

    struct AppendResult
    {
        /// The bytes completed at least one line.
        bool lineEnded = false;
        /// The queue overflowed and was emptied; `overflowSize` bytes went.
        bool overflowed = false;
        size_t overflowSize = 0;
    };

    /// Queues bytes read from the port. A byte that finds the queue full
    /// empties it and is dropped with it; so are the bytes after it up to and
    /// including the next line feed: that line lost its beginning.
    AppendResult Append(const uint8_t* bytes, size_t count);

    /// True when a complete line (ended by a line feed) is waiting.
    bool HasLine() const { return m_lineFeeds > 0; }
    /// Takes the oldest complete line: carriage returns dropped, decoded as
    /// UTF-8, or "<UTF8ERR>" and the bytes with unprintable ones shown as "."
    /// when it is not UTF-8. False, `line` untouched, when no line is complete.
    /// `exact`, if given, receives a line that is not UTF-8 byte for byte (see
    /// TextFromBytes): the marked form is for showing, not for reading values
    /// from; it is emptied for a line that is UTF-8.
    bool TakeLine(wxString& line, wxString* exact = nullptr);
    /// Moves up to `maximum` raw bytes from the front into `out`.
    int32_t TakeBytes(std::vector<uint8_t>& out, int32_t maximum);
    /// Drops the bytes after the last line feed (the unfinished line of a
    /// connection that has ended); returns how many.
    size_t DiscardPartialLine();
    size_t Size() const { return m_queue.size(); }
    /// Complete lines waiting.
    size_t LineCount() const { return m_lineFeeds; }

private:
    std::deque<uint8_t> m_queue;
    /// Line feeds in m_queue: a line is complete only at its line feed.
    size_t m_lineFeeds = 0;
    /// After an overflow: the rest of the cut line is dropped on arrival.
    bool m_skippingCutLine = false;
    // Scratch for TakeLine.
    std::vector<char> m_lineBuffer;
};
