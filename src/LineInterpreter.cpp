#include "LineInterpreter.h"

#include "LineQueue.h"

#include <wx/log.h>
#include <wx/tokenzr.h>

#include <cstdio>
#include <cwchar>

namespace {

// A trace capture is abandoned once its text grows past this.
constexpr size_t kMaxTraceText = 512;

bool IsControlCharacter(wxUniChar::value_type value)
{
    return value < 0x20 || (value >= 0x7f && value <= 0x9f);
}

bool NeedsEscape(wxUniChar::value_type value)
{
    return value != '\t' && (IsControlCharacter(value) || IsUndecodedByte(value));
}

} // namespace

wxString EscapeDeviceText(const wxString& text)
{
    // Most lines have nothing to escape; they go as they are.
    bool clean = true;
    for (wxUniChar c : text) {
        if (NeedsEscape(c.GetValue())) {
            clean = false;
            break;
        }
    }
    if (clean) {
        return text;
    }
    wxString escaped;
    escaped.reserve(text.length() + 16);
    for (wxUniChar c : text) {
        const auto value = c.GetValue();
        if (!NeedsEscape(value)) {
            escaped += c;
        } else if (IsUndecodedByte(value)) {
            escaped += wxString::Format("\\x%02x", static_cast<unsigned>(value - 0xDC00));
        } else if (value < 0x80) {
            escaped += wxString::Format("\\x%02x", static_cast<unsigned>(value));
        } else {
            escaped += wxString::Format("\\u%04x", static_cast<unsigned>(value));
        }
    }
    return escaped;
}

void LineInterpreter::ClearDeviceInfo()
{
    m_sdkVersion.clear();
    m_bootBuild.clear();
    m_build.clear();
    m_serialNumber.clear();
}

bool LineInterpreter::VersionBlockComplete() const
{
    return !m_bootBuild.empty() && !m_build.empty() && !m_sdkVersion.empty() && !m_serialNumber.empty() &&
           !m_target.empty();
}

bool LineInterpreter::TakeFlashComplete()
{
    const bool seen = m_flashCompleteSeen;
    m_flashCompleteSeen = false;
    return seen;
}

LineInterpreter::LineKind LineInterpreter::Interpret(const wxString& line, const wxString& exact)
{
    // Reply payloads (screen, statistics) are data, not device messages.
    if ((m_inputState == InputStateNormal || m_inputState == InputStateVersion) &&
        line.Contains(wxS("flash complete"))) {
        m_flashCompleteSeen = true;
    }
    if (m_inputState == InputStateVersion) {
        ReadVersion(line, exact.empty() ? line : exact);
        return LineKind::Version;
    }
    if (m_inputState != InputStateNormal) {
        // Screen and statistics replies have no reader here.
        return LineKind::Payload;
    }
    if (line.StartsWith(wxS("~screen"))) {
        m_inputState = InputStateScreen;
        wxLogMessage("Screenshot begin...");
        return LineKind::ScreenBegins;
    }
    InterpretNormal(line);
    return LineKind::Normal;
}

void LineInterpreter::InterpretNormal(const wxString& line)
{
    // Tags are wide literals: a narrow one would be converted through the
    // locale for every comparison, which dominates the cost of a flood.
    wxString rest;
    if (m_traceText) {
        if (line.empty()) {
            m_traceText.reset();
        } else {
            *m_traceText += line;
            *m_traceText += '\n';
            if (m_traceText->length() > kMaxTraceText) {
                m_traceText.reset();
            }
        }
    } else if (line.StartsWith(wxS("~stoptrace: OK"))) {
        // Acknowledgement only.
    } else if (line.StartsWith(wxS("~ctl: "), &rest)) {
        if (m_useAsController) {
            OnSerialControl(rest);
        }
    } else if (line.StartsWith(wxS("~lt:nolua"))) {
        wxLogMessage("Trace no Lua");
    } else if (line.StartsWith(wxS("~lt:"))) {
        m_traceText = std::make_unique<wxString>();
    } else if (line.StartsWith(wxS("~tr: "), &rest)) {
        if (rest.StartsWith(wxS("0x"))) {
            rest.Trim(true);
        } else {
            wxLogMessage("Invalid trace: %s", EscapeDeviceText(rest));
        }
    } else if (line == wxS("~stats:")) {
        m_inputState = InputStateStats;
    } else if (line == wxS("~memstats:")) {
        m_inputState = InputStateMemStats;
    } else if (line == wxS("~version:")) {
        m_inputState = InputStateVersion;
    } else if (line.empty()) {
        // Blank lines carry nothing.
    } else {
        // Device console output, shown as it came (a "%" is text, not a format).
        wxLogMessage(wxS("%s"), EscapeDeviceText(line));
    }
}

bool LineInterpreter::ReadVersion(const wxString& shown, const wxString& line)
{
    wxLogMessage(wxS("%s"), EscapeDeviceText(shown));

    wxString value;
    if (line.StartsWith(wxS("target="), &value)) {
        m_target = value;
    }
    if (line.StartsWith(wxS("boot_build="), &value)) {
        m_bootBuild = value;
    } else if (line.StartsWith(wxS("build="), &value)) {
        m_build = value;
    } else if (line.StartsWith(wxS("boot_commit="), &value)) {
        m_bootBuild = value;
    } else if (line.StartsWith(wxS("commit="), &value)) {
        m_build = value;
    } else if (line.StartsWith(wxS("SDK="), &value)) {
        m_sdkVersion = value;
    } else if (line.StartsWith(wxS("serial#="), &value)) {
        m_serialNumber = value;
    }

    // The block has no end marker: it is over once every field is known.
    if (VersionBlockComplete()) {
        m_inputState = InputStateNormal;
    }
    return true;
}

void LineInterpreter::OnSerialControl(const wxString& control)
{
    wxStringTokenizer tokens(control, " \t\r\n", wxTOKEN_STRTOK);
    const wxString kind = tokens.GetNextToken();
    const wxString first = tokens.GetNextToken();

    if (kind == "accel") {
        // Recognised, but the device's accelerometer format is not used here.
    } else if (kind == "crank") {
        const double value = wcstod(first.wc_str(), nullptr);
        if (m_handler) {
            m_handler->DeviceCrankChanged(value);
        }
    } else if (kind == "crankdock") {
        const long value = wcstol(first.wc_str(), nullptr, 10);
        if (m_handler) {
            m_handler->DeviceCrankDocked(value != 0);
        }
    } else if (kind == "btn") {
        if (first.length() != 1) {
            return;
        }
        // The button as one byte of the locale's encoding. A character that has
        // no such form is no button; wxUniChar's own conversion would raise a
        // toolkit assertion (a dialog) for it, at the device's bidding.
        const int button = std::wctob(static_cast<wint_t>(first[0].GetValue()));
        if (button == EOF) {
            return;
        }
        const wxString second = tokens.GetNextToken();
        const long value = wcstol(second.wc_str(), nullptr, 10);
        if (m_handler) {
            m_handler->DeviceButtonChanged(static_cast<char>(button), value != 0);
        }
    } else {
        wxLogMessage("CTL?: %s", EscapeDeviceText(control));
    }
}
