// The renderer's view on Linux and the platform helper that readies its context.
#include "GLView.h"

#include "OSXAdditions.h"

#include <wx/log.h>

namespace VLK {

namespace {

wxGLAttributes ViewAttributes()
{
    // Eight bits a colour channel, double-buffered: presenting is the buffer swap.
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().MinRGBA(8, 8, 8, 0).DoubleBuffer().EndList();
    return attributes;
}

wxGLContextAttrs ContextAttributes(GLApi api)
{
    wxGLContextAttrs attributes;
    if (api == GLApi::Core33) {
        attributes.PlatformDefaults().CoreProfile().OGLVersion(3, 3).EndList();
    } else {
        attributes.PlatformDefaults().ES2().OGLVersion(3, 0).EndList();
    }
    return attributes;
}

const char* ApiName(GLApi api)
{
    return api == GLApi::Core33 ? "OpenGL 3.3 core" : "OpenGL ES 3.0";
}

} // namespace

GLView::GLView(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size)
    : wxGLCanvas(parent, ViewAttributes(), id, position, size, wxFULL_REPAINT_ON_RESIZE)
{
    // GL draws every pixel; the toolkit must not erase the window first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
}

GLLayer* GLView::MakeLayer(const std::vector<GLApi>& apis)
{
    if (m_layer) {
        return m_layer.get();
    }
    for (const GLApi api : apis) {
        const wxGLContextAttrs attributes = ContextAttributes(api);
        auto context = std::make_unique<wxGLContext>(this, nullptr, &attributes);
        if (context->IsOK()) {
            m_layer = std::make_unique<GLLayer>();
            m_layer->context = std::move(context);
            m_layer->api = api;
            wxLogMessage("OpenGL: made an %s context for the frame renderer.", ApiName(api));
            return m_layer.get();
        }
        wxLogMessage("OpenGL: could not make an %s context.", ApiName(api));
    }
    return nullptr;
}

bool GLView::MakeLayerCurrent(bool forDrawing)
{
    // GLX needs the view's X window, which exists once the view was first shown.
    if (!m_layer || GetXWindow() == 0 || (forDrawing && !IsShownOnScreen())) {
        return false;
    }
    return m_layer->context->SetCurrent(*this);
}

std::unique_ptr<GLObject> GLObject::Buffer()
{
    GLuint name = 0;
    glGenBuffers(1, &name);
    return std::make_unique<GLObject>(name, [](GLuint n) { glDeleteBuffers(1, &n); });
}

std::unique_ptr<GLObject> GLObject::Texture()
{
    GLuint name = 0;
    glGenTextures(1, &name);
    return std::make_unique<GLObject>(name, [](GLuint n) { glDeleteTextures(1, &n); });
}

std::unique_ptr<GLObject> GLObject::Sampler()
{
    GLuint name = 0;
    glGenSamplers(1, &name);
    return std::make_unique<GLObject>(name, [](GLuint n) { glDeleteSamplers(1, &n); });
}

std::unique_ptr<GLObject> GLObject::VertexArray()
{
    GLuint name = 0;
    glGenVertexArrays(1, &name);
    return std::make_unique<GLObject>(name, [](GLuint n) { glDeleteVertexArrays(1, &n); });
}

std::unique_ptr<GLObject> GLObject::Program()
{
    return std::make_unique<GLObject>(glCreateProgram(), [](GLuint n) { glDeleteProgram(n); });
}

std::unique_ptr<GLObject> GLObject::Shader(GLenum stage)
{
    return std::make_unique<GLObject>(glCreateShader(stage), [](GLuint n) { glDeleteShader(n); });
}

void* OSXMakeMetalRenderer(wxWindow* view)
{
    // The layer is the canvas's own GL context; it lives and dies with the canvas.
    auto* canvas = dynamic_cast<GLView*>(view);
    return canvas ? canvas->MakeLayer() : nullptr;
}

} // namespace VLK
