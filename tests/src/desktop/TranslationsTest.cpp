// The Utility's labels come from its catalogue when one exists for the user's
// language, and stay English otherwise. The test catalogue (po/tests/de.po) is
// compiled into the build tree; no system locale needs to be generated.
#include "Translations.h"

#include "FirmwareUpdate.h"
#include "MainFrame.h"

#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/translation.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Checks that interface texts come from a message catalogue for the user's language and fall back
// to the English source text. Most tests set a language variable, call SetupTranslations and look
// texts up with _(), whose answers depend on the process-wide wxTranslations object. The fixture
// therefore clears the language variables before a test, then restores them and drops that object
// afterwards. One test bypasses SetupTranslations and installs its own loader, to read the shipped
// catalogue.
class TranslationsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        wxFileTranslationsLoader::AddCatalogLookupPathPrefix(VLK_TEST_LOCALE_DIR);
    }

    void SetUp() override
    {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            // The value is copied because the pointer from getenv may not survive the unsetenv
            // below. The flag keeps a variable that was set but empty apart from one that was not
            // set at all.
            m_saved.push_back({name, value != nullptr, value ? value : ""});
            unsetenv(name);
        }
    }

    void TearDown() override
    {
        for (const auto& saved : m_saved) {
            if (saved.set) {
                setenv(saved.name, saved.value.c_str(), 1);
            } else {
                unsetenv(saved.name);
            }
        }
        // Deletes the current translations object, so a language chosen by one test cannot leak
        // into the next.
        wxTranslations::Set(nullptr);
    }

    struct Saved
    {
        const char* name;
        bool set;
        std::string value;
    };
    std::vector<Saved> m_saved;
};

