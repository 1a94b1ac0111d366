/*
 * Paints the device screen, its coloured border and an error card. A device frame enters through
 * ShowDeviceFrame, is expanded into frameImage, and reaches the window in OnPaint, scaled and
 * centred by ScaleFor and DestinationFor. VXLCDBox holds that image window in a sizer whose margin
 * leaves the border visible. The error card is a sibling window outside the sizer, so VXLCDBox
 * moves it over the screen itself whenever it is shown or the box is resized.
 */
#include "VXLCDBox.h"

#include "DeviceColors.h"
#include "KXWxAdditions.h"
#include "OSXAdditions.h"
#include "VXDeviceFrame.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/sizer.h>

#include <cmath>
#include <memory>

namespace VLK {

namespace {

// One colour per strip cell of the error card: these along the top edge, the greys below along the
// bottom.
const wxColour kRainbow[7] = {{252, 0, 56},  {98, 0, 254},   {23, 93, 245}, {53, 164, 255},
                              {29, 223, 78}, {254, 186, 10}, {252, 108, 8}};
const wxColour kGreybow[7] = {{0, 0, 0},       {32, 32, 32},    {69, 69, 69},   {109, 109, 109},
                              {151, 151, 151}, {199, 199, 199}, {236, 236, 236}};

// Margin in pixels on all four sides of the image window, which is the width of border left
// visible round it.
constexpr int kScreenInset = 9;

} // namespace

// ---------------------------------------------------------------------------
// VXImageWindow

VXImageWindow::VXImageWindow(wxWindow* parent, wxWindowID id) : VXBox(parent, VXBoxTypeCustom, id)
{
    OSXCreateLayerBackedView(this);
}

// ShowDeviceFrame succeeds only after this has made an image of the device frame's size.
void VXImageWindow::resetFrameImage(const wxSize& size)
{
    frameImage = wxImage(size.x, size.y, true);
    // The layer gets a deep copy because DeviceFrameToImage later writes into frameImage's pixels
    // in place.
    OSXSetLayerImage(this, frameImage.Copy());
    // Makes the next ShowDeviceFrame remove the layer image that was just set.
    m_layerCleared = false;
}

bool VXImageWindow::ShowDeviceFrame(const unsigned char* frame)
{
    if (!DeviceFrameToImage(frame, frameImage, Color_DisplayWhite, Color_DisplayBlack)) {
        return false;
    }
    if (!m_layerCleared) {
        // From the first frame on, the window's own painting (scaled to a whole
        // tenth, centred) shows the screen instead of the stretched layer.
        OSXSetLayerImage(this, wxImage());
        m_layerCleared = true;
    }
    // No background erase is needed, since OnPaint fills the bands itself; erasing would risk
    // flicker.
    Refresh(false);
    return true;
}

// A 400 x 240 image in a 1000 x 500 window has a raw scale of 2.083, which rounds to 2.1. That
// would need 504 rows, so the loop steps down to 2.0. A very small window can end at 0, which
// callers must handle.
double VXImageWindow::ScaleFor(const wxSize& image, const wxSize& client)
{
    if (image.x <= 0 || image.y <= 0 || client.x <= 0 || client.y <= 0) {
        return 0.0;
    }
    const double s =
        std::min(static_cast<double>(client.x) / image.x, static_cast<double>(client.y) / image.y);
    // To the nearest tenth, then a tenth down while the frame would outgrow
    // the window: rounding up would cut off its edge rows and columns.
    long tenths = std::lround(s * 10.0);
    // The products are rounded as in DestinationFor, so the size tested here is the size later
    // drawn.
    while (tenths > 0 && (std::lround(image.x * (tenths / 10.0)) > client.x ||
                          std::lround(image.y * (tenths / 10.0)) > client.y)) {
        --tenths;
    }
    return tenths / 10.0;
}

wxRect VXImageWindow::DestinationFor(const wxSize& image, const wxSize& client)
{
    const double s = ScaleFor(image, client);
    const wxSize drawn(static_cast<int>(std::round(image.x * s)), static_cast<int>(std::round(image.y * s)));
    return KXCenterSizeInRect(drawn, wxRect(client));
}

void VXImageWindow::OnPaint(wxPaintEvent& /*event*/)
{
    const wxSize client = GetClientSize();
    if (!frameImage.IsOk()) {
        wxBufferedPaintDC dc(this, wxBUFFER_CLIENT_AREA);
        dc.SetBackground(wxBrush(GetBackgroundColour()));
        dc.Clear();
        return;
    }
    const double s = ScaleFor(frameImage.GetSize(), client);
    // Leaving here also keeps the divisions by s further down from dividing by zero.
    if (s <= 0.0) {
        // Nothing to draw at a scale that rounds to 0 (or into no area at all).
        wxPaintDC dc(this);
        dc.SetBackground(wxBrush(GetBackgroundColour()));
        dc.Clear();
        return;
    }
    const wxRect r = DestinationFor(frameImage.GetSize(), client);
    // The buffer is kept between paints and replaced only when the client size changes.
    if (!m_backBuffer.IsOk() || m_backBuffer.GetSize() != client) {
        m_backBuffer = wxBitmap(client.x, client.y, wxBITMAP_SCREEN_DEPTH);
    }
    wxBufferedPaintDC dc(this, m_backBuffer);
    if (r.x != 0 || r.y != 0) {
        // Letterbox bands: whatever the buffer held there before must go.
        dc.SetBackground(wxBrush(GetBackgroundColour()));
        dc.Clear();
    }
    // Device pixels stay square blocks when magnified.
    if (wxGraphicsContext* gc = dc.GetGraphicsContext()) {
        gc->SetInterpolationQuality(wxINTERPOLATION_NONE);
        gc->SetAntialiasMode(wxANTIALIAS_NONE);
    }
    // The user scale applies to positions as well as sizes, so the window offsets are divided by s
    // before drawing: an offset of 100 at scale 2 is passed as 50.
    dc.SetUserScale(s, s);
    dc.DrawBitmap(wxBitmap(frameImage, wxBITMAP_SCREEN_DEPTH, 1.0), static_cast<int>(r.x / s),
                  static_cast<int>(r.y / s), false);
}

// ---------------------------------------------------------------------------
// VXLCDBox

VXLCDBox::VXLCDBox(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : VXBox(parent, VXBoxTypeCustom, id, pos, size)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_imageWindow = new VXImageWindow(this);
    m_imageItem = sizer->Add(m_imageWindow, 0, wxALIGN_CENTER | wxALL, kScreenInset);

    // Left out of the sizer, so layout never moves it; PlaceErrorOverlay does.
    m_errorOverlay = new VXBox(this, VXBoxTypeCustom);
    m_errorOverlay->Hide();
    // Handlers added with Bind run before the event table, so this one paints the overlay in place
    // of VXBox::OnPaint.
    m_errorOverlay->Bind(wxEVT_PAINT, &VXLCDBox::OnPaintErrorOverlay, this);

    SetSizerAndFit(sizer);
    Bind(wxEVT_SIZE, &VXLCDBox::OnSize, this);
}

wxRect VXLCDBox::GetScreenRect() const
{
    return m_imageItem->GetRect();
}

void VXLCDBox::OnSize(wxSizeEvent& event)
{
    event.Skip();
    // Skipping the event lets the sizer lay out the image window; the deferred call then reads its
    // new rectangle instead of the old one.
    CallAfter([this] { PlaceErrorOverlay(); });
}

void VXLCDBox::PlaceErrorOverlay()
{
    // A hidden overlay is not kept in place, so ShowError has to show it before calling this.
    if (m_errorOverlay->IsShown()) {
        m_errorOverlay->SetSize(m_imageWindow->GetRect());
        m_errorOverlay->Refresh();
    }
}

void VXLCDBox::ShowError(const wxString& title, const wxString& message)
{
    errorTitle = title;
    errorMessage = message;
    m_errorOverlay->Show();
    // The overlay overlaps its sibling, the image window, and must be above it to be seen.
    m_errorOverlay->Raise();
    PlaceErrorOverlay();
}

void VXLCDBox::HideError()
{
    m_errorOverlay->Hide();
}

void VXLCDBox::OnPaint(wxPaintEvent& /*event*/)
{
    // Only the screen changed: the border is intact and stays as it is.
    if (GetUpdateClientRect() == m_imageItem->GetRect()) {
        return;
    }
    wxAutoBufferedPaintDC dc(this);
    // The area outside the rounded corners keeps this background.
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (!gc) {
        return;
    }
    const wxSize client = GetClientSize();
    gc->SetPen(*wxTRANSPARENT_PEN);
    // The whole client area is filled; the image window covers the middle, and what remains
    // visible is the border.
    gc->SetBrush(wxBrush(borderColour, wxBRUSHSTYLE_SOLID));
    if (roundedCorners) {
        gc->DrawRoundedRectangle(0, 0, client.x, client.y, 9.0);
    } else {
        gc->DrawRectangle(0, 0, client.x, client.y);
    }
}

// Rounding the cell width up avoids a gap at the right edge. A width of 400 gives cells of 58 with
// edges at 0, 58 and so on to 348, so the last cell ends at 406 and the window clips the excess.
void VXLCDBox::StripCells(int x, int width, int edges[7], int* cellWidth)
{
    const double s = std::ceil(width / 7.0);
    *cellWidth = static_cast<int>(s);
    edges[0] = x;
    for (int i = 1; i < 7; ++i) {
        edges[i] = static_cast<int>(edges[i - 1] + s);
    }
}

void VXLCDBox::OnPaintErrorOverlay(wxPaintEvent& /*event*/)
{
    // The handler runs on VXLCDBox, but the paint context must belong to the overlay, the window
    // that received the event.
    wxAutoBufferedPaintDC dc(m_errorOverlay);
    const wxPoint origin = m_errorOverlay->GetClientAreaOrigin();
    const wxSize size = m_errorOverlay->GetClientSize();
    const int x = origin.x;
    const int y = origin.y;
    const int w = size.x;
    const int h = size.y;

    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(x, y, w, h);

    int edges[7];
    int cell = 0;
    StripCells(x, w, edges, &cell);
    for (int i = 0; i < 7; ++i) {
        dc.SetBrush(wxBrush(kRainbow[i]));
        dc.DrawRectangle(edges[i], y, cell, 12);
        dc.SetBrush(wxBrush(kGreybow[i]));
        dc.DrawRectangle(edges[i], y + h - 12, cell, 12);
    }

    // With no width there is nothing to fit the text into.
    if (w <= 0) {
        return;
    }
    wxFont titleFont = GetFont().Bold().Scaled(8.0f);
    // The text may take 75% of the width for the title and 80% for the message, so 300 and 320
    // pixels on a 400-pixel card.
    const wxSize title = KXFitFontInWidth(dc, errorTitle, titleFont, static_cast<int>(0.75 * w));
    wxFont messageFont = GetFont().Scaled(6.0f);
    const wxSize message = KXFitFontInWidth(dc, errorMessage, messageFont, static_cast<int>(0.8 * w));

    dc.SetTextForeground(*wxBLACK);
    // These first positions serve only to give the block's height for centring. A title 20 high
    // and a message 12 high span 28 to 71, so 43 pixels are centred.
    wxRect a(0, y + 28, w, title.y);
    wxRect b(0, y + title.y + 39, w, message.y);
    const wxRect centred = KXCenterSizeInRect(a.Union(b).GetSize(), wxRect(x, y, w, h));
    a.y = centred.y;
    // The message goes directly under the title, overlapping it by one pixel, rather than keeping
    // the gap used for the height above.
    b.y = a.y + title.y - 1;
    dc.SetFont(titleFont);
    dc.DrawLabel(errorTitle, wxNullBitmap, a, wxALIGN_CENTER, -1);
    dc.SetFont(messageFont);
    dc.DrawLabel(errorMessage, wxNullBitmap, b, wxALIGN_CENTER, -1);
}

} // namespace VLK
