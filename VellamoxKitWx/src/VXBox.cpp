#include "VXBox.h"

#include "KXWxAdditions.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include <memory>

namespace VLK {

// clang-format off
wxBEGIN_EVENT_TABLE(VXBox, wxControl)
    EVT_PAINT(VXBox::OnPaint)
    EVT_SET_FOCUS(VXBox::OnSetFocus)
    EVT_KILL_FOCUS(VXBox::OnKillFocus)
wxEND_EVENT_TABLE();
// clang-format on

VXBox::VXBox(wxWindow* parent, VXBoxType type, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : m_type(type)
{
    // The buffered paint context needs the paint background style before the window exists.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, "box");
    Bind(wxEVT_SYS_COLOUR_CHANGED, &VXBox::SystemColorChanged, this);
}

VXBox::~VXBox() = default;

bool VXBox::AcceptsFocus() const
{
    return m_acceptsFocus;
}

bool VXBox::AcceptsFocusFromKeyboard() const
{
    return m_acceptsFocus;
}

wxSize VXBox::DoGetBestClientSize() const
{
    // One pixel high: expanded in a vertical sizer the box becomes a full-width line.
    return wxSize(GetClientSize().x, 1);
}

void VXBox::OnPaint(wxPaintEvent& /*event*/)
{
    const wxRect rect(GetClientAreaOrigin(), GetClientSize());
    if (paintCallback) {
        // The callback opens its own paint context and draws everything.
        paintCallback(this, rect);
        return;
    }

    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(*wxTRANSPARENT_BRUSH);
    dc.Clear();

    wxColour color;
    switch (m_type) {
    case VXBoxTypeCustom:
        return;
    case VXBoxTypeColor:
        color = fillColor;
        break;
    case VXBoxTypeDivider:
    default:
        color = KXDividerLineColor();
        break;
    }
    if (!color.IsOk()) {
        return;
    }
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (!gc) {
        return;
    }
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(color, wxBRUSHSTYLE_SOLID));
    gc->DrawRectangle(0, 0, rect.width, rect.height);
}

void VXBox::OnSetFocus(wxFocusEvent& event)
{
    event.Skip();
}

void VXBox::OnKillFocus(wxFocusEvent& event)
{
    event.Skip();
}

void VXBox::SystemColorChanged(wxSysColourChangedEvent& event)
{
    Refresh(true);
    event.Skip();
}

} // namespace VLK