// The language comes from the environment as a desktop session sets it.
TEST_F(TranslationsTest, LabelsFollowTheUsersLanguage)
{
    const struct
    {
        const char* variable;
        const char* value;
        const char* upgrade;
        const char* reset;
    } cases[] = {
        {"LANGUAGE", "de", "Firmware aktualisieren...", "Vellamox zurücksetzen..."},
        {"LANG", "de_DE.UTF-8", "Firmware aktualisieren...", "Vellamox zurücksetzen..."},
        {"LANGUAGE", "fr:de", "Firmware aktualisieren...", "Vellamox zurücksetzen..."},
        // No catalogue for the language: the English texts.
        {"LANGUAGE", "fr", "Upgrade Firmware...", "Reset Vellamox..."},
        {"LANG", "C", "Upgrade Firmware...", "Reset Vellamox..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        // The variable has to be in place before SetupTranslations runs, since the language is
        // chosen there.
        setenv(c.variable, c.value, 1);
        SetupTranslations();
        EXPECT_EQ(_("Upgrade Firmware..."), wxString::FromUTF8(c.upgrade));
        EXPECT_EQ(_("Reset Vellamox..."), wxString::FromUTF8(c.reset));
        // A leftover LANGUAGE=de could make the LANG row that follows pass without LANG ever being
        // used.
        unsetenv(c.variable);
    }
}

/// Loads the catalogue that the package installs (built from po/<lang>.po),
/// not the tests' own.
class ShippedCatalogueLoader : public wxTranslationsLoader
{
public:
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override
    {
        // For the language "de" this reads de/LC_MESSAGES/<domain>.mo below VLK_APP_LOCALE_DIR. A
        // file that cannot be loaded gives null, so no catalogue is added.
        return wxMsgCatalog::CreateFromFile(
            wxString(VLK_APP_LOCALE_DIR) + "/" + lang + "/LC_MESSAGES/" + domain + ".mo", domain);
    }
    wxArrayString GetAvailableTranslations(const wxString&) const override
    {
        // The list is fixed and not read from the folder, so this loader offers German alone.
        wxArrayString languages;
        languages.Add("de");
        return languages;
    }
};

// The factory reset's warning goes through the translation lookup, and the
// shipped German catalogue has it and the update's newer messages.
TEST_F(TranslationsTest, MaintenanceWarningsAreTranslated)
{
    auto* translations = new wxTranslations;
    // Set and SetLoader take ownership of the objects passed to them; TearDown's Set(nullptr)
    // frees both, and the test must not delete them.
    wxTranslations::Set(translations);
    translations->SetLoader(new ShippedCatalogueLoader);
    translations->SetLanguage("de");
    ASSERT_TRUE(translations->AddCatalog(kTranslationDomain));
    EXPECT_EQ(FactoryResetWarning(),
              wxString::FromUTF8("Dadurch werden alle Spiele und Daten auf dem Gerät "
                                 "dauerhaft gelöscht. Möchtest du wirklich fortfahren?"));
    for (const char* text :
         {"The Vellamox Utility will close when the update has finished.",
          "The Vellamox is still connected as a disk and must be ejected in the file manager.",
          "Update Error: The copy on the Vellamox disk does not match the OS file.",
          "Update Error: The Vellamox disk went away during the copy.",
          "A partial copy of the OS file may remain on the Vellamox.",
          "Update Error: The Vellamox is being updated by another program.", "Vellamox in Use",
          "The Vellamox is being updated by another program. Wait until the update has finished and try "
          "again.",
          "Another program is using the Vellamox. Close that program and try again.",
          "&Back Up Games and Data...\tCtrl-B", "&Restore Games and Data...\tCtrl-R", "Back Up First",
          "The newest backup of this Vellamox's games and data is in %s.",
          "There is no backup of this Vellamox's games and data."}) {
        // GetTranslatedString returns null for a text the catalogue lacks, whereas _() would
        // quietly hand back the English. The lookup needs the exact source text, including the "&"
        // and the tab with the shortcut.
        EXPECT_NE(translations->GetTranslatedString(text, kTranslationDomain), nullptr) << text;
    }
}

TEST_F(TranslationsTest, UntranslatedTextStaysEnglish)
{
    setenv("LANGUAGE", "de", 1);
    SetupTranslations();
    // Proves first that the German catalogue is active; otherwise the next check would also pass
    // with no catalogue loaded.
    ASSERT_EQ(_("&File"), "&Datei");
    EXPECT_EQ(_("Copy &Log Messages"), "Copy &Log Messages");
}

TEST_F(TranslationsTest, CatalogueIsTheUtilitysOwn)
{
    setenv("LANGUAGE", "de", 1);
    SetupTranslations();
    const wxArrayString available = wxTranslations::Get()->GetAvailableTranslations(kTranslationDomain);
    EXPECT_NE(available.Index("de"), wxNOT_FOUND);
    EXPECT_TRUE(wxTranslations::Get()->IsLoaded(kTranslationDomain));
}

// Collects the labels of direct children only, in the order the children were added, so the
// comparison below also fixes the order of the buttons. A button inside a nested panel would not
// be found.
std::vector<wxString> ButtonLabels(wxWindow* window)
{
    std::vector<wxString> labels;
    for (wxWindow* child : window->GetChildren()) {
        if (auto* button = dynamic_cast<wxButton*>(child)) {
            labels.push_back(button->GetLabel());
        }
    }
    return labels;
}

// The real window, built after the application set up its translations.
TEST_F(TranslationsTest, MainWindowShowsTranslatedLabels)
{
    for (const char* language : {"de", "fr"}) {
        SCOPED_TRACE(language);
        setenv("LANGUAGE", language, 1);
        // Runs again on each pass: the French pass expects English, so the German catalogue of the
        // pass before must no longer be in use.
        SetupTranslations();
        auto* frame = new MainFrame("Vellamox Utility");
        const bool german = std::string(language) == "de";
        EXPECT_EQ(ButtonLabels(frame),
                  (german ? std::vector<wxString>{"Firmware aktualisieren...",
                                                  wxString::FromUTF8("Vellamox zurücksetzen...")}
                          : std::vector<wxString>{"Upgrade Firmware...", "Reset Vellamox..."}));
        ASSERT_NE(frame->GetMenuBar(), nullptr);
        EXPECT_EQ(frame->GetMenuBar()->GetMenuLabel(0), german ? "&Datei" : "&File");
        // Passing true means a close handler cannot veto. The frame is deleted later, so the
        // pumping below lets it go before the next pass builds another.
        frame->Close(true);
        vlktest::PumpUntil([] { return wxTopLevelWindows.empty(); }, 2000);
    }
}

} // namespace
