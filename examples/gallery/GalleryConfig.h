// The gallery's settings file (what the kit's parts store through
// wxConfigBase): read with care, and saved whole or not at all.
#pragma once

#include <wx/fileconf.h>

#include <memory>
#include <string>

class GalleryConfig : public wxFileConfig
{
public:
    /// The settings at `path`; no file there means no settings yet. A file the
    /// gallery cannot read (not a settings file, damaged, too large, not a
    /// regular file) is renamed with the suffix ".unreadable" (".unreadable-2"
    /// and on when taken) and the gallery starts with its defaults; one line
    /// says so. A folder in its place is left alone (saving then fails).
    static std::unique_ptr<GalleryConfig> Open(const wxString& path);
    /// Where the toolkit keeps an application's settings: ~/.vellamox-kit-gallery.
    static wxString DefaultPath();

    /// Saves what changed.
    ~GalleryConfig() override;

    /// Writes the settings to a new file beside the old one and renames it
    /// over it: the file holds the old settings or the new, never a part.
    /// When that fails nothing is left behind and one line is logged (once
    /// until a save works again).
    bool Flush(bool currentOnly = false) override;

    /// Largest settings file read.
    static constexpr long kMaxFileBytes = 1024 * 1024;

private:
    GalleryConfig(wxInputStream& contents, const wxString& path, std::string saved, bool mayWrite);
    bool WriteFile(const std::string& text, wxString& error) const;

    wxString m_path;
    std::string m_saved; // the file's text as last read or written
    bool m_mayWrite;     // false when an unreadable file could not be set aside
    bool m_failureLogged = false;
};
