#include "LineQueue.h"

#include <wx/strconv.h>

#include <algorithm>
#include <cctype>

LineQueue::AppendResult LineQueue::Append(const uint8_t* bytes, size_t count)
{
    AppendResult result;
    const uint8_t* const end = bytes + count;
    while (bytes < end) {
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

bool LineQueue::TakeLine(wxString& line)
{
    if (m_lineFeeds == 0) {
        return false;
    }
    m_lineBuffer.clear();
    const auto lineEnd = std::find(m_queue.begin(), m_queue.end(), static_cast<uint8_t>('\n'));
    for (auto it = m_queue.begin(); it != lineEnd; ++it) {
        if (*it != '\r') {
            m_lineBuffer.push_back(static_cast<char>(*it));
        }
    }
    m_queue.erase(m_queue.begin(), lineEnd + 1);
    --m_lineFeeds;

    if (m_lineBuffer.empty()) {
        line.clear();
        return true;
    }
    line = wxString::FromUTF8(m_lineBuffer.data(), m_lineBuffer.size());
    if (line.empty()) {
        // Not UTF-8: keep the line, in a marked form that shows what can be shown.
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
    if (maximum <= 0) {
        return 0;
    }
    const auto count = static_cast<std::ptrdiff_t>(std::min(m_queue.size(), static_cast<size_t>(maximum)));
    const auto taken = m_queue.begin() + count;
    m_lineFeeds -= static_cast<size_t>(std::count(m_queue.begin(), taken, static_cast<uint8_t>('\n')));
    out.insert(out.end(), m_queue.begin(), taken);
    m_queue.erase(m_queue.begin(), taken);
    return static_cast<int32_t>(count);
}

size_t LineQueue::DiscardPartialLine()
{
    const auto lastLineFeed = std::find(m_queue.rbegin(), m_queue.rend(), static_cast<uint8_t>('\n'));
    const size_t partial = static_cast<size_t>(lastLineFeed - m_queue.rbegin());
    m_queue.erase(m_queue.end() - static_cast<std::ptrdiff_t>(partial), m_queue.end());
    // A cut line still being skipped ended with its connection too.
    m_skippingCutLine = false;
    return partial;
}
