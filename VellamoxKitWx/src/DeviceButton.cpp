/*
 * Draws a button from bitmaps and turns mouse input or SetMouseState calls into wxEVT_BUTTON
 * events. The mouse handlers work through Press and Release, and SetMouseState changes the same
 * m_pressed flag, so a button already held is not reported as pressed again. m_inside decides
 * whether a release completes a click. m_highlighted selects the pressed images, m_state only adds
 * to the background, and OnPaint derives the whole picture from these members.
 */
#include "DeviceButton.h"

#include "KXWxAdditions.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include <memory>

namespace VLK {

// clang-format off
wxBEGIN_EVENT_TABLE(DeviceButton, wxControl)
    EVT_PAINT(DeviceButton::OnPaint)
    EVT_LEFT_DOWN(DeviceButton::OnLeftDown)
    EVT_LEFT_UP(DeviceButton::OnLeftUp)
    EVT_LEFT_DCLICK(DeviceButton::OnLeftDoubleClick)
    EVT_ENTER_WINDOW(DeviceButton::OnEnterWindow)
    EVT_LEAVE_WINDOW(DeviceButton::OnLeaveWindow)
wxEND_EVENT_TABLE();
// clang-format on

namespace {

// Where an item of `size` goes in a client area of w x h under a wx alignment.
wxPoint AlignedOrigin(const wxSize& size, int w, int h, int alignment)
{
    int x = 0;
    if (alignment & wxALIGN_CENTER_HORIZONTAL) {
        // An image 20 wide in an area 50 wide lands at x = 15 when centred and 30 when
        // right-aligned. A larger image gets a negative origin and is cropped. Left and top have
        // no bit to test and stay at 0.
        x = (w - size.x) / 2;
    } else if (alignment & wxALIGN_RIGHT) {
        x = w - size.x;
    }
    int y = 0;
    if (alignment & wxALIGN_CENTER_VERTICAL) {
        y = (h - size.y) / 2;
    } else if (alignment & wxALIGN_BOTTOM) {
        y = h - size.y;
    }
    return {x, y};
}

} // namespace

DeviceButton::DeviceButton()
{
    Init();
}

DeviceButton::DeviceButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                           const wxSize& size, long style, const wxString& name)
    : m_style(style)
{
    // Runs before Create so that the background style is set when the native window is made.
    Init();
    Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
    SetLabel(label);
    SetInitialSize(size);
}

void DeviceButton::Init()
{
    // The button paints every pixel itself (the buffered context relies on it).
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_keyAlignment = wxALIGN_CENTER;
}

bool DeviceButton::ClickWithHighlight() const
{
    return (m_style & DEVICE_BUTTON_CLICK) && (m_style & DEVICE_BUTTON_HIGHLIGHT);
}

void DeviceButton::RepaintNow()
{
    // Refresh only marks the area; Update paints it at once instead of at the next turn of the
    // event loop.
    Refresh(false);
    Update();
}

void DeviceButton::SetDeviceImages(const wxBitmap& normal, const wxBitmap& pressed)
{
    // Storing the images does not repaint, so a visible button shows them only at its next
    // refresh.
    m_deviceImage = normal;
    m_deviceImagePressed = pressed;
}

void DeviceButton::SetAlternateDeviceImages(const wxBitmap& normal, const wxBitmap& pressed)
{
    m_alternateDeviceImage = normal;
    m_alternateDeviceImagePressed = pressed;
}

void DeviceButton::SetKeyHint(const wxString& hint)
{
    if (hint == m_keyHint) {
        return;
    }
    m_keyHint = hint;
    RepaintNow();
}

void DeviceButton::SetIconImage(const wxBitmap& icon)
{
    // This compares the shared bitmap data, not pixels: a copy of the same bitmap is skipped, an
    // identical picture loaded again is not.
    if (icon.IsSameAs(m_icon)) {
        return;
    }
    m_icon = icon;
    RepaintNow();
}

void DeviceButton::SetAlternateIconImage(const wxBitmap& icon)
{
    if (icon.IsSameAs(m_alternateIcon)) {
        return;
    }
    m_alternateIcon = icon;
    RepaintNow();
}

