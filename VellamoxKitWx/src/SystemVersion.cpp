/*
 * Turns version text into a list of digit runs plus three stage numbers, and orders two such
 * results. The constructor walks the text once from left to right, reading digits through
 * ReadComponentValue and keeping the components as text, so their length is not bound by an
 * integer type. Compare walks both component lists first and consults PreReleaseScore only when
 * they tie. For example, 1.0b3 becomes the single component 1 with beta 3, and sorts below 1.0.
 */
#include "SystemVersion.h"

#include <wx/log.h>

#include <limits>

namespace VLK {

namespace {

// Other Unicode digits end a run, so subtracting '0' in StageValue yields 0 to 9.
bool IsAsciiDigit(wxUniChar c)
{
    return c >= '0' && c <= '9';
}

// Stage numbers are 32-bit; a longer digit run saturates instead of wrapping,
// which keeps "more digits means later" true.
int32_t StageValue(const wxString& digits)
{
    // A bare stage letter counts as 1, so 2.0b equals 2.0b1.
    if (digits.empty()) {
        return 1;
    }
    int64_t value = 0;
    for (wxUniChar c : digits) {
        value = value * 10 + (c.GetValue() - '0');
        // Checking after each digit keeps the 64-bit value from overflowing, however long the run
        // is.
        if (value > std::numeric_limits<int32_t>::max()) {
            return std::numeric_limits<int32_t>::max();
        }
    }
    return static_cast<int32_t>(value);
}

// Compares two digit runs by value without converting them, so that components
// of any length order correctly: 007 equals 7, and a longer significant run is larger.
int CompareDigitRuns(const wxString& a, const wxString& b)
{
    // A run of zeros gives npos here; min turns that into the length, leaving no significant
    // digits, so 0 equals 000.
    const size_t aStart = std::min(a.find_first_not_of('0'), a.length());
    const size_t bStart = std::min(b.find_first_not_of('0'), b.length());
    const size_t aLength = a.length() - aStart;
    const size_t bLength = b.length() - bStart;
    if (aLength != bLength) {
        return aLength < bLength ? -1 : 1;
    }
    // At equal length, character order is also numeric order.
    const int order = a.compare(aStart, aLength, b, bStart, bLength);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

SystemVersion::SystemVersion(const wxString& text)
{
    const size_t length = text.length();
    size_t pos = 0;
    while (pos < length) {
        const wxUniChar c = text[pos];
        size_t end = pos;
        if (c == '.') {
            // In 1..2 the first dot finds no digits and the second is skipped, so 2 is then read
            // as a plain component.
            const wxString run = ReadComponentValue(text, pos + 1, &end);
            if (run.empty()) {
                wxLogMessage("SystemVersion: Warning, found \".\" without a following digit value.");
                // The character after the dot is dropped along with it.
                pos += 2;
            } else {
                m_components.push_back(run);
                pos = end;
            }
        } else if (c == 'a' || c == 'b' || c == 'd') {
            // Reading starts after the letter, so end is at least pos + 1 and the loop advances
            // even without digits. A repeated letter overwrites the earlier value.
            const int32_t value = StageValue(ReadComponentValue(text, pos + 1, &end));
            if (c == 'a') {
                m_alpha = value;
            } else if (c == 'b') {
                m_beta = value;
            } else {
                m_development = value;
            }
            pos = end;
        } else {
            const wxString run = ReadComponentValue(text, pos, &end);
            if (run.empty()) {
                wxLogMessage("SystemVersion: Found unsupported character in version string, bailing:\"%s\".",
                             text);
                // Whatever was read before this character is kept: 2.6-x yields 2.6.
                break;
            }
            m_components.push_back(run);
            pos = end;
        }
    }

    // 2.6.0 and 2.6 are the same version; the first component always stays.
    while (m_components.size() > 1 && m_components.back() == "0") {
        m_components.pop_back();
    }
    // Reached for empty text or text that starts with an unsupported character, such as v2.
    if (m_components.empty()) {
        m_components.push_back("0");
    }
}

wxString SystemVersion::ReadComponentValue(const wxString& text, size_t start, size_t* end)
{
    size_t pos = start;
    while (pos < text.length() && IsAsciiDigit(text[pos])) {
        ++pos;
    }
    if (end) {
        *end = std::max(pos, start);
    }
    return pos > start ? text.substr(start, pos - start) : wxString();
}

int64_t SystemVersion::PreReleaseScore() const
{
    return int64_t(m_beta) * 10000 + int64_t(m_alpha) * 1000 + int64_t(m_development);
}

int SystemVersion::Compare(const SystemVersion& other) const
{
    size_t i = 0;
    for (;;) {
        const bool mineLeft = i < m_components.size();
        const bool theirsLeft = i < other.m_components.size();
        if (!mineLeft) {
            if (theirsLeft) {
                return -1;
            }
            const int64_t mine = PreReleaseScore();
            const int64_t theirs = other.PreReleaseScore();
            if (mine == theirs) {
                return 0;
            }
            // A release (score 0) comes after every pre-release of the same numbers.
            if (mine == 0) {
                return 1;
            }
            if (theirs == 0) {
                return -1;
            }
            return mine < theirs ? -1 : 1;
        }
        // Extra components outrank any stage number: 2.6.1b1 is higher than 2.6.
        if (!theirsLeft) {
            return 1;
        }
        const int order = CompareDigitRuns(m_components[i], other.m_components[i]);
        if (order != 0) {
            return order;
        }
        ++i;
    }
}

} // namespace VLK
