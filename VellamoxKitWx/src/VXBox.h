// A borderless self-painting box: a divider line, a colour fill, or whatever
// its owner's paint callback draws.
#pragma once

#include "vlk_core_export.h"

#include <wx/colour.h>
#include <wx/control.h>

#include <functional>

namespace VLK VLK_CORE_EXPORT {

// A fixed underlying type: any int is a valid value (unknown ones paint as a divider).
enum VXBoxType : int
{
    VXBoxTypeDivider = 0, ///< fills itself with the divider colour
    VXBoxTypeCustom = 1,  ///< paints nothing of its own
    VXBoxTypeColor = 2,   ///< fills itself with its fill colour, if set
};

class VXBox : public wxControl
{
public:
    using PaintCallback = std::function<void(VXBox* box, const wxRect& rect)>;

    VXBox(wxWindow* parent, VXBoxType type, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
          const wxSize& size = wxDefaultSize);
    ~VXBox() override;

    bool AcceptsFocus() const override;
    bool AcceptsFocusFromKeyboard() const override;

    /// When set, the callback does all the painting, background included.
    PaintCallback paintCallback;
    /// Used by VXBoxTypeColor; unset after construction.
    wxColour fillColor;

    VXBoxType GetBoxType() const { return m_type; }

protected:
    wxSize DoGetBestClientSize() const override;
    virtual void OnPaint(wxPaintEvent& event);

private:
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);
    void SystemColorChanged(wxSysColourChangedEvent& event);

    VXBoxType m_type;
    bool m_acceptsFocus = false;

    wxDECLARE_EVENT_TABLE();
};

} // namespace VLK
