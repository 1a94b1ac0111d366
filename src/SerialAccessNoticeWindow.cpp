/*
 * Shows the text of a queued EVT_SERIAL_ACCESS_PROBLEM in a modeless dialog and keeps to one such
 * dialog at a time. InstallSerialAccessNotice binds the handler to the application object; an
 * event then either builds the window or puts its text into the one that exists. The weak
 * reference g_notice decides between the two: it turns null when the window is destroyed, so the
 * next event builds a new one.
 */
#include "SerialAccessNoticeWindow.h"

#include "SerialAccessNotice.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

namespace {

constexpr int kTextWidth = 420;

class NoticeWindow : public wxDialog
{
public:
    explicit NoticeWindow(wxWindow* parent)
        : wxDialog(parent, wxID_ANY, wxTheApp->GetAppDisplayName(), wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE)
    {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticBitmap(this, wxID_ANY,
                                    wxArtProvider::GetBitmapBundle(wxART_WARNING, wxART_MESSAGE_BOX)),
                 0, wxALL, 10);
        m_text = new wxStaticText(this, wxID_ANY, wxString());
        row->Add(m_text, 1, wxTOP | wxRIGHT | wxBOTTOM, 10);

        auto* column = new wxBoxSizer(wxVERTICAL);
        column->Add(row, 1, wxEXPAND);
        auto* ok = new wxButton(this, wxID_OK);
        ok->SetDefault();
        column->Add(ok, 0, wxALIGN_RIGHT | wxALL, 10);
        SetSizer(column);

        // Modeless: OK and the close box only take the window away.
        ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Destroy(); });
        // Destroyed, not hidden: a hidden window would keep g_notice set, and the next notice
        // would raise a window that is not shown.
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
    }

    void SetNotice(const wxString& text)
    {
        m_text->SetLabelText(text);
        // Wrap breaks the label that is set at that moment, so it follows SetLabelText; the size
        // hints then fit the window to the wrapped text.
        m_text->Wrap(FromDIP(kTextWidth));
        GetSizer()->SetSizeHints(this);
        Layout();
    }

private:
    wxStaticText* m_text;
};

wxWeakRef<NoticeWindow> g_notice;

void OnSerialAccessProblem(wxThreadEvent& event)
{
    if (!g_notice) {
        wxWindow* parent = wxTheApp->GetTopWindow();
        g_notice = new NoticeWindow(parent);
        g_notice->SetNotice(event.GetString());
        g_notice->CentreOnParent();
        g_notice->Show();
    } else {
        g_notice->SetNotice(event.GetString());
        g_notice->Raise();
    }
}

} // namespace

void InstallSerialAccessNotice()
{
    if (wxTheApp) {
        // Takes away an earlier binding, so that a second call does not make the handler run twice
        // for one event.
        wxTheApp->Unbind(EVT_SERIAL_ACCESS_PROBLEM, &OnSerialAccessProblem);
        wxTheApp->Bind(EVT_SERIAL_ACCESS_PROBLEM, &OnSerialAccessProblem);
    }
}

wxDialog* GetSerialAccessNoticeWindow()
{
    return g_notice.get();
}
