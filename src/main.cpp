#include "DisplayCheck.h"
#include "UtilityApp.h"

// Registers wxCreateApp, the factory wxEntry asks for the application object.
// It lives here, next to main(), so that tests can link the application's
// classes with a test application of their own.
wxIMPLEMENT_APP_NO_MAIN(UtilityApp);

int main(int argc, char** argv)
{
    // One clear line instead of GTK's own failure when there is no display.
    if (!CheckDisplay(argc, argv)) {
        return 1;
    }
    return wxEntry(argc, argv);
}
