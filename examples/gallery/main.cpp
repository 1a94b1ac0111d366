#include "GalleryApp.h"

#include <clocale>

// wxIMPLEMENT_APP_NO_MAIN lives next to main() so that tests can link the
// gallery's classes with an application of their own.
wxIMPLEMENT_APP_NO_MAIN(GalleryApp);

int main(int argc, char** argv)
{
    // The arguments are read in the user's locale, as GTK reads them later.
    std::setlocale(LC_CTYPE, "");
    GalleryArguments arguments(argc, argv);
    const int status = wxEntry(arguments.Count(), arguments.Values());
    // wxEntry says -1 for any start that did not reach the event loop.
    return status == -1 ? GalleryApp::StartStatus() : status;
}
