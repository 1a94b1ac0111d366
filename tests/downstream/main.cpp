// Shows the device face, renders a test frame into it through the frame
// renderer, creates the game-pad manager and parses two versions, printing what
// it saw; exits 1 when something is not as expected. Run under a display (Xvfb
// with Mesa's llvmpipe serves).
#include <VellamoxKitWx/DeviceColors.h>
#include <VellamoxKitWx/DeviceInterfacePanel.h>
#include <VellamoxKitWx/KitVersion.h>
#include <VellamoxKitWx/SystemVersion.h>
#include <VellamoxKitWx/VXLCDBox.h>
#include <VellamoxKitWx/VXMetalRenderer.h>
#include <VellamoxKitWx/vxframeexpand.h>
#include <VellamoxKitWx/vxgamepadcontrolmanager.h>

#include <SDL.h>
#include <gdk/gdk.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

/// The left half of the screen lit, the right half dark.
std::vector<uint8_t> HalfLitFrame()
{
    std::vector<uint8_t> frame(VLK::kFrameBytes, 0);
    for (int row = 0; row < VLK::kFrameHeight; ++row) {
        std::memset(frame.data() + size_t(row) * VLK::kFrameRowBytes, 0xff, VLK::kFrameRowBytes / 2);
    }
    return frame;
}

wxString Rgb(const wxColour& colour)
{
    return wxString::Format("%d,%d,%d", colour.Red(), colour.Green(), colour.Blue());
}

/// The colour of one pixel of the screen, as the X server has it.
wxColour ScreenPixel(const wxPoint& point)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), point.x, point.y, 1, 1);
    if (!pixbuf) {
        return wxColour();
    }
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
    const wxColour colour(p[0], p[1], p[2]);
    g_object_unref(pixbuf);
    return colour;
}

void Say(const wxString& line)
{
    std::printf("%s\n", line.utf8_str().data());
    std::fflush(stdout);
}

class DownstreamApp : public wxApp
{
public:
    bool OnInit() override
    {
        // Log records to standard error, never as dialogs.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxInitAllImageHandlers();
        Say(wxString::Format("kit version: %s (headers %s)", VLK::KitVersion(), VLK_KIT_VERSION_STRING));

        const VLK::SystemVersion older("2.7.0");
        const VLK::SystemVersion newer("2.10.1");
        Say(wxString::Format("version order: 2.7.0 %s 2.10.1", newer > older ? "<" : ">="));

        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
            return Fail(wxString::Format("SDL_Init: %s", SDL_GetError()));
        }
        VLK::GamePadControlManager* pads = VLK::GamePadControlManager::sharedInstance();
        Say(wxString::Format("gamepad manager: %s", pads && !pads->IsPolling() ? "ready" : "missing"));

        m_frame = new wxFrame(nullptr, wxID_ANY, "Vellamox kit downstream");
        m_theme.background = VLK::Color_Device;
        m_theme.text = VLK::Color_DarkText;
        m_theme.screenBorder = VLK::Color_DisplayBlack;
        auto* panel = new VLK::DeviceInterfacePanel(&m_theme);
        panel->Create(m_frame, wxSize(VLK::kFrameWidth, VLK::kFrameHeight), VLK::DIP_SHOW_CRANK);
        m_frame->Fit();
        m_frame->Show();

        VLK::VXImageWindow* screen = panel->GetScreenBox()->GetImageWindow();
        m_view = VLK::VXMetalRenderer::CreateView(screen);
        m_view->SetSize(screen->GetClientSize());
        m_renderer = std::make_unique<VLK::VXMetalRenderer>(m_view);
        Say(wxString::Format("face: screen %dx%d", screen->GetClientSize().x, screen->GetClientSize().y));

        // Until the view is on the screen and shows the frame, or 10 s.
        m_deadline = wxGetLocalTimeMillis() + 10000;
        m_poll.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Poll(); });
        m_poll.Start(20);
        return true;
    }

    int OnExit() override
    {
        VLK::GamePadControlManager::sharedInstance()->Shutdown();
        SDL_Quit();
        return wxApp::OnExit();
    }

    int OnRun() override
    {
        const int code = wxApp::OnRun();
        return m_failed ? 1 : code;
    }

private:
    bool Fail(const wxString& why)
    {
        std::fprintf(stderr, "vlk-downstream: %s\n", why.utf8_str().data());
        m_failed = true;
        return false;
    }

    void Poll()
    {
        const bool late = wxGetLocalTimeMillis() > m_deadline;
        // Drawn again on each try: a frame presented before the view was
        // mapped is lost.
        if (m_view->IsShownOnScreen()) {
            const std::vector<uint8_t> frame = HalfLitFrame();
            if (m_renderer->render(frame.data(), frame.size()) && !m_drawn) {
                m_drawn = true;
                Say("render: drawn");
            }
        }
        if (m_drawn) {
            // What reached the screen, read back from the X server.
            const wxSize size = m_view->GetClientSize();
            const wxPoint origin = m_view->GetScreenPosition();
            const wxColour lit = ScreenPixel(origin + wxPoint(size.x / 4, size.y / 2));
            const wxColour dark = ScreenPixel(origin + wxPoint(size.x * 3 / 4, size.y / 2));
            const bool shown = lit == VLK::Color_DisplayWhite && dark == VLK::Color_DisplayBlack;
            if (shown || late) {
                Say(wxString::Format("pixels: lit %s dark %s", Rgb(lit), Rgb(dark)));
                if (!shown) {
                    Fail("the screen does not show the frame");
                }
                Finish();
            }
        } else if (late) {
            Fail("the renderer drew nothing within 10 s");
            Finish();
        }
    }

    void Finish()
    {
        m_poll.Stop();
        m_renderer.reset();
        m_frame->Destroy();
    }

    VLK::DeviceInterfaceTheme m_theme;
    wxFrame* m_frame = nullptr;
    wxWindow* m_view = nullptr;
    std::unique_ptr<VLK::VXMetalRenderer> m_renderer;
    wxTimer m_poll;
    wxLongLong m_deadline;
    bool m_drawn = false;
    bool m_failed = false;
};

} // namespace

wxIMPLEMENT_APP(DownstreamApp);
