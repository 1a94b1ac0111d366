// The gallery's log pane: every event a page receives, one line each. Each
// line also goes through wxLog, so it reaches standard output.
#pragma once

#include <wx/panel.h>

class wxTextCtrl;

class GalleryLogPane : public wxPanel
{
public:
    explicit GalleryLogPane(wxWindow* parent);

    /// Appends `line` and logs it.
    void LogLine(const wxString& line);
    wxString GetText() const;
    void Clear();

private:
    wxTextCtrl* m_text;
};
