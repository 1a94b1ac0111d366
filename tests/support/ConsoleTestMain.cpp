// GoogleTest main for tests that need wxBase only (no display).
#include "PrivateFolders.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Constructed before wx starts, so the folder variables are already set for whatever runs
    // later; destroyed on return, after wxEntryCleanup, which is when the folders are deleted.
    const vlktest::PrivateFolders privateFolders;
    wxApp::SetInstance(new wxAppConsole);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "could not initialise wxWidgets\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
