#include "GalleryFrame.h"

#include <wx/panel.h>
#include <wx/stattext.h>

void AddGalleryPages(GalleryFrame& frame)
{
    // One line per page; each page lives in a file of its own.
    auto* face = new wxPanel(frame.GetPageParent());
    new wxStaticText(face, wxID_ANY, "The device face", wxPoint(12, 12));
    frame.AddPage("Device", face);
}
