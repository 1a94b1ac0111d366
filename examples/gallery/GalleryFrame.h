// The gallery's window: a tab bar over the page area, and the log pane below.
// Pages are added by AddGalleryPages (GalleryPages.cpp), each from its own file.
#pragma once

#include "GalleryCommandLine.h"

#include <wx/frame.h>

#include <memory>
#include <vector>

class GalleryLogPane;
class wxSimplebook;

namespace VLK {
class SegmentedControl;
}

/// A page that wants the keyboard while it is shown (keys reach it before any control).
class GalleryKeyTarget
{
public:
    /// Returns true when the key was used.
    virtual bool HandleKey(const wxKeyEvent& event, bool down) = 0;
    /// The window that gets the keyboard focus whenever the page is chosen.
    virtual wxWindow* KeyboardFocus() = 0;

protected:
    ~GalleryKeyTarget() = default;
};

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
    /// Offers a key to the shown page; true when it took it.
    bool HandleKey(const wxKeyEvent& event, bool down);
    /// Hides or shows everything but the page area (for full screen).
    void ShowChrome(bool show);
    VLK::SegmentedControl* GetTabBar() const { return m_tabBar; }
    GalleryLogPane* GetLogPane() const { return m_log; }

    const GalleryOptions& Options() const { return m_options; }
    /// Keeps a page's helper object alive until the window closes (before its pages go).
    void KeepUntilClose(std::shared_ptr<void> object);

private:
    void OnClose(wxCloseEvent& event);
    void RebuildTabs();
    void OnTab(wxCommandEvent& event);
    void ShowPage(size_t index);

    GalleryOptions m_options;
    wxArrayString m_titles;
    wxWindow* m_root = nullptr;
    wxSizer* m_rootSizer = nullptr;
    VLK::SegmentedControl* m_tabBar = nullptr;
    wxSimplebook* m_book = nullptr;
    GalleryLogPane* m_log = nullptr;
    std::vector<std::shared_ptr<void>> m_keptUntilClose;
};

/// Creates the gallery's pages; each page adds itself with one line here.
void AddGalleryPages(GalleryFrame& frame);
