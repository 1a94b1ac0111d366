/*
 * Measures the labels and icons once into three parallel lists of rectangles, which painting, hit
 * testing and the best size then read without measuring again. The layout is redone when the
 * images or the font change, and index i has to mean the same segment in every list. Mouse
 * movement only changes the hovered index. Releasing the left button over another segment changes
 * the selected index, asks for a repaint and queues the event for the owner.
 */
#include "vxSegmentedControl.h"

#include "KXWxAdditions.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/settings.h>

#include <algorithm>
#include <memory>

namespace VLK {

// clang-format off
wxBEGIN_EVENT_TABLE(SegmentedControl, wxControl)
    EVT_PAINT(SegmentedControl::OnPaint)
    EVT_LEFT_DOWN(SegmentedControl::OnLeftDown)
    EVT_LEFT_UP(SegmentedControl::OnLeftUp)
    EVT_MOTION(SegmentedControl::OnMouseMoved)
    EVT_LEAVE_WINDOW(SegmentedControl::OnMouseEnd)
wxEND_EVENT_TABLE();
// clang-format on

SegmentedControl::SegmentedControl(wxWindow* parent, wxWindowID id, const wxArrayString& labels,
                                   const wxPoint& pos, const wxSize& size, SegmentTabStyle style,
                                   const wxString& name)
    : m_tabStyle(style), m_labels(labels)
{
    // wxAutoBufferedPaintDC in OnPaint requires this background style.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &SegmentedControl::SystemColorChanged, this);
    // The layout has to come before SetInitialSize, which fills in default dimensions from the
    // best size, and that is read from the rectangles.
    LayoutButtons();
    SetInitialSize(size);
}

// Places the segments side by side from x = 0. A label 40 wide without an icon gives a segment 12
// + 40 + 12 = 64 wide, with the text at 12. A 16 wide icon makes it 86: icon at 12, text at 16 +
// 18 = 34, and again 12 left over at the end.
void SegmentedControl::LayoutButtons()
{
    m_labelRects.clear();
    m_segmentRects.clear();
    m_iconRects.clear();
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    int height = GetClientSize().y;
    int x = 0;
    for (size_t i = 0; i < m_labels.size(); ++i) {
        const wxSize text = dc.GetTextExtent(m_labels[i]);
        int width = text.x + 12;
        height = std::max(height, text.y + 16);
        int labelOffset = 12;
        wxRect iconRect;
        // The image list may be shorter than the labels; segments beyond its end are laid out as
        // text only.
        if (i < m_images.size() && m_images[i].IsOk()) {
            const wxSize icon = KXBitmapPointSize(m_images[i]);
            width += icon.x + 6;
            height = std::max(height, icon.y + 16);
            iconRect = wxRect(x + 12, static_cast<int>((height - icon.y) * 0.5), icon.x, icon.y);
            labelOffset = icon.x + 18;
        }
        // Pushed for every segment, empty or not, so that the index stays in step with the other
        // lists.
        m_iconRects.push_back(iconRect);
        width += 12;
        m_segmentRects.emplace_back(x, 0, width, height);
        m_labelRects.emplace_back(x + labelOffset, (height - text.y) / 2, width, text.y);
        x += width;
    }
}

wxSize SegmentedControl::DoGetBestClientSize() const
{
    if (m_segmentRects.empty()) {
        return {0, 0};
    }
    const wxRect& last = m_segmentRects.back();
    // The last segment reaches furthest right, and its height is the running maximum of the
    // layout, so it alone gives the size. GetRight is the last column inside the rectangle, hence
    // the + 1.
    return {last.GetRight() + 1, last.height};
}

void SegmentedControl::SetImages(const std::vector<wxBitmap>& images)
{
    m_images = images;
    UpdateTintImages();
    LayoutButtons();
    // wxWidgets caches the best size, so it must be told that the new icons may have changed it.
    InvalidateBestSize();
}

bool SegmentedControl::SetFont(const wxFont& font)
{
    wxControl::SetFont(font);
    LayoutButtons();
    InvalidateBestSize();
    return true;
}

bool SegmentedControl::SetSelectedSegment(unsigned long index)
{
    // The range test comes first, so -1 converted to unsigned is refused instead of matching an
    // empty selection.
    if (index >= m_labels.size() || static_cast<long>(index) == m_selected) {
        return false;
    }
    m_selected = static_cast<int>(index);
    Refresh();
    return true;
}

void SegmentedControl::SetTintImages(bool tint)
{
    m_tintImages = tint;
    UpdateTintImages();
    Refresh();
}

void SegmentedControl::PostEvent(int index)
{
    if (index == -1) {
        return;
    }
    wxCommandEvent event(wxEVT_BUTTON, 0);
    event.SetEventObject(this);
    event.SetInt(index);
    // Queued, not handled on the spot: the owner's handler runs after the mouse handler has
    // returned.
    wxPostEvent(this, event);
}

wxBitmap SegmentedControl::IconForSegment(unsigned long index) const
{
    // An index past the end of the list gives an invalid bitmap, which DrawSegment leaves out.
    const std::vector<wxBitmap>& list = m_tintImages ? m_tintedImages : m_images;
    return index < list.size() ? list[index] : wxNullBitmap;
}

void SegmentedControl::UpdateTintImages()
{
    m_tintedImages.clear();
    if (!m_tintImages) {
        return;
    }
    // The colour is baked into the copies, so they have to be made again whenever the system
    // colours change.
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    for (const wxBitmap& image : m_images) {
        m_tintedImages.push_back(image.IsOk() ? KXTintBitmapWithColor(image, text) : wxBitmap());
    }
}

void SegmentedControl::SystemColorChanged(wxSysColourChangedEvent& event)
{
    UpdateTintImages();
    Refresh();
    // Skipping lets other handlers see the colour change too.
    event.Skip();
}

int SegmentedControl::HitTest(int x) const
{
    for (size_t i = 0; i < m_segmentRects.size(); ++i) {
        const wxRect& r = m_segmentRects[i];
        // Both comparisons are strict. With segments at 0 to 64 and from 64 on, x = 63 hits the
        // first, x = 65 the second and x = 64 neither.
        if (r.x < x && x < r.x + r.width) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void SegmentedControl::OnPaint(wxPaintEvent& /*event*/)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(*wxTRANSPARENT_BRUSH);
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (!gc) {
        return;
    }
    for (size_t i = 0; i < m_segmentRects.size(); ++i) {
        DrawSegment(*gc, i);
    }
}

void SegmentedControl::DrawSegment(wxGraphicsContext& gc, size_t index)
{
    gc.SetFont(GetFont(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    const int i = static_cast<int>(index);
    // Stays invalid, and so draws no bar, unless the segment is selected or hovered; selection
    // wins when it is both.
    wxColour bar;
    if (i == m_selected) {
        bar = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    } else if (i == m_hovered) {
        bar = KXDividerLineColor();
    }
    const wxRect& segment = m_segmentRects[index];
    if (bar.IsOk()) {
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.SetBrush(wxBrush(bar));
        // A strip 2 high along the bottom, inset by 2 on each side: a segment 64 wide gets a bar
        // of 60.
        gc.DrawRectangle(segment.x + 2, segment.height - 2, segment.width - 4, 2);
    }
    const wxBitmap icon = IconForSegment(index);
    if (icon.IsOk() && !m_iconRects[index].IsEmpty()) {
        const wxRect& r = m_iconRects[index];
        gc.DrawBitmap(icon, r.x, r.y, r.width, r.height);
    }
    const wxRect& label = m_labelRects[index];
    gc.DrawText(m_labels[index], label.x, label.y);
}

void SegmentedControl::OnLeftDown(wxMouseEvent& /*event*/)
{
    // Segments are chosen on release, like tabs.
}

void SegmentedControl::OnLeftUp(wxMouseEvent& event)
{
    const int index = HitTest(event.GetX());
    // Releasing over the selected segment, or over none, posts nothing.
    if (index == -1 || index == m_selected) {
        return;
    }
    m_selected = index;
    Refresh();
    PostEvent(index);
}

void SegmentedControl::OnMouseMoved(wxMouseEvent& event)
{
    const int index = HitTest(event.GetX());
    // A point that hits no segment keeps the previous hover, and repainting happens only when the
    // hovered segment changes.
    if (index != -1 && index != m_hovered) {
        m_hovered = index;
        Refresh();
    }
}

void SegmentedControl::OnMouseEnd(wxMouseEvent& /*event*/)
{
    m_hovered = -1;
    Refresh();
}

} // namespace VLK
