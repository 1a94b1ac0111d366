#include "GalleryApp.h"

// wxIMPLEMENT_APP_NO_MAIN lives next to main() so that tests can link the
// gallery's classes with an application of their own.
wxIMPLEMENT_APP_NO_MAIN(GalleryApp);

int main(int argc, char** argv)
{
    return wxEntry(argc, argv);
}
