// A row of text segments, each optionally with an icon, one of which is
// selected, like a row of tabs. A click on another segment selects it and
// posts wxEVT_BUTTON with the segment's index as the event's integer.
#pragma once

#include "vlk_face_export.h"

#include <wx/arrstr.h>
#include <wx/bitmap.h>
#include <wx/control.h>

#include <vector>

class wxGraphicsContext;

namespace VLK VLK_FACE_EXPORT {

enum SegmentTabStyle
{
    SegmentTabStyleDefault = 0,
};

class SegmentedControl : public wxControl
{
public:
    SegmentedControl(wxWindow* parent, wxWindowID id, const wxArrayString& labels,
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                     SegmentTabStyle style = SegmentTabStyleDefault, const wxString& name = "segmented");

    /// Icon of segment i at position i; an invalid bitmap leaves that segment without one.
    void SetImages(const std::vector<wxBitmap>& images);
    bool SetFont(const wxFont& font) override;
    /// Selects without posting an event; false when already selected or out of range.
    bool SetSelectedSegment(unsigned long index);
    int GetSelectedSegment() const { return m_selected; }
    int GetHoveredSegment() const { return m_hovered; }
    /// Draws the icons in the system text colour (following light and dark).
    void SetTintImages(bool tint);
    void PostEvent(int index);

    size_t GetSegmentCount() const { return m_labels.size(); }
    const std::vector<wxRect>& GetSegmentRects() const { return m_segmentRects; }
    const std::vector<wxRect>& GetLabelRects() const { return m_labelRects; }
    /// One per segment; an empty rectangle for a segment without an icon.
    const std::vector<wxRect>& GetIconRects() const { return m_iconRects; }
    /// The segment whose area holds x (boundaries excluded), or -1.
    int HitTest(int x) const;

    bool AcceptsFocus() const override { return false; }

protected:
    wxSize DoGetBestClientSize() const override;

private:
    void LayoutButtons();
    void DrawSegment(wxGraphicsContext& gc, size_t index);
    wxBitmap IconForSegment(unsigned long index) const;
    void UpdateTintImages();
    void SystemColorChanged(wxSysColourChangedEvent& event);

    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMouseMoved(wxMouseEvent& event);
    void OnMouseEnd(wxMouseEvent& event);

    SegmentTabStyle m_tabStyle;
    int m_hovered = -1;
    int m_selected = -1;
    bool m_tintImages = false;
    wxArrayString m_labels;
    std::vector<wxBitmap> m_images;
    // Slot i belongs to segment i (invalid where the image is), so a missing
    // image never shifts another segment's tinted copy.
    std::vector<wxBitmap> m_tintedImages;
    std::vector<wxRect> m_labelRects;
    std::vector<wxRect> m_segmentRects;
    std::vector<wxRect> m_iconRects;

    wxDECLARE_EVENT_TABLE();
};

} // namespace VLK
