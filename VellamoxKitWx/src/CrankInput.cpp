/*
 * Paints a crank from two values, an angle and a docked flag. The setters store a changed value
 * and request a repaint; OnPaint works out the whole geometry afresh from the client size.
 */
#include "CrankInput.h"

#include "DeviceColors.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace VLK {

// clang-format off
wxBEGIN_EVENT_TABLE(CrankInput, wxControl)
    EVT_PAINT(CrankInput::OnPaint)
wxEND_EVENT_TABLE();
// clang-format on

namespace {
const wxColour kArmOutline(126, 123, 117);
const wxColour kArmFill(215, 212, 204);
const wxColour kKnobFill(255, 208, 105);
const wxColour kKnobStripe(193, 145, 39);
} // namespace

CrankInput::CrankInput(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
{
    // Set before Create, and required by the auto-buffered paint context used in OnPaint.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, "control");
    SetInitialSize(size);
    SetBackgroundColour(Color_Device);
}

void CrankInput::SetAngle(double degrees)
{
    // The angle is stored as given, without wrapping: 360 after 0 counts as a change, though it
    // draws the same picture.
    if (!std::isfinite(degrees) || degrees == m_angle) {
        return;
    }
    m_angle = degrees;
    Refresh(false);
}

void CrankInput::SetDocked(bool docked)
{
    if (docked == m_docked) {
        return;
    }
    m_docked = docked;
    Refresh(false);
}

void CrankInput::OnPaint(wxPaintEvent& /*event*/)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (!gc) {
        return;
    }
    const wxSize client = GetClientSize();
    const double P = m_lineWidth;
    const double S = m_armWidth;
    const double L = m_knobLength;
    const double K = m_knobHeight;
    // The circle leaves room for the knob. A client area of 125 by 125 with a knob length of 25
    // gives d = 100 and R = 50, centred at x = 51, y = 59.
    const double d = std::min(client.x - L, client.y - L);
    const double R = d / 2;

    gc->Translate(P + R, K / 2 + R);
    gc->SetPen(wxPen(*wxWHITE, m_lineWidth));
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    gc->DrawEllipse(-R, -R, d, d);
    if (m_docked) {
        return;
    }
    gc->Translate(P / 2, P / 2);

    const double radians = m_angle * M_PI / 180.0;
    gc->PushState();
    gc->Rotate(radians);
    gc->SetPen(wxPen(kArmOutline, m_lineWidth));
    gc->SetBrush(wxBrush(kArmFill));
    // Drawn pointing up from the pivot at the origin: with R = 50 it runs from y = -50 to 5, and
    // the corner radius of half the width rounds both ends.
    gc->DrawRoundedRectangle(-S / 2, -R, S, R + S / 2, S / 2);
    gc->PopState();

    gc->PushState();
    // The knob is moved but not rotated, so it stays level at every angle. At 90 degrees and R =
    // 50 it starts at (46, 0) from the pivot.
    gc->Translate(std::sin(radians) * (R - 4), -std::cos(radians) * (R - 4));
    gc->SetPen(wxPen(kArmOutline, m_lineWidth));
    gc->SetBrush(wxBrush(kKnobFill));
    gc->DrawRoundedRectangle(0, -K / 2, L, K, 2.0);
    gc->SetPen(wxPen(kKnobStripe, 1));
    gc->SetBrush(wxBrush(kKnobStripe));
    gc->DrawRoundedRectangle(L - 3, -(K - 3) / 2, 2.0, K - 3, 1.0);
    gc->PopState();
}

} // namespace VLK
