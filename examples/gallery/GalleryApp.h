// The gallery application: standard-output logging, the command line and the window.
#pragma once

#include "GalleryCommandLine.h"

#include <wx/app.h>

class GalleryApp : public wxApp
{
public:
    bool OnInit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    const GalleryOptions& Options() const { return m_options; }

private:
    GalleryOptions m_options;
};

wxDECLARE_APP(GalleryApp);
