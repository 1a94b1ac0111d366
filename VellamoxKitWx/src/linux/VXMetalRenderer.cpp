// The frame renderer on OpenGL. What Metal calls the device, pipeline state and
// command queue are here the context's API, a linked program with its vertex
// array, and the view's context made current (its "next drawable").
#include "VXMetalRenderer.h"

#include "GLView.h"

#include "DeviceColors.h"
#include "OSXAdditions.h"
#include "VXLCDBox.h"
#include "vxframeexpand.h"

#include <wx/log.h>

#include <array>

namespace VLK {

class GLDevice
{
public:
    explicit GLDevice(GLApi api) : api(api) {}
    const GLApi api;
};

class GLPipeline
{
public:
    std::unique_ptr<GLObject> program;
    std::unique_ptr<GLObject> vertexArray;
    GLint colorsLocation = -1;
    GLint textureLocation = -1;
};

class GLCommandQueue
{
public:
    explicit GLCommandQueue(GLView* view) : m_view(view) {}
    /// Readies the view for drawing; false when it has no drawable now.
    bool NextDrawable()
    {
        const wxSize size = PixelSize();
        return size.x > 0 && size.y > 0 && m_view->MakeLayerCurrent();
    }
    wxSize PixelSize() const
    {
        const double scale = m_view->GetContentScaleFactor();
        const wxSize size = m_view->GetClientSize();
        return wxSize(wxRound(size.x * scale), wxRound(size.y * scale));
    }
    void Present() { m_view->SwapBuffers(); }

private:
    GLView* m_view;
};

namespace {

// x, y in clip space, then u, v (v = 0 is the frame's top row): two triangles
// covering the whole drawable.
constexpr std::array<float, 24> kQuad = {
    -1, 1,  0, 0, //
    -1, -1, 0, 1, //
    1,  -1, 1, 1, //
    1,  -1, 1, 1, //
    1,  1,  1, 0, //
    -1, 1,  0, 0, //
};

constexpr float kClearGrey = 0.85f;

const char* const kVertexSource = R"(
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texCoordIn;
out vec2 texCoord;

void vertex_main()
{
    gl_Position = vec4(position, 0.0, 1.0);
    texCoord = texCoordIn;
}

void main()
{
    vertex_main();
}
)";

// displayColors[0] is texel value 0 (a clear bit), [1] texel value 1 (a set bit).
const char* const kFragmentSource = R"(
uniform usampler2D frameTexture;
uniform vec4 displayColors[2];
in vec2 texCoord;
out vec4 fragColor;

void fragment_main()
{
    uint texel = texture(frameTexture, texCoord).r;
    fragColor = displayColors[min(texel, 1u)];
}

void main()
{
    fragment_main();
}
)";

const char* ShaderPrologue(GLApi api)
{
    return api == GLApi::Core33 ? "#version 330 core\n"
                                : "#version 300 es\n"
                                  "precision highp float;\n"
                                  "precision highp int;\n"
                                  "precision highp usampler2D;\n";
}

wxString InfoLog(GLuint object, bool isProgram)
{
    GLint length = 0;
    isProgram ? glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length)
              : glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> text(size_t(std::max(length, 1)), '\0');
    isProgram ? glGetProgramInfoLog(object, GLsizei(text.size()), nullptr, text.data())
              : glGetShaderInfoLog(object, GLsizei(text.size()), nullptr, text.data());
    wxString log = wxString::FromUTF8(text.data());
    log.Trim();
    return log.empty() ? wxString("no description") : log;
}

// Compiles one stage; on failure returns null and sets `error`.
std::unique_ptr<GLObject> CompileStage(GLenum stage, GLApi api, const char* body, wxString& error)
{
    auto shader = GLObject::Shader(stage);
    const char* sources[2] = {ShaderPrologue(api), body};
    glShaderSource(shader->Name(), 2, sources, nullptr);
    glCompileShader(shader->Name());
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader->Name(), GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        error = InfoLog(shader->Name(), false);
        return nullptr;
    }
    return shader;
}

void SetColor(GLfloat* rgba, const wxColour& color)
{
    rgba[0] = color.Red() / 255.0f;
    rgba[1] = color.Green() / 255.0f;
    rgba[2] = color.Blue() / 255.0f;
    rgba[3] = color.Alpha() / 255.0f;
}

} // namespace

wxWindow* VXMetalRenderer::CreateView(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                      const wxSize& size)
{
    return new GLView(parent, id, position, size);
}

VXMetalRenderer::VXMetalRenderer(wxWindow* view_) : view(view_)
{
    layer = OSXMakeMetalRenderer(view_);
    stagingBuffer.assign(kExpandedFrameBytes, 0);
    // GL objects need the context current, which needs a realized view; a view
    // not on screen yet gets them on its first render instead.
    if (layer && makeDevice()) {
        makeBuffers();
        makePipeline();
        makeResources();
    }
}

VXMetalRenderer::~VXMetalRenderer()
{
    if (makeCurrent()) {
        return; // the members delete their objects in the current context
    }
    // The context went with the view (and its objects with it), or cannot be reached.
    for (auto* object : {vertexBuffer.get(), sampler.get(), texture.get()}) {
        if (object) {
            object->Abandon();
        }
    }
    if (pipelineState) {
        pipelineState->program->Abandon();
        pipelineState->vertexArray->Abandon();
    }
}

