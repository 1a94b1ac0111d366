// An image button of the device face (D-pad pieces, A, B, Menu, Lock). It
// reports every press and release, or one event per completed click, and
// never takes the keyboard focus.
#pragma once

#include "vlk_face_export.h"

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/font.h>

namespace VLK VLK_FACE_EXPORT {

enum DeviceButtonStyle : long
{
    DEVICE_BUTTON_DEVICE = 1,    ///< a device-face button; with DEVICE_BUTTON_LABEL the label is drawn
    DEVICE_BUTTON_CLICK = 2,     ///< one event per click instead of one per press and per release
    DEVICE_BUTTON_LABEL = 4,     ///< draws the label (only with DEVICE_BUTTON_DEVICE)
    DEVICE_BUTTON_HIGHLIGHT = 8, ///< hover highlight (only with DEVICE_BUTTON_CLICK)
};

class DeviceButton : public wxControl
{
public:
    DeviceButton();
    DeviceButton(wxWindow* parent, wxWindowID id, const wxString& label,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                 const wxString& name = "button");

    void SetButtonCode(int code) { m_buttonCode = code; }
    int GetButtonCode() const { return m_buttonCode; }
    /// True while the mouse button (or SetMouseState(true)) holds the button down.
    bool IsPressed() const { return m_pressed; }
    bool IsHighlighted() const { return m_highlighted; }
    bool GetState() const { return m_state; }
    long GetButtonStyle() const { return m_style; }

    void SetKeyAlignment(int alignment) { m_keyAlignment = alignment; }
    void SetLabelAlignment(int alignment) { m_labelAlignment = alignment; }
    void SetIconAlignment(int alignment) { m_iconAlignment = alignment; }
    void SetHintFont(const wxFont& font) { m_hintFont = font; }
    void SetDeviceImages(const wxBitmap& normal, const wxBitmap& pressed);
    void SetAlternateDeviceImages(const wxBitmap& normal, const wxBitmap& pressed);

    /// The short text drawn over the button, typically its keyboard key.
    void SetKeyHint(const wxString& hint);
    const wxString& GetKeyHint() const { return m_keyHint; }
    void SetIconImage(const wxBitmap& icon);
    void SetAlternateIconImage(const wxBitmap& icon);
    /// Drawn instead of the icon while the button is disabled.
    void SetDisabledIcon(const wxBitmap& icon);
    /// Switches to the alternate (light) device images, if the button has them.
    void SetUseAlternateDeviceImage(bool use);
    bool GetUseAlternateDeviceImage() const { return m_useAlternateDeviceImage; }
    void SetUseAlternateIcon(bool use);
    void SetHighlighted(bool highlighted);
    /// An on state, drawn as the highlight of a click button with hover highlight.
    void SetState(bool state);
    /// Presses (down) or releases the button as the mouse would, for keys and game pads.
    void SetMouseState(bool down, bool unused = false);

    bool Enable(bool enable = true) override;
    /// Posts one wxEVT_BUTTON: integer = pressed state, extra long = button code.
    void PostEvent();

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

private:
    void Init();
    void Press();
    void Release();
    bool ClickWithHighlight() const;
    void RepaintNow();

    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnLeftDoubleClick(wxMouseEvent& event);
    void OnEnterWindow(wxMouseEvent& event);
    void OnLeaveWindow(wxMouseEvent& event);

    long m_style = 0;
    bool m_state = false;
    bool m_highlighted = false;
    bool m_useAlternateIcon = false;
    bool m_useAlternateDeviceImage = false;
    bool m_pressed = false;
    bool m_inside = false;
    int m_buttonCode = 0;
    int m_labelAlignment = wxALIGN_CENTER_HORIZONTAL | wxALIGN_BOTTOM;
    int m_keyAlignment = wxALIGN_CENTER;
    int m_iconAlignment = wxALIGN_CENTER_HORIZONTAL;
    wxString m_keyHint;
    wxFont m_hintFont;
    wxBitmap m_deviceImage;
    wxBitmap m_deviceImagePressed;
    wxBitmap m_alternateDeviceImage;
    wxBitmap m_alternateDeviceImagePressed;
    wxBitmap m_icon;
    wxBitmap m_alternateIcon;
    wxBitmap m_disabledIcon;

    wxDECLARE_EVENT_TABLE();
};

} // namespace VLK
