// The device face's vertical volume slider: a round handle on a two-colour
// track with an icon under it. Posts wxEVT_SLIDER when the user moves the
// handle and wxEVT_BUTTON when the icon is clicked.
#pragma once

#include "vlk_face_export.h"

#include <wx/bitmap.h>
#include <wx/control.h>

namespace VLK VLK_FACE_EXPORT {

class DeviceSlider : public wxControl
{
public:
    DeviceSlider();
    DeviceSlider(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "slider");

    void SetColors(const wxColour& upperTrack, const wxColour& lowerTrack, const wxColour& handleFill,
                   const wxColour& handleOutline);
    void SetIconImage(const wxBitmap& icon);
    const wxBitmap& GetIconImage() const { return m_icon; }
    /// Moves the handle (0 bottom, 1 top) unless the user is dragging it; posts nothing.
    void SetValue(float value);
    float GetValue() const { return m_value; }
    void SetMouseState(bool dragging) { m_dragging = dragging; }
    bool IsDragging() const { return m_dragging; }
    /// Sets the value from the point's y, as a drag does, and posts wxEVT_SLIDER.
    void HandleDragPoint(const wxPoint& point);

    void GetGuideEndPoints(wxPoint& top, wxPoint& bottom) const;
    wxPoint GetHandlePoint() const;
    wxRect GetHandleRect() const;
    wxRect GetTrackRect() const;
    wxRect GetIconRect() const;
    /// The value a press or drag at `y` gives.
    float ValueForY(int y) const;

    void PostButtonEvent();
    void PostSliderEvent();

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

private:
    void Init();
    int BottomEnd() const;
    void SetValueFromY(int y);

    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnLeftDoubleClick(wxMouseEvent& event);
    void OnEnterWindow(wxMouseEvent& event);
    void OnLeaveWindow(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnMouseMoved(wxMouseEvent& event);

    wxColour m_upperTrack;
    wxColour m_lowerTrack;
    wxColour m_handleFill;
    wxColour m_handleOutline;
    bool m_dragging = false;
    bool m_hovering = false;
    int m_radius = 7;
    int m_margin = 8;
    float m_value = 0.0f;
    wxBitmap m_icon;

    wxDECLARE_EVENT_TABLE();
};

} // namespace VLK
