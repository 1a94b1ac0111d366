// The yardstick for the Utility's start-up: a bare wxGTK window with the same
// frame style and the same two buttons in the same layout, and nothing else.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/sizer.h>

namespace {

class BareApp : public wxApp
{
public:
    bool OnInit() override
    {
        if (!wxApp::OnInit()) {
            return false;
        }
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Bare Window", wxDefaultPosition, wxDefaultSize,
                                  wxDEFAULT_FRAME_STYLE & ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->AddSpacer(16);
        sizer->Add(new wxButton(frame, wxID_ANY, "Upgrade Firmware..."),
                   wxSizerFlags(0).CentreHorizontal().Border(wxLEFT | wxRIGHT));
        sizer->AddSpacer(8);
        sizer->Add(new wxButton(frame, wxID_ANY, "Reset Vellamox..."),
                   wxSizerFlags(0).CentreHorizontal().Border(wxLEFT | wxRIGHT));
        sizer->SetMinSize(400, 50);
        frame->SetSizerAndFit(sizer);
        frame->Centre(wxBOTH);
        frame->Show();
        return true;
    }
};

} // namespace

wxIMPLEMENT_APP(BareApp);
