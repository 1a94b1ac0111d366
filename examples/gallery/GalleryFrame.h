// The gallery's window: a tab bar over the page area, and the log pane below.
// Pages are added by AddGalleryPages (GalleryPages.cpp), each from its own file.
#pragma once

#include "GalleryCommandLine.h"

#include <wx/frame.h>

class GalleryLogPane;
class wxSimplebook;
class wxChoice;

class GalleryFrame : public wxFrame
{
public:
    explicit GalleryFrame(const GalleryOptions& options);

    /// The parent to create a page under before passing it to AddPage.
    wxWindow* GetPageParent() const;
    /// Adds `page` (created under GetPageParent()) with a tab named `title`.
    void AddPage(const wxString& title, wxWindow* page);
    /// Shows the page at `index`, as a click on its tab does.
    void SelectPage(size_t index);
    size_t GetPageCount() const;

    /// Appends a line to the log pane and logs it through wxLog.
    void LogLine(const wxString& line);
    GalleryLogPane* GetLogPane() const { return m_log; }

    const GalleryOptions& Options() const { return m_options; }

private:
    void CreateTabBar();
    void RebuildTabs();

    GalleryOptions m_options;
    wxArrayString m_titles;
    wxWindow* m_tabBarHolder = nullptr;
    wxChoice* m_tabBar = nullptr;
    wxSimplebook* m_book = nullptr;
    GalleryLogPane* m_log = nullptr;
};

/// Creates the gallery's pages; each page adds itself with one line here.
void AddGalleryPages(GalleryFrame& frame);
