// The frame renderer: draws one device frame into a view, scaled to the view
// with sharp (nearest-neighbour) pixels. The name is the kit's; on Linux it
// draws through OpenGL (3.3 core, or OpenGL ES 3.0 where core is refused) into
// a wxGLCanvas, and none of the GL types show here.
#pragma once

#include "vlk_render_export.h"

#include <wx/gdicmn.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace VLK VLK_RENDER_EXPORT {

class GLDevice;
class GLCommandQueue;
class GLObject;
class GLPipeline;

class VXMetalRenderer
{
public:
    /// A view the renderer can draw into (on Linux a wxGLCanvas), owned by `parent`.
    static wxWindow* CreateView(wxWindow* parent, wxWindowID id = wxID_ANY,
                                const wxPoint& position = wxDefaultPosition,
                                const wxSize& size = wxDefaultSize);

    /// Sets everything up for drawing into `view` (a view made by CreateView);
    /// what fails is logged and leaves the renderer drawing nothing.
    explicit VXMetalRenderer(wxWindow* view);
    ~VXMetalRenderer();
    VXMetalRenderer(const VXMetalRenderer&) = delete;
    VXMetalRenderer& operator=(const VXMetalRenderer&) = delete;

    // The set-up steps, in order; each makes the view's context current and
    // returns whether it succeeded.
    bool makeDevice();
    bool makeBuffers();
    bool makePipeline();
    bool makeResources();

    /// Draws one device frame (kFrameBytes long) and presents it: the whole
    /// frame in the device's shape, in the rectangle where the screen display
    /// (VXImageWindow) would draw it, and the bands beside it in the view's
    /// background colour once one is set, a light grey otherwise. Returns false,
    /// with nothing drawn, for a frame of another length, when the view has no
    /// drawable (not shown, or its context cannot be made current) or when set-up failed.
    bool render(const uint8_t* frame, size_t length);

private:
    bool makeCurrent();

    wxWeakRef<wxWindow> view;
    void* layer = nullptr; // the view's drawing layer; belongs to the view
    std::unique_ptr<GLDevice> device;
    std::unique_ptr<GLObject> vertexBuffer;
    std::unique_ptr<GLPipeline> pipelineState;
    std::unique_ptr<GLCommandQueue> commandQueue;
    std::unique_ptr<GLObject> sampler;
    std::unique_ptr<GLObject> texture;
    std::vector<uint8_t> stagingBuffer;
};

} // namespace VLK
