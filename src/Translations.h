// Loading the Utility's message catalogue for the user's language.
#pragma once

/// The catalogue's domain: <prefix>/share/locale/<lang>/LC_MESSAGES/vellamox-utility.mo.
extern const char* const kTranslationDomain;

/// Installs the application's translations: the user's preferred language (the
/// LANGUAGE, LC_ALL, LC_MESSAGES and LANG variables), the Utility's catalogue
/// and wxWidgets' own. Looks in the install prefix's share/locale, then in the
/// share/locale next to the running program's bin folder. Without a catalogue
/// for the language the English texts stay. Call once, early in OnInit.
void SetupTranslations();
