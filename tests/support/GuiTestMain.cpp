// GoogleTest main for tests that need a real wx GUI application (run them under
// Xvfb when there is no display).
#include "PrivateFolders.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>

namespace {

class GuiTestApp : public wxApp
{
public:
    bool OnInit() override
    {
        wxInitAllImageHandlers();
        // The GUI's default log target shows errors in modal message boxes,
        // which would stop an unattended test run.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const vlktest::PrivateFolders privateFolders;
    wxApp::SetInstance(new GuiTestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "could not initialise the GUI (is DISPLAY set?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
