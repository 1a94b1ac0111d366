// A plain control with an optional fill colour that can take the keyboard
// focus when asked to (a click then focuses it).
#pragma once

#include "vlk_face_export.h"

#include <wx/control.h>

namespace VLK VLK_FACE_EXPORT {

class DevicePanel : public wxControl
{
public:
    DevicePanel() = default;
    DevicePanel(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "panel");
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "panel");

    void SetAcceptsFocus(bool accepts);
    void SetFillColour(const wxColour& colour) { m_fillColour = colour; }
    const wxColour& GetFillColour() const { return m_fillColour; }

    bool AcceptsFocus() const override { return m_acceptsFocus; }
    bool AcceptsFocusFromKeyboard() const override { return m_acceptsFocus; }

    /// Fills the client area when a fill colour is set; not bound to the paint
    /// event (an owner binds it after giving the panel the paint background style).
    void OnPaint(wxPaintEvent& event);

private:
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);

    bool m_acceptsFocus = false;
    wxColour m_fillColour;

    wxDECLARE_EVENT_TABLE();
};

} // namespace VLK
