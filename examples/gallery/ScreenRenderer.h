// How the face's screen shows device frames: through the kit's frame renderer
// (OpenGL, in a view laid over the screen) or through the screen display's own
// image path (the CPU turns each frame into an image). Chosen with --renderer
// and switched at run time from the Screen menu.
#pragma once

#include "GalleryCommandLine.h"

#include <memory>
#include <vector>

class wxCmdLineParser;
class wxFrame;
class wxWindow;

namespace VLK {
class VXImageWindow;
class VXMetalRenderer;
} // namespace VLK

class ScreenRenderer
{
public:
    enum class Mode
    {
        GL,
        CPU,
    };

    ScreenRenderer(VLK::VXImageWindow* screen, Mode mode);
    ~ScreenRenderer();
    ScreenRenderer(const ScreenRenderer&) = delete;
    ScreenRenderer& operator=(const ScreenRenderer&) = delete;

    void ShowFrame(const unsigned char* frame);
    /// Switches the path and shows the last frame through the new one.
    void SetMode(Mode mode);
    Mode GetMode() const { return m_mode; }

    /// Frames that reached the screen since the last call: each frame the
    /// renderer presented, or each paint of the screen's image (frames handed
    /// over between two paints merge into one).
    size_t TakeFramesDrawn();

    /// The mode --renderer asked for.
    static Mode ModeFor(const GalleryOptions& options);

private:
    void Present();
    void Render();

    VLK::VXImageWindow* m_screen;
    wxWindow* m_view; // the GL view, a child of the screen
    std::unique_ptr<VLK::VXMetalRenderer> m_renderer;
    std::vector<unsigned char> m_last;
    Mode m_mode;
    size_t m_drawn = 0;
};

/// The --renderer option (gl, the default, or cpu).
void DescribeRendererOption(wxCmdLineParser& parser);
bool ReadRendererOption(const wxCmdLineParser& parser, GalleryOptions& options);

/// Adds the Screen menu with the two paths to `frame`'s menu bar.
void AddRendererMenu(wxFrame* frame, ScreenRenderer& renderer);