void DeviceButton::SetDisabledIcon(const wxBitmap& icon)
{
    if (icon.IsSameAs(m_disabledIcon)) {
        return;
    }
    m_disabledIcon = icon;
    // The disabled icon is on screen only while the button is disabled, so otherwise there is
    // nothing to repaint.
    if (!IsEnabled()) {
        RepaintNow();
    }
}

void DeviceButton::SetUseAlternateDeviceImage(bool use)
{
    // Without a valid alternate image the switch is ignored, since OnPaint would find nothing to
    // draw.
    if (use == m_useAlternateDeviceImage || !m_alternateDeviceImage.IsOk()) {
        return;
    }
    m_useAlternateDeviceImage = use;
    RepaintNow();
}

void DeviceButton::SetUseAlternateIcon(bool use)
{
    if (!m_alternateIcon.IsOk()) {
        return;
    }
    m_useAlternateIcon = use;
    RepaintNow();
}

void DeviceButton::SetHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted) {
        return;
    }
    m_highlighted = highlighted;
    Refresh();
}

void DeviceButton::SetState(bool state)
{
    if (state != m_state) {
        m_state = state;
        Refresh();
    }
    // The highlight is dropped even when the state stays the same, so calling this also resets a
    // hover or press highlight.
    if (m_highlighted) {
        m_highlighted = false;
        Refresh();
    }
}

void DeviceButton::PostEvent()
{
    // The event id is 0, not the window's id, so a handler has to tell buttons apart by the event
    // object or the code.
    wxCommandEvent event(wxEVT_BUTTON, 0);
    event.SetEventObject(this);
    // The state and the code travel with the event: by the time a queued event
    // arrives, a fast press and release have already changed the button.
    event.SetInt(m_pressed ? 1 : 0);
    event.SetExtraLong(m_buttonCode);
    wxPostEvent(this, event);
}

void DeviceButton::Press()
{
    m_inside = true;
    if (!m_pressed) {
        m_pressed = true;
        if (!m_highlighted) {
            m_highlighted = true;
            Refresh();
        }
        // Without the click style a press and release post two events, with integers 1 and 0. With
        // it, nothing is posted here and a completed click posts one event with 0.
        if (!(m_style & DEVICE_BUTTON_CLICK)) {
            PostEvent();
        }
    }
    Refresh();
}

void DeviceButton::Release()
{
    // Leaving the window may already have released the button; the later mouse-up then ends here
    // without a second event.
    if (!m_pressed) {
        return;
    }
    m_pressed = false;
    if (m_highlighted) {
        m_highlighted = false;
        Refresh();
    }
    // A click counts only if the pointer is still inside, but a press-and-release button reports
    // its release anywhere, so that its owner never sees it stuck down.
    if (!(m_style & DEVICE_BUTTON_CLICK) || m_inside) {
        PostEvent();
    }
}

void DeviceButton::SetMouseState(bool down, bool /*unused*/)
{
    if (down == m_pressed) {
        return;
    }
    const bool wasPressed = m_pressed;
    m_pressed = down;
    if (m_highlighted != down) {
        m_highlighted = down;
        Refresh();
    }
    // m_pressed was updated above, so PostEvent sends the new state.
    if (!(m_style & DEVICE_BUTTON_CLICK)) {
        PostEvent();
    } else if (wasPressed && m_inside && !down) {
        PostEvent();
    }
}

bool DeviceButton::Enable(bool enable)
{
    const bool result = wxControl::Enable(enable);
    // A disabled button may get no mouse-up, so a held one is released here.
    if (!enable && m_pressed) {
        Release();
    }
    Refresh();
    return result;
}

void DeviceButton::OnLeftDown(wxMouseEvent& /*event*/)
{
    Press();
}

void DeviceButton::OnLeftDoubleClick(wxMouseEvent& /*event*/)
{
    // The second click of a double click is a press of its own.
    Press();
}

