/*
 * Keeps a copy of the newest device frame and puts it on the screen by one of two paths, an OpenGL
 * view laid over the screen window or the window's own image. ShowFrame stores the frame and
 * Present picks the path by mode; a paint of the view or a change of mode replays the stored copy,
 * so neither has to wait for the device. Both paths add to one counter, which TakeFramesDrawn
 * empties.
 */
#include "ScreenRenderer.h"

#include "VXLCDBox.h"
#include "VXMetalRenderer.h"
#include "vxframeexpand.h"

#include <wx/cmdline.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/menu.h>

// The handlers bound here capture this object and are not unbound, so it must outlive the events
// of both windows.
ScreenRenderer::ScreenRenderer(VLK::VXImageWindow* screen, Mode mode)
    : m_screen(screen), m_view(VLK::VXMetalRenderer::CreateView(screen)), m_mode(mode)
{
    m_view->SetSize(screen->GetClientSize());
    m_view->Show(mode == Mode::GL);
    m_renderer = std::make_unique<VLK::VXMetalRenderer>(m_view);
    // The view covers the whole screen, which the face sizes to the chosen scale.
    screen->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        m_view->SetSize(m_screen->GetClientSize());
        event.Skip();
    });
    // An exposed or resized view draws the last frame again.
    m_view->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        // A paint handler has to create its wxPaintDC even when no frame has arrived yet and
        // nothing is drawn.
        wxPaintDC dc(m_view);
        if (!m_last.empty()) {
            Render();
        }
    });
    screen->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
        // Counted in CPU mode only, because Render counts the frames of the other path.
        if (m_mode == Mode::CPU) {
            ++m_drawn;
        }
        // Skipping passes the event on to the screen's own paint handling.
        event.Skip();
    });
    wxLogMessage("Gallery: the screen draws with %s.",
                 mode == Mode::GL ? "OpenGL (VXMetalRenderer)" : "the CPU (screen image)");
}

// Defined here because the header only forward-declares the renderer that the unique_ptr deletes.
ScreenRenderer::~ScreenRenderer() = default;

void ScreenRenderer::ShowFrame(const unsigned char* frame)
{
    // Reads exactly kFrameBytes, so the caller must supply at least that many.
    m_last.assign(frame, frame + VLK::kFrameBytes);
    Present();
}

void ScreenRenderer::SetMode(Mode mode)
{
    if (mode == m_mode) {
        return;
    }
    m_mode = mode;
    m_view->Show(mode == Mode::GL);
    wxLogMessage("Gallery: the screen now draws with %s.", mode == Mode::GL ? "OpenGL" : "the CPU");
    // Before the first frame there are no bytes to present.
    if (!m_last.empty()) {
        Present();
    }
}

size_t ScreenRenderer::TakeFramesDrawn()
{
    const size_t drawn = m_drawn;
    m_drawn = 0;
    return drawn;
}

void ScreenRenderer::Render()
{
    // Bands beside the picture take the screen's own colour (black in full screen).
    if (m_view->GetBackgroundColour() != m_screen->GetBackgroundColour()) {
        m_view->SetBackgroundColour(m_screen->GetBackgroundColour());
    }
    if (m_renderer->render(m_last.data(), m_last.size())) {
        ++m_drawn;
    }
}

void ScreenRenderer::Present()
{
    if (m_mode == Mode::GL) {
        Render();
    } else {
        m_screen->ShowDeviceFrame(m_last.data());
    }
}

ScreenRenderer::Mode ScreenRenderer::ModeFor(const GalleryOptions& options)
{
    // Any value other than "cpu", an empty one included, selects OpenGL.
    return options.renderer == "cpu" ? Mode::CPU : Mode::GL;
}

void DescribeRendererOption(wxCmdLineParser& parser)
{
    parser.AddOption("", "renderer", "how the screen draws: gl (OpenGL, the default) or cpu (an image)",
                     wxCMD_LINE_VAL_STRING);
}

bool ReadRendererOption(const wxCmdLineParser& parser, GalleryOptions& options)
{
    wxString renderer;
    // Without the option, options.renderer keeps the value it had.
    if (parser.Found("renderer", &renderer)) {
        if (renderer != "gl" && renderer != "cpu") {
            wxLogError("--renderer takes gl or cpu, not \"%s\".", renderer);
            return false;
        }
        options.renderer = renderer;
    }
    return true;
}

// The menu handlers hold the renderer by reference, so it must live as long as the frame can send
// menu events.
void AddRendererMenu(wxFrame* frame, ScreenRenderer& renderer)
{
    auto* menu = new wxMenu;
    wxMenuItem* gl = menu->AppendRadioItem(wxID_ANY, _("Draw with &OpenGL"));
    wxMenuItem* cpu = menu->AppendRadioItem(wxID_ANY, _("Draw with the &CPU"));
    (renderer.GetMode() == ScreenRenderer::Mode::GL ? gl : cpu)->Check();
    wxMenuBar* bar = frame->GetMenuBar();
    if (!bar) {
        bar = new wxMenuBar;
        frame->SetMenuBar(bar);
    }
    bar->Append(menu, _("&Screen"));
    frame->Bind(
        wxEVT_MENU, [&renderer](wxCommandEvent&) { renderer.SetMode(ScreenRenderer::Mode::GL); },
        gl->GetId());
    frame->Bind(
        wxEVT_MENU, [&renderer](wxCommandEvent&) { renderer.SetMode(ScreenRenderer::Mode::CPU); },
        cpu->GetId());
}
