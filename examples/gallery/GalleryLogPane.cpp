#include "GalleryLogPane.h"

#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

namespace {
// Old lines go once the pane holds this many characters, so that a long
// session does not grow the control without end.
constexpr long kMaxChars = 200000;
} // namespace

GalleryLogPane::GalleryLogPane(wxWindow* parent) : wxPanel(parent, wxID_ANY)
{
    m_text = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(-1, 140),
                            wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_text, 1, wxEXPAND);
    SetSizer(sizer);
}

void GalleryLogPane::LogLine(const wxString& line)
{
    if (m_text->GetLastPosition() > kMaxChars) {
        m_text->Remove(0, m_text->GetLastPosition() / 2);
    }
    m_text->AppendText(line + "\n");
    wxLogMessage("%s", line);
}

wxString GalleryLogPane::GetText() const
{
    return m_text->GetValue();
}

void GalleryLogPane::Clear()
{
    m_text->Clear();
}