void DeviceButton::OnLeftUp(wxMouseEvent& event)
{
    // GTK grabs the pointer while the button is held, so the release also
    // arrives here when the pointer is elsewhere; only a pointer still over the
    // button brings the hover highlight back.
    const bool pointerInside = wxRect(GetClientSize()).Contains(event.GetPosition());
    // Cleared before Release, which reads it to decide whether this was a click.
    if (!pointerInside) {
        m_inside = false;
    }
    Release();
    // Release has just removed the highlight, so the hover highlight is put back for a pointer
    // that stayed.
    if (ClickWithHighlight() && !m_highlighted && pointerInside) {
        m_highlighted = true;
        Refresh();
    }
}

void DeviceButton::OnEnterWindow(wxMouseEvent& /*event*/)
{
    m_inside = true;
    if (ClickWithHighlight() && !m_highlighted) {
        m_highlighted = true;
        Refresh();
    }
}

void DeviceButton::OnLeaveWindow(wxMouseEvent& /*event*/)
{
    // Must come before Release: dragging off a click button thereby cancels the click, while other
    // buttons report their release.
    m_inside = false;
    Release();
    if (ClickWithHighlight() && m_highlighted) {
        m_highlighted = false;
        Refresh();
    }
}

void DeviceButton::OnPaint(wxPaintEvent& /*event*/)
{
    wxAutoBufferedPaintDC dc(this);
    const wxSize client = GetClientSize();
    const int w = client.x;
    const int h = client.y;

    if (GetBackgroundColour() == wxColour(0, 0, 0, 0)) {
        dc.SetBackground(*wxTRANSPARENT_BRUSH);
    } else {
        dc.SetBackground(wxBrush(GetBackgroundColour()));
    }
    dc.Clear();

    if (ClickWithHighlight() && (m_state || m_highlighted)) {
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
        if (gc) {
            // The wash is black or white depending on how dark the foreground colour is, and twice
            // as opaque while pressed (50 against 25 of 255).
            const unsigned char grey = KXIsDarkColor(GetForegroundColour()) ? 0 : 255;
            const unsigned char alpha = m_pressed ? 50 : 25;
            gc->SetPen(*wxTRANSPARENT_PEN);
            gc->SetBrush(wxBrush(wxColour(grey, grey, grey, alpha)));
            gc->DrawRoundedRectangle(0, 0, w, h, 6.0);
        }
    }

    const wxBitmap& normal = m_useAlternateDeviceImage ? m_alternateDeviceImage : m_deviceImage;
    const wxBitmap& pressed =
        m_useAlternateDeviceImage ? m_alternateDeviceImagePressed : m_deviceImagePressed;
    // The highlight, not m_pressed, picks the image, so SetHighlighted can show the pressed look
    // without a press.
    const wxBitmap& image = m_highlighted ? pressed : normal;
    if (image.IsOk()) {
        // The size used is the one in points, so a high-resolution bitmap is placed by the space
        // it takes up, not by its pixel count.
        const wxPoint at = AlignedOrigin(KXBitmapPointSize(image), w, h, m_iconAlignment);
        dc.DrawBitmap(image, at.x, at.y, false);
    }

    wxBitmap icon = m_useAlternateIcon ? m_alternateIcon : m_icon;
    // The disabled icon wins over both others; without one, a disabled button keeps its usual
    // icon.
    if (!IsEnabled() && m_disabledIcon.IsOk()) {
        icon = m_disabledIcon;
    }
    if (icon.IsOk()) {
        const wxPoint at = AlignedOrigin(KXBitmapPointSize(icon), w, h, wxALIGN_CENTER);
        dc.DrawBitmap(icon, at.x, at.y, false);
    }

    if ((m_style & DEVICE_BUTTON_DEVICE) && (m_style & DEVICE_BUTTON_LABEL)) {
        dc.SetFont(GetFont());
        dc.SetTextForeground(GetForegroundColour());
        dc.DrawLabel(GetLabel(), wxNullBitmap, wxRect(client), m_labelAlignment, -1);
    }

    if (!m_keyHint.empty()) {
        dc.SetFont(m_hintFont.IsOk() ? m_hintFont : GetFont());
        dc.SetTextForeground(GetForegroundColour());
        const wxSize text = dc.GetTextExtent(m_keyHint);
        dc.DrawText(m_keyHint, static_cast<int>((w - text.x) * 0.5), static_cast<int>((h - text.y) * 0.5));
    }
}

} // namespace VLK
