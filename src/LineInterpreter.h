// The device's lines as the connection understands them: tags, reply states,
// the version block, trace captures and control messages. One line at a time,
// on the main thread; no port, thread or timer here.
#pragma once

#include "DeviceInterface.h"

#include <wx/string.h>

#include <memory>

/// Device text as it can be shown (a log record, a terminal, a table): control
/// characters other than tab shown escaped ("\x1b", "\u009b"), so that a
/// terminal does not act on them and a NUL does not end a record, and bytes that
/// were not UTF-8 (see TextFromBytes) as "\xff". Every output that carries text
/// a device sent passes this one function.
wxString EscapeDeviceText(const wxString& text);

class LineInterpreter
{
public:
    enum InputState
    {
        InputStateNormal = 0,
        InputStateScreen = 1,
        InputStateStats = 2,
        InputStateMemStats = 3,
        InputStateVersion = 4,
    };

    /// What one line was, for the caller's slicing and read-mode rules.
    enum class LineKind
    {
        Normal,       ///< interpreted in the Normal state
        ScreenBegins, ///< "~screen": the interpreter call ends here
        Version,      ///< a line of a version block
        Payload,      ///< taken without interpretation (screen or statistics reply)
    };

    /// `handler` receives the control callbacks; may be null.
    explicit LineInterpreter(DeviceInterface* handler) : m_handler(handler) {}

    /// `exact`: the line byte for byte when it was not UTF-8 (the version
    /// block's values are read from it: `line` is then only the marked form
    /// for showing); empty otherwise.
    LineKind Interpret(const wxString& line, const wxString& exact = wxString());

    /// A device has connected: whatever reply the last one was sending is over.
    void ResetInputState() { m_inputState = InputStateNormal; }
    /// The device went or changed: its version values go (the target stays).
    void ClearDeviceInfo();
    /// Every field of the version block is known.
    bool VersionBlockComplete() const;

    /// Forgets a "flash complete" seen so far (the install command is going out).
    void ForgetFlashComplete() { m_flashCompleteSeen = false; }
    /// True once if a line reporting "flash complete" was taken since.
    bool TakeFlashComplete();

    void SetUseAsController(bool use) { m_useAsController = use; }
    bool UseAsController() const { return m_useAsController; }
    int GetInputState() const { return m_inputState; }

    const wxString& GetTarget() const { return m_target; }
    const wxString& GetSDKVersion() const { return m_sdkVersion; }
    const wxString& GetBootBuild() const { return m_bootBuild; }
    const wxString& GetBuild() const { return m_build; }
    const wxString& GetSerialNumber() const { return m_serialNumber; }

private:
    void InterpretNormal(const wxString& line);
    bool ReadVersion(const wxString& shown, const wxString& line);
    void OnSerialControl(const wxString& control);

    DeviceInterface* m_handler;
    bool m_useAsController = false;
    std::unique_ptr<wxString> m_traceText;
    int m_inputState = InputStateNormal;
    // The device reports the end of a flash once, right after the restart that
    // follows the install; that can be while the connection consumes lines.
    bool m_flashCompleteSeen = false;

    wxString m_target;
    wxString m_sdkVersion;
    wxString m_bootBuild;
    wxString m_build;
    wxString m_serialNumber;
};
