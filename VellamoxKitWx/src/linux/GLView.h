// The Linux side of the frame renderer's view: a wxGLCanvas that carries its
// own OpenGL context (its "drawing layer"), and RAII owners of GL objects.
// Only the platform layer includes this header (and the GL loader).
#pragma once

#include "vlk_render_export.h"

#include <epoxy/gl.h>
#include <epoxy/glx.h>

#include <wx/glcanvas.h>

#include <memory>
#include <vector>

namespace VLK VLK_RENDER_EXPORT {

enum class GLApi
{
    Core33, // OpenGL 3.3 core profile, GLSL 330
    ES30,   // OpenGL ES 3.0, GLSL ES 300
};

/// A canvas's context and the API it speaks.
struct GLLayer
{
    std::unique_ptr<wxGLContext> context;
    GLApi api = GLApi::Core33;
};

class GLView : public wxGLCanvas
{
public:
    GLView(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size);

    /// The view's layer, made on first call by trying `apis` in order (the
    /// product tries core, then ES); null, logged, when none could be made.
    GLLayer* MakeLayer(const std::vector<GLApi>& apis = {GLApi::Core33, GLApi::ES30});
    GLLayer* Layer() const { return m_layer.get(); }

    /// Makes the layer current: false when the context cannot be made current
    /// (the view was never realized) or, `forDrawing`, the view is not shown.
    bool MakeLayerCurrent(bool forDrawing = true);

private:
    std::unique_ptr<GLLayer> m_layer;
};

/// Owns one GL object name; the view's context must be current when it goes,
/// unless it was abandoned (its context already gone or unreachable).
class GLObject
{
public:
    using Deleter = void (*)(GLuint);

    GLObject(GLuint name, Deleter deleter) : m_name(name), m_deleter(deleter) {}
    ~GLObject()
    {
        if (m_name != 0) {
            m_deleter(m_name);
        }
    }
    GLObject(const GLObject&) = delete;
    GLObject& operator=(const GLObject&) = delete;

    GLuint Name() const { return m_name; }
    void Abandon() { m_name = 0; }

    static std::unique_ptr<GLObject> Buffer();
    static std::unique_ptr<GLObject> Texture();
    static std::unique_ptr<GLObject> Sampler();
    static std::unique_ptr<GLObject> VertexArray();
    static std::unique_ptr<GLObject> Program();
    static std::unique_ptr<GLObject> Shader(GLenum stage);

private:
    GLuint m_name;
    Deleter m_deleter;
};

} // namespace VLK
