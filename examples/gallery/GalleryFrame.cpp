/*
 * Shows one page at a time under a tab bar, with the log pane below. AddPage puts a page in the
 * book, records its title at the same index and rebuilds the bar, so a segment number is also a
 * page number. SelectPage and a click on a tab meet in ShowPage, which switches the book and moves
 * the focus. Keys arrive from GalleryApp through HandleKey and go to the current page if it takes
 * them.
 */
#include "GalleryFrame.h"

#include "GalleryLogPane.h"
#include "vxSegmentedControl.h"

#include <wx/accel.h>
#include <wx/panel.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>

GalleryFrame::GalleryFrame(const GalleryOptions& options)
    : wxFrame(nullptr, wxID_ANY, "Vellamox Kit Gallery"), m_options(options)
{
    m_root = new wxPanel(this, wxID_ANY);
    m_book = new wxSimplebook(m_root, wxID_ANY);
    m_log = new GalleryLogPane(m_root);

    m_rootSizer = new wxBoxSizer(wxVERTICAL);
    m_rootSizer->Add(m_book, 1, wxEXPAND);
    m_rootSizer->Add(m_log, 0, wxEXPAND | wxALL, 6);
    m_root->SetSizer(m_rootSizer);

    // The book and the root sizer must exist by now, since AddPage and RebuildTabs use both.
    // Fitting comes later so that the window's size takes the pages into account.
    AddGalleryPages(*this);
    if (GetPageCount() > 0) {
        SelectPage(0);
    }
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(m_root, 1, wxEXPAND);
    SetSizerAndFit(frameSizer);
    Bind(wxEVT_CLOSE_WINDOW, &GalleryFrame::OnClose, this);

    // Ctrl-Q and Ctrl-W close the gallery, as they do the Utility.
    wxAcceleratorEntry keys[2];
    keys[0].Set(wxACCEL_CTRL, 'Q', wxID_EXIT);
    keys[1].Set(wxACCEL_CTRL, 'W', wxID_CLOSE);
    SetAcceleratorTable(wxAcceleratorTable(2, keys));
    for (int id : {wxID_EXIT, wxID_CLOSE}) {
        // Both shortcuts go through Close, so they release the kept objects in OnClose just as the
        // window's close button does.
        Bind(
            wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, id);
    }
}

// A shared_ptr to void still destroys the object by its real type, so helpers of unrelated types
// can share one list.
void GalleryFrame::KeepUntilClose(std::shared_ptr<void> object)
{
    m_keptUntilClose.push_back(std::move(object));
}

void GalleryFrame::OnClose(wxCloseEvent& event)
{
    // Newest first: a helper may rely on one added before it.
    while (!m_keptUntilClose.empty()) {
        m_keptUntilClose.pop_back();
    }
    // Skipping lets the default handler destroy the window, after the helpers have gone but while
    // the pages still exist.
    event.Skip();
}

wxWindow* GalleryFrame::GetPageParent() const
{
    return m_book;
}

void GalleryFrame::AddPage(const wxString& title, wxWindow* page)
{
    m_book->AddPage(page, title);
    m_titles.Add(title);
    RebuildTabs();
}

void GalleryFrame::SelectPage(size_t index)
{
    // This also covers a frame without pages, where there is no tab bar yet to select in.
    if (index >= m_book->GetPageCount()) {
        return;
    }
    ShowPage(index);
    m_tabBar->SetSelectedSegment(index);
}

void GalleryFrame::ShowPage(size_t index)
{
    // Unlike SetSelection, ChangeSelection sends no page-changing events.
    m_book->ChangeSelection(index);
    // The tab bar never takes the focus, and the page that had it may be
    // hidden now: without this the keyboard would reach no window at all.
    wxWindow* page = m_book->GetPage(index);
    auto* target = dynamic_cast<GalleryKeyTarget*>(page);
    (target ? target->KeyboardFocus() : page)->SetFocus();
}

size_t GalleryFrame::GetPageCount() const
{
    return m_book->GetPageCount();
}

void GalleryFrame::LogLine(const wxString& line)
{
    m_log->LogLine(line);
}

// Returns false when there is no current page or it does not take keys, and the key then goes on
// to the focused control. True makes GalleryApp treat the key as used up.
bool GalleryFrame::HandleKey(const wxKeyEvent& event, bool down)
{
    auto* target = dynamic_cast<GalleryKeyTarget*>(m_book->GetCurrentPage());
    return target && target->HandleKey(event, down);
}

void GalleryFrame::ShowChrome(bool show)
{
    m_rootSizer->Show(m_tabBar, show);
    m_rootSizer->Show(m_log, show);
    // Hidden items take no room in a sizer, so this layout gives their space to the book, or takes
    // it back.
    m_root->Layout();
}

void GalleryFrame::RebuildTabs()
{
    // The segmented control takes its labels once; a new page makes a new bar.
    const int selected = m_tabBar ? m_tabBar->GetSelectedSegment() : -1;
    if (m_tabBar) {
        m_rootSizer->Detach(m_tabBar);
        m_tabBar->Destroy();
    }
    m_tabBar = new VLK::SegmentedControl(m_root, wxID_ANY, m_titles);
    m_tabBar->Bind(wxEVT_BUTTON, &GalleryFrame::OnTab, this);
    if (selected >= 0) {
        // Carries the selection over by index, which holds because new pages are added at the end.
        m_tabBar->SetSelectedSegment(static_cast<unsigned long>(selected));
    }
    // Position 0 keeps the bar above the book, which the constructor added first.
    m_rootSizer->Insert(0, m_tabBar, 0, wxLEFT | wxRIGHT | wxTOP, 6);
    m_root->Layout();
}

void GalleryFrame::OnTab(wxCommandEvent& event)
{
    const int index = event.GetInt();
    if (index < 0 || static_cast<size_t>(index) >= m_book->GetPageCount()) {
        return;
    }
    // Calls ShowPage and not SelectPage, so the bar's own selection is left as it is.
    ShowPage(static_cast<size_t>(index));
    LogLine(wxString::Format("Segment %d: %s", index, m_titles[static_cast<size_t>(index)]));
}
