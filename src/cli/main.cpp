#include "VellamoxCli.h"

#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>

int main(int argc, char** argv)
{
    // Only wxBase: a console application with its own event loop.
    wxApp::SetInstance(new wxAppConsole);
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) {
        std::fprintf(stderr, "vellamox: cannot initialise wxWidgets\n");
        return 2;
    }
    wxTheApp->CallOnInit();
    const int code = vellamoxcli::Run(argc, argv, vellamoxcli::Settings());
    wxTheApp->OnExit();
    wxEntryCleanup();
    return code;
}
