/*
 * Draws a vertical slider with an icon under its track and turns mouse input into a value from 0
 * at the bottom to 1 at the top. The geometry is computed from the client size and icon height on
 * each call, so painting and hit testing share it. A drag runs from a press on the handle to the
 * button's release or the loss of the mouse capture, posting a slider event at each move. Values
 * set by the program repaint but post nothing, so a listener may set the value without causing a
 * loop.
 */
#include "DeviceSlider.h"

#include "DeviceColors.h"
#include "KXWxAdditions.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include <cmath>
#include <memory>

namespace VLK {

// clang-format off
wxBEGIN_EVENT_TABLE(DeviceSlider, wxControl)
    EVT_PAINT(DeviceSlider::OnPaint)
    EVT_LEFT_DOWN(DeviceSlider::OnLeftDown)
    EVT_LEFT_UP(DeviceSlider::OnLeftUp)
    EVT_LEFT_DCLICK(DeviceSlider::OnLeftDoubleClick)
    EVT_ENTER_WINDOW(DeviceSlider::OnEnterWindow)
    EVT_LEAVE_WINDOW(DeviceSlider::OnLeaveWindow)
    EVT_MOUSE_CAPTURE_LOST(DeviceSlider::OnCaptureLost)
    EVT_MOTION(DeviceSlider::OnMouseMoved)
wxEND_EVENT_TABLE();
// clang-format on

DeviceSlider::DeviceSlider()
{
    Init();
}

DeviceSlider::DeviceSlider(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                           long /*style*/, const wxString& name)
{
    Init();
    Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
    // Makes the given size the control's minimum as well, so sizers keep to it.
    SetInitialSize(size);
    SetForegroundColour(Color_DarkText);
    SetBackgroundColour(Color_Device);
}

void DeviceSlider::Init()
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // Before Create these only record the colours; the constructor applies them again.
    SetForegroundColour(Color_DarkText);
    SetBackgroundColour(Color_Device);
}

void DeviceSlider::SetColors(const wxColour& upperTrack, const wxColour& lowerTrack,
                             const wxColour& handleFill, const wxColour& handleOutline)
{
    m_upperTrack = upperTrack;
    m_lowerTrack = lowerTrack;
    m_handleFill = handleFill;
    m_handleOutline = handleOutline;
}

void DeviceSlider::SetIconImage(const wxBitmap& icon)
{
    m_icon = icon;
    Refresh(false);
    Update();
}

void DeviceSlider::SetValue(float value)
{
    // A NaN would pass any clamp and put the handle nowhere.
    if (m_dragging || !std::isfinite(value)) {
        // While the user holds the handle, values from the program are dropped so that it does not
        // jump away from the pointer.
        return;
    }
    m_value = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    Refresh(false);
    Update();
}

int DeviceSlider::BottomEnd() const
{
    const int ih = m_icon.IsOk() ? m_icon.GetHeight() : 0;
    return GetClientSize().y - (m_radius + ih + 2 * m_margin);
}

void DeviceSlider::GetGuideEndPoints(wxPoint& top, wxPoint& bottom) const
{
    const int cx = GetClientSize().x / 2;
    top = wxPoint(cx, m_radius + m_margin);
    bottom = wxPoint(cx, BottomEnd());
}

// With a height of 130, a 16-pixel icon, a radius of 6 and a margin of 4, say, the ends lie at 10
// and 100, so 0.5 puts the handle at 55; ValueForY turns 55 back into 45 / 90 = 0.5.
wxPoint DeviceSlider::GetHandlePoint() const
{
    const int cx = GetClientSize().x / 2;
    const float b = static_cast<float>(BottomEnd());
    const float top = static_cast<float>(m_radius + m_margin);
    return {cx, static_cast<int>(b - (b - top) * m_value)};
}

wxRect DeviceSlider::GetHandleRect() const
{
    const wxPoint c = GetHandlePoint();
    return {c.x - m_radius, c.y - m_radius, 2 * m_radius, 2 * m_radius};
}

wxRect DeviceSlider::GetTrackRect() const
{
    const wxSize client = GetClientSize();
    const int cx = client.x / 2;
    const int ih = m_icon.IsOk() ? m_icon.GetHeight() : 0;
    return {static_cast<int>(cx - 1.5), m_radius + m_margin, 3, client.y - ih - 2 * m_radius - 3 * m_margin};
}

wxRect DeviceSlider::GetIconRect() const
{
    if (!m_icon.IsOk()) {
        return {};
    }
    const wxSize client = GetClientSize();
    const wxSize points = KXBitmapPointSize(m_icon);
    return {client.x / 2 - points.x / 2, client.y - m_icon.GetHeight() - m_margin, points.x, points.y};
}

