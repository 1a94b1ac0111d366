#include "GalleryFrame.h"

#include "GalleryLogPane.h"

#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>

GalleryFrame::GalleryFrame(const GalleryOptions& options)
    : wxFrame(nullptr, wxID_ANY, "Vellamox Kit Gallery"), m_options(options)
{
    auto* root = new wxPanel(this, wxID_ANY);
    m_tabBarHolder = root;
    m_book = new wxSimplebook(root, wxID_ANY);
    m_log = new GalleryLogPane(root);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    CreateTabBar();
    sizer->Add(m_tabBar, 0, wxALL, 6);
    sizer->Add(m_book, 1, wxEXPAND);
    sizer->Add(m_log, 0, wxEXPAND | wxALL, 6);
    root->SetSizer(sizer);

    AddGalleryPages(*this);
    if (GetPageCount() > 0) {
        SelectPage(0);
    }
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(root, 1, wxEXPAND);
    SetSizerAndFit(frameSizer);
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
    if (index >= m_book->GetPageCount()) {
        return;
    }
    m_book->ChangeSelection(index);
    m_tabBar->SetSelection(static_cast<int>(index));
}

size_t GalleryFrame::GetPageCount() const
{
    return m_book->GetPageCount();
}

void GalleryFrame::LogLine(const wxString& line)
{
    m_log->LogLine(line);
}

void GalleryFrame::CreateTabBar()
{
    m_tabBar = new wxChoice(m_tabBarHolder, wxID_ANY);
    m_tabBar->Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) {
        const int index = event.GetSelection();
        if (index >= 0) {
            m_book->ChangeSelection(static_cast<size_t>(index));
            LogLine(wxString::Format("Tab: %s", m_titles[static_cast<size_t>(index)]));
        }
    });
}

void GalleryFrame::RebuildTabs()
{
    const int selected = m_tabBar->GetSelection();
    m_tabBar->Set(m_titles);
    if (selected != wxNOT_FOUND) {
        m_tabBar->SetSelection(selected);
    }
}
