#include "GalleryApp.h"

#include "GalleryFrame.h"

#include <wx/cmdline.h>
#include <wx/image.h>
#include <wx/log.h>

#include <iostream>

bool GalleryApp::OnInit()
{
    SetVendorName("Corvel");
    SetAppName("vellamox-kit-gallery");
    SetAppDisplayName("Vellamox Kit Gallery");

    // Records go to standard output, one by one, so that a script or a test
    // following the gallery sees each event as it happens.
    delete wxLog::SetActiveTarget(new wxLogStream(&std::cout, wxConvWhateverWorks));
    std::cout << std::unitbuf;

    if (!wxApp::OnInit()) {
        return false;
    }
    wxInitAllImageHandlers();

    auto* frame = new GalleryFrame(m_options);
    frame->Show();
    return true;
}

void GalleryApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    wxApp::OnInitCmdLine(parser);
    DescribeGalleryCommandLine(parser);
}

bool GalleryApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    if (!wxApp::OnCmdLineParsed(parser)) {
        return false;
    }
    return ReadGalleryCommandLine(parser, m_options);
}
