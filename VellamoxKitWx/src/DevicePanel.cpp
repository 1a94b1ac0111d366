/*
 * Provides a control that takes the focus on a left click once the owner has allowed it. OnPaint
 * is left out of the event table, so the fill colour shows only after an owner binds it.
 */
#include "DevicePanel.h"

#include <wx/dcbuffer.h>

namespace VLK {

// clang-format off
wxBEGIN_EVENT_TABLE(DevicePanel, wxControl)
    EVT_LEFT_DOWN(DevicePanel::OnLeftDown)
    EVT_LEFT_UP(DevicePanel::OnLeftUp)
    EVT_SET_FOCUS(DevicePanel::OnSetFocus)
    EVT_KILL_FOCUS(DevicePanel::OnKillFocus)
wxEND_EVENT_TABLE();
// clang-format on

DevicePanel::DevicePanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                         const wxString& name)
{
    Create(parent, id, pos, size, style, name);
}

bool DevicePanel::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                         const wxString& name)
{
    return wxControl::Create(parent, id, pos, size, style, wxDefaultValidator, name);
}

// The flag answers wx's focus queries; before creation there is no native widget to mark, so only
// the flag is kept.
void DevicePanel::SetAcceptsFocus(bool accepts)
{
    m_acceptsFocus = accepts;
    // GTK only focuses widgets marked focusable; wx marks them once, at creation.
    if (GetHandle()) {
        SetCanFocus(accepts);
    }
}

void DevicePanel::OnPaint(wxPaintEvent& /*event*/)
{
    wxAutoBufferedPaintDC dc(this);
    dc.Clear();
    if (m_fillColour.IsOk()) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(m_fillColour));
        dc.DrawRectangle(wxRect(GetClientSize()));
    }
}

void DevicePanel::OnLeftDown(wxMouseEvent& /*event*/)
{
    if (m_acceptsFocus) {
        SetFocus();
    }
}

void DevicePanel::OnLeftUp(wxMouseEvent& /*event*/) {}

// Focus events are passed on with Skip so that the base class's own focus handling still runs.
void DevicePanel::OnSetFocus(wxFocusEvent& event)
{
    event.Skip();
}

void DevicePanel::OnKillFocus(wxFocusEvent& event)
{
    event.Skip();
}

} // namespace VLK
