#include "Translations.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>

const char* const kTranslationDomain = "vellamox-utility";

void SetupTranslations()
{
    // The configured prefix is where `cmake --install` and the package put the
    // catalogues; the program's own prefix covers a tree that was moved or
    // installed with another prefix (wxStandardPaths finds it from /proc/self/exe).
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(VLK_LOCALE_DIR);
    const wxString programPrefix = wxStandardPaths::Get().GetInstallPrefix();
    const wxString programLocale = wxFileName::DirName(programPrefix + "/share/locale").GetPath();
    if (programLocale != VLK_LOCALE_DIR) {
        wxFileTranslationsLoader::AddCatalogLookupPathPrefix(programLocale);
    }

    // wxTranslations picks the language from the environment by itself and
    // needs no generated system locale to do it.
    auto* translations = new wxTranslations;
    wxTranslations::Set(translations);
    translations->AddStdCatalog();
    translations->AddCatalog(kTranslationDomain);
}