// Points beyond either end give 1 or 0, so a drag may run outside the track. The division is
// reached only when y lies strictly between the ends, so even a control too short for its track
// cannot divide by zero.
float DeviceSlider::ValueForY(int y) const
{
    const int top = m_radius + m_margin;
    if (y <= top) {
        return 1.0f;
    }
    const int b = BottomEnd();
    if (b - y > 0) {
        return static_cast<float>(b - y) / static_cast<float>(b - top);
    }
    return 0.0f;
}

void DeviceSlider::SetValueFromY(int y)
{
    m_value = ValueForY(y);
    Refresh(false);
    Update();
}

void DeviceSlider::HandleDragPoint(const wxPoint& point)
{
    SetValueFromY(point.y);
    PostSliderEvent();
}

void DeviceSlider::PostButtonEvent()
{
    wxCommandEvent event(wxEVT_BUTTON, 0);
    event.SetEventObject(this);
    wxPostEvent(this, event);
}

// The event is queued and carries neither the value nor the window's id, so a listener identifies
// the slider by the event object and reads the value from it.
void DeviceSlider::PostSliderEvent()
{
    wxCommandEvent event(wxEVT_SLIDER, 0);
    event.SetEventObject(this);
    wxPostEvent(this, event);
}

void DeviceSlider::OnLeftDown(wxMouseEvent& event)
{
    const wxPoint p = event.GetPosition();
    // The handle is tested first because it overlaps the track. A press on the track moves the
    // value once but starts no drag.
    if (GetHandleRect().Contains(p)) {
        m_dragging = true;
        if (!HasCapture()) {
            CaptureMouse();
        }
    } else if (GetTrackRect().Contains(p)) {
        HandleDragPoint(p);
    }
    if (GetIconRect().Contains(p)) {
        PostButtonEvent();
    }
}

// The second press of a quick pair arrives as a double click, not as another left-down, so it has
// to start a drag too.
void DeviceSlider::OnLeftDoubleClick(wxMouseEvent& event)
{
    if (GetHandleRect().Contains(event.GetPosition())) {
        m_dragging = true;
        if (!HasCapture()) {
            CaptureMouse();
        }
    }
}

void DeviceSlider::OnMouseMoved(wxMouseEvent& event)
{
    if (m_dragging) {
        HandleDragPoint(event.GetPosition());
    }
}

void DeviceSlider::OnLeftUp(wxMouseEvent& /*event*/)
{
    if (m_dragging) {
        m_dragging = false;
        if (HasCapture()) {
            ReleaseMouse();
        }
    }
}

// The capture is already gone, so it must not be released here; wx requires a window that captures
// the mouse to handle this event.
void DeviceSlider::OnCaptureLost(wxMouseCaptureLostEvent& /*event*/)
{
    m_dragging = false;
}

void DeviceSlider::OnEnterWindow(wxMouseEvent& /*event*/)
{
    m_hovering = true;
}

void DeviceSlider::OnLeaveWindow(wxMouseEvent& /*event*/)
{
    m_hovering = false;
}

void DeviceSlider::OnPaint(wxPaintEvent& /*event*/)
{
    wxAutoBufferedPaintDC dc(this);
    if (GetBackgroundColour() == wxColour(0, 0, 0, 0)) {
        dc.SetBackground(*wxTRANSPARENT_BRUSH);
    } else {
        dc.SetBackground(wxBrush(GetBackgroundColour()));
    }
    dc.Clear();

    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (!gc) {
        return;
    }
    wxPoint top;
    wxPoint bottom;
    GetGuideEndPoints(top, bottom);
    const wxPoint handle = GetHandlePoint();

    gc->SetPen(wxPen(m_upperTrack, 3, wxPENSTYLE_SOLID));
    gc->StrokeLine(top.x, top.y, handle.x, handle.y);
    gc->SetPen(wxPen(m_lowerTrack, 3, wxPENSTYLE_SOLID));
    gc->StrokeLine(handle.x, handle.y, bottom.x, bottom.y);

    // Drawn after the track so that the handle covers the point where its two colours meet.
    const wxRect h = GetHandleRect();
    gc->SetPen(wxPen(m_handleOutline, 1, wxPENSTYLE_SOLID));
    gc->SetBrush(wxBrush(m_handleFill, wxBRUSHSTYLE_SOLID));
    gc->DrawEllipse(h.x, h.y, h.width, h.height);

    if (m_icon.IsOk()) {
        const wxRect r = GetIconRect();
        gc->DrawBitmap(m_icon, r.x, r.y, r.width, r.height);
    }
}

} // namespace VLK