bool VXMetalRenderer::makeCurrent()
{
    auto* canvas = dynamic_cast<GLView*>(view.get());
    return canvas && layer && canvas->MakeLayerCurrent(false);
}

bool VXMetalRenderer::makeDevice()
{
    if (!makeCurrent()) {
        return false;
    }
    device = std::make_unique<GLDevice>(static_cast<GLLayer*>(layer)->api);
    commandQueue = std::make_unique<GLCommandQueue>(static_cast<GLView*>(view.get()));
    wxLogMessage("VXMetalRenderer: drawing through %s (%s).",
                 wxString::FromUTF8(reinterpret_cast<const char*>(glGetString(GL_VERSION))),
                 wxString::FromUTF8(reinterpret_cast<const char*>(glGetString(GL_RENDERER))));
    return true;
}

bool VXMetalRenderer::makeBuffers()
{
    // Each step may be called on its own, whatever context another view left current.
    if (!device || !makeCurrent()) {
        return false;
    }
    vertexBuffer = GLObject::Buffer();
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer->Name());
    glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad.data(), GL_STATIC_DRAW);
    return true;
}

bool VXMetalRenderer::makePipeline()
{
    // Each step may be called on its own, whatever context another view left current.
    if (!device || !makeCurrent()) {
        return false;
    }
    wxString error;
    auto vertex = CompileStage(GL_VERTEX_SHADER, device->api, kVertexSource, error);
    auto fragment = vertex ? CompileStage(GL_FRAGMENT_SHADER, device->api, kFragmentSource, error) : nullptr;
    auto pipeline = std::make_unique<GLPipeline>();
    if (fragment) {
        pipeline->program = GLObject::Program();
        const GLuint program = pipeline->program->Name();
        glAttachShader(program, vertex->Name());
        glAttachShader(program, fragment->Name());
        glLinkProgram(program);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            error = InfoLog(program, true);
            fragment.reset();
        }
    }
    if (!fragment) {
        // No pipeline: render draws nothing (drawing without a program is an error in GL).
        wxLogMessage("Error occurred when creating render pipeline state: %s", error);
        pipelineState.reset();
        return false;
    }
    const GLuint program = pipeline->program->Name();
    pipeline->colorsLocation = glGetUniformLocation(program, "displayColors");
    pipeline->textureLocation = glGetUniformLocation(program, "frameTexture");
    GLfloat colors[8];
    SetColor(colors, Color_DisplayBlack);
    SetColor(colors + 4, Color_DisplayWhite);
    glUseProgram(program);
    glUniform4fv(pipeline->colorsLocation, 2, colors);
    glUniform1i(pipeline->textureLocation, 0);
    pipeline->vertexArray = GLObject::VertexArray();
    glBindVertexArray(pipeline->vertexArray->Name());
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    pipelineState = std::move(pipeline);
    return true;
}

bool VXMetalRenderer::makeResources()
{
    // Each step may be called on its own, whatever context another view left current.
    if (!device || !makeCurrent()) {
        return false;
    }
    sampler = GLObject::Sampler();
    glSamplerParameteri(sampler->Name(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler->Name(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler->Name(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler->Name(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    texture = GLObject::Texture();
    glBindTexture(GL_TEXTURE_2D, texture->Name());
    // One level only: without mipmaps the texture is complete at level 0.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8UI, kFrameWidth, kFrameHeight, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                 stagingBuffer.data());
    return true;
}

bool VXMetalRenderer::render(const uint8_t* frame, size_t length)
{
    if (!frame || length != kFrameBytes) {
        wxLogMessage("VXMetalRenderer: Refused a frame of %zu bytes (a frame has %zu).", length, kFrameBytes);
        return false;
    }
    if (!view || !layer) {
        return false;
    }
    // The view was not realized at construction: the set-up finishes on the first render it can.
    if (!device && makeDevice()) {
        makeBuffers();
        makePipeline();
        makeResources();
    }
    if (!device || !pipelineState || !vertexBuffer || !sampler || !texture) {
        return false;
    }
    if (!commandQueue->NextDrawable()) {
        return false;
    }
    ExpandFrame(frame, stagingBuffer.data());
    glBindTexture(GL_TEXTURE_2D, texture->Name());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kFrameWidth, kFrameHeight, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                    stagingBuffer.data());

    // The whole drawable is cleared; the frame goes into the screen display's
    // rectangle: whole in the device's shape, centred, bands beside it.
    const wxSize size = commandQueue->PixelSize();
    glViewport(0, 0, size.x, size.y);
    GLfloat band[4] = {kClearGrey, kClearGrey, kClearGrey, 1.0f};
    if (view->UseBackgroundColour()) {
        SetColor(band, view->GetBackgroundColour());
    }
    glClearColor(band[0], band[1], band[2], band[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    const wxRect picture = VXImageWindow::DestinationFor(wxSize(kFrameWidth, kFrameHeight), size);
    if (picture.IsEmpty()) {
        commandQueue->Present();
        return true;
    }
    // GL counts rows from the bottom.
    glViewport(picture.x, size.y - picture.GetBottom() - 1, picture.width, picture.height);
    glUseProgram(pipelineState->program->Name());
    glBindVertexArray(pipelineState->vertexArray->Name());
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer->Name());
    constexpr GLsizei stride = 4 * sizeof(float);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(2 * sizeof(float)));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture->Name());
    glBindSampler(0, sampler->Name());
    glDrawArrays(GL_TRIANGLES, 0, 6);
    commandQueue->Present();
    return true;
}

} // namespace VLK
