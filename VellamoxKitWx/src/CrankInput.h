// The device's crank, drawn: its circular path, the arm at the crank's angle
// and the knob at the rim. It shows what its owner sets and takes no input.
#pragma once

#include "vlk_face_export.h"

#include <wx/control.h>

namespace VLK VLK_FACE_EXPORT {

class CrankInput : public wxControl
{
public:
    CrankInput(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize);

    /// Degrees, 0 straight up, clockwise positive; non-finite values are ignored.
    void SetAngle(double degrees);
    double GetAngle() const { return m_angle; }
    /// A docked crank is folded away: only its path is drawn.
    void SetDocked(bool docked);
    bool IsDocked() const { return m_docked; }

    bool ShouldInheritColours() const override { return true; }
    bool AcceptsFocus() const override { return false; }

    static constexpr int kLineWidth = 1;
    static constexpr int kArmWidth = 10;
    static constexpr int kKnobLength = 25;
    static constexpr int kKnobHeight = 18;

private:
    void OnPaint(wxPaintEvent& event);

    int m_lineWidth = kLineWidth;
    int m_armWidth = kArmWidth;
    int m_knobLength = kKnobLength;
    int m_knobHeight = kKnobHeight;
    double m_angle = 0.0;
    bool m_docked = false;

    wxDECLARE_EVENT_TABLE();
};

} // namespace VLK
