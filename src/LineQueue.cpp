/*
 * Holds incoming bytes in a bounded queue and gives them out as text lines or as raw bytes, both
 * from the front. Append, TakeLine and TakeBytes keep m_lineFeeds equal to the number of line
 * feeds in m_queue, so TakeLine knows without a search whether a whole line is there.
 * TextFromBytes and BytesFromText convert between bytes and text without losing bytes that are not
 * UTF-8, and TakeLine uses the first of them for such lines.
 */
#include "LineQueue.h"

#include <wx/strconv.h>

#include <algorithm>
#include <cctype>

LineQueue::AppendResult LineQueue::Append(const uint8_t* bytes, size_t count)
{
    AppendResult result;
    const uint8_t* const end = bytes + count;
    while (bytes < end) {
        // After an overflow the rest of the cut line is dropped up to and including its line feed,
        // across several calls if need be. Otherwise its tail would be taken for a line of its
        // own.
        if (m_skippingCutLine) {
            const uint8_t* lineFeed = std::find(bytes, end, static_cast<uint8_t>('\n'));
            if (lineFeed == end) {
                return result;
            }
            m_skippingCutLine = false;
            bytes = lineFeed + 1;
            continue;
        }
        // As much as fits in one go; the byte that finds the queue full
        // empties it.
        const size_t room = kMaxBytes - m_queue.size();
        if (room == 0) {
            result.overflowed = true;
            result.overflowSize = m_queue.size();
            m_queue.clear();
            m_lineFeeds = 0;
            // The byte that found the queue full is dropped too. If it is a line feed, the cut
            // line ends right here and the next byte starts a fresh one.
            m_skippingCutLine = *bytes != '\n';
            ++bytes;
            continue;
        }
        const size_t take = std::min(room, static_cast<size_t>(end - bytes));
        const size_t lineFeeds =
            static_cast<size_t>(std::count(bytes, bytes + take, static_cast<uint8_t>('\n')));
        m_queue.insert(m_queue.end(), bytes, bytes + take);
        m_lineFeeds += lineFeeds;
        result.lineEnded = result.lineEnded || lineFeeds > 0;
        bytes += take;
    }
    return result;
}

// Decodes by hand so that one bad byte costs only itself. C3 A9 becomes (0x03 << 6) | 0x29 =
// U+00E9, while E2 82 41 becomes U+DCE2, U+DC82 and "A", because the scan resumes one byte after a
// failed lead.
wxString TextFromBytes(const char* bytes, size_t size)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    wxString text;
    text.reserve(size);
    for (size_t i = 0; i < size;) {
        const unsigned char lead = data[i];
        size_t length = 0;
        uint32_t value = 0;
        // The smallest value that needs this length; anything below it is an overlong form.
        uint32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1Fu;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0Fu;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07u;
            least = 0x10000;
        }
        bool valid = length > 0 && i + length <= size;
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (data[i + k] & 0xC0) == 0x80;
            value = (value << 6) | (data[i + k] & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        valid = valid && value >= least && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        if (valid) {
            text += wxUniChar(value);
            i += length;
        } else {
            // Valid input never yields a surrogate, so these marks cannot be confused with decoded
            // text.
            text += wxUniChar(0xDC00u + lead);
            ++i;
        }
    }
    return text;
}

std::string BytesFromText(const wxString& text)
{
    std::string bytes;
    bytes.reserve(text.length());
    for (wxUniChar c : text) {
        const uint32_t value = c.GetValue();
        // Must come before the length tests: a mark such as U+DCFF would otherwise be written as
        // three bytes instead of the single FF it stands for.
        if (IsUndecodedByte(value)) {
            bytes += static_cast<char>(value - 0xDC00);
        } else if (value < 0x80) {
            bytes += static_cast<char>(value);
        } else if (value < 0x800) {
            bytes += static_cast<char>(0xC0 | (value >> 6));
            bytes += static_cast<char>(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            bytes += static_cast<char>(0xE0 | (value >> 12));
            bytes += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (value & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (value >> 18));
            bytes += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (value & 0x3F));
        }
    }
    return bytes;
}

bool LineQueue::TakeLine(wxString& line, wxString* exact)
{
    if (exact) {
        exact->clear();
    }
    // A line without its line feed stays queued. Past this check the search below is sure to find
    // one, so lineEnd + 1 is valid.
    if (m_lineFeeds == 0) {
        return false;
    }
    m_lineBuffer.clear();
    const auto lineEnd = std::find(m_queue.begin(), m_queue.end(), static_cast<uint8_t>('\n'));
    for (auto it = m_queue.begin(); it != lineEnd; ++it) {
        // Every carriage return is dropped, not only one before the line feed.
        if (*it != '\r') {
            m_lineBuffer.push_back(static_cast<char>(*it));
        }
    }
    m_queue.erase(m_queue.begin(), lineEnd + 1);
    --m_lineFeeds;

    // A blank line is settled here, because an empty result from the conversion below is read as a
    // failure.
    if (m_lineBuffer.empty()) {
        line.clear();
        return true;
    }
    line = wxString::FromUTF8(m_lineBuffer.data(), m_lineBuffer.size());
    if (line.empty()) {
        // Not UTF-8: keep the line, in a marked form that shows what can be shown.
        if (exact) {
            *exact = TextFromBytes(m_lineBuffer.data(), m_lineBuffer.size());
        }
        // Runs after the exact form was made, since it overwrites the buffer.
        for (char& c : m_lineBuffer) {
            if (!std::isprint(static_cast<unsigned char>(c))) {
                c = '.';
            }
        }
        wxString shown(m_lineBuffer.data(), wxConvLibc, m_lineBuffer.size());
        if (shown.empty()) {
            shown = wxString(m_lineBuffer.data(), wxConvISO8859_1, m_lineBuffer.size());
        }
        line = "<UTF8ERR>" + shown;
    }
    return true;
}

int32_t LineQueue::TakeBytes(std::vector<uint8_t>& out, int32_t maximum)
{
    // A negative maximum would turn into a huge size in the cast below.
    if (maximum <= 0) {
        return 0;
    }
    const auto count = static_cast<std::ptrdiff_t>(std::min(m_queue.size(), static_cast<size_t>(maximum)));
    const auto taken = m_queue.begin() + count;
    // Counted before the erase. A raw read may stop inside a line, and what remains of it is then
    // the start of the next line taken.
    m_lineFeeds -= static_cast<size_t>(std::count(m_queue.begin(), taken, static_cast<uint8_t>('\n')));
    out.insert(out.end(), m_queue.begin(), taken);
    m_queue.erase(m_queue.begin(), taken);
    return static_cast<int32_t>(count);
}

size_t LineQueue::DiscardPartialLine()
{
    // Searching backwards gives the length of the unfinished tail: for "ab\ncd" it is 2 and "cd"
    // goes. Without a line feed the whole queue goes. The tail holds no line feed, so m_lineFeeds
    // stays right.
    const auto lastLineFeed = std::find(m_queue.rbegin(), m_queue.rend(), static_cast<uint8_t>('\n'));
    const size_t partial = static_cast<size_t>(lastLineFeed - m_queue.rbegin());
    m_queue.erase(m_queue.end() - static_cast<std::ptrdiff_t>(partial), m_queue.end());
    // A cut line still being skipped ended with its connection too.
    m_skippingCutLine = false;
    return partial;
}
