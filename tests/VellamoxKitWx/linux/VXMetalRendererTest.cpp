// The OpenGL frame renderer, drawing into a real canvas (Mesa's llvmpipe under
// Xvfb). What it drew is read back with glReadPixels from the back buffer:
// llvmpipe under Xvfb presents by copying the back buffer to the window, which
// leaves it intact, while its front buffer reads back empty. One test also
// checks what reached the X server.
// GoogleTest first: the X11 headers behind GLView.h define None and Bool.
#include <gtest/gtest.h>

#include "GLView.h"

#include "VXMetalRenderer.h"

#include "DeviceColors.h"
#include "OSXAdditions.h"
#include "ScreenTestSupport.h"
#include "WxTestSupport.h"
#include "vxframeexpand.h"

#include <wx/frame.h>

#include <random>
#include <sstream>

using namespace VLK;

namespace {

using Frame = std::vector<uint8_t>;

struct Rgb
{
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

Rgb ToRgb(const wxColour& color)
{
    return Rgb{color.Red(), color.Green(), color.Blue()};
}

// What a correct renderer presents: the frame scaled to w x h by nearest
// neighbour (each pixel centre picks the texel it falls in), set bits in the
// display's white, clear bits in its black.
std::vector<Rgb> Reference(const Frame& frame, int w, int h)
{
    std::vector<Rgb> out;
    out.reserve(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const int ty = int((y + 0.5) * kFrameHeight / h);
        for (int x = 0; x < w; ++x) {
            const int tx = int((x + 0.5) * kFrameWidth / w);
            const bool set = (frame[size_t(ty) * kFrameRowBytes + size_t(tx / 8)] >> (7 - tx % 8)) & 1;
            out.push_back(ToRgb(set ? Color_DisplayWhite : Color_DisplayBlack));
        }
    }
    return out;
}

Frame RandomFrame(unsigned seed)
{
    std::mt19937 random(seed);
    Frame frame(kFrameBytes);
    for (auto& byte : frame) {
        byte = uint8_t(random());
    }
    return frame;
}

class RendererFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "renderer", wxPoint(20, 20), wxDefaultSize);
        view = static_cast<GLView*>(VXMetalRenderer::CreateView(frame));
    }
    void TearDown() override
    {
        renderer.reset();
        frame->Destroy();
        vlktest::PumpEvents(20);
    }

    // Shows the view with a client area of exactly `size`.
    void ShowAt(const wxSize& size)
    {
        frame->SetClientSize(size);
        frame->Show();
        ASSERT_TRUE(vlktest::PumpUntil(
            [&] { return view->IsShownOnScreen() && view->GetClientSize() == size && view->GetXWindow(); },
            5000))
            << "the view did not come up at " << size.x << "x" << size.y;
    }

    // The picture last drawn (and presented), top row first.
    std::vector<Rgb> ReadDrawn()
    {
        EXPECT_TRUE(view->MakeLayerCurrent(false));
        const wxSize size = view->GetClientSize();
        glFinish();
        glReadBuffer(GL_BACK);
        // RGBA: the one format OpenGL ES must read back.
        std::vector<uint8_t> bottomUp(size_t(size.x) * size_t(size.y) * 4);
        glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        std::vector<Rgb> out;
        out.reserve(size_t(size.x) * size_t(size.y));
        for (int y = size.y - 1; y >= 0; --y) {
            for (int x = 0; x < size.x; ++x) {
                const uint8_t* p = &bottomUp[(size_t(y) * size_t(size.x) + size_t(x)) * 4];
                out.push_back(Rgb{p[0], p[1], p[2]});
            }
        }
        return out;
    }

    // The texels the renderer last uploaded (it leaves its texture bound).
    Frame ReadTexture()
    {
        EXPECT_TRUE(view->MakeLayerCurrent(false));
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_NE(bound, 0);
        Frame texels(kExpandedFrameBytes, 0xAA);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, texels.data());
        return texels;
    }

    // Fills the front buffer with a colour the renderer never draws.
    void PresentMagenta()
    {
        ASSERT_TRUE(view->MakeLayerCurrent(false));
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        view->SwapBuffers();
    }

    static ::testing::AssertionResult Matches(const std::vector<Rgb>& actual,
                                              const std::vector<Rgb>& expected, int width)
    {
        if (actual.size() != expected.size()) {
            return ::testing::AssertionFailure()
                   << "size " << actual.size() << ", expected " << expected.size();
        }
        size_t wrong = 0;
        std::ostringstream first;
        for (size_t i = 0; i < actual.size(); ++i) {
            if (!(actual[i] == expected[i]) && wrong++ == 0) {
                first << " first at (" << i % size_t(width) << ", " << i / size_t(width)
                      << "): " << int(actual[i].r) << "," << int(actual[i].g) << "," << int(actual[i].b)
                      << " instead of " << int(expected[i].r) << "," << int(expected[i].g) << ","
                      << int(expected[i].b);
            }
        }
        if (wrong == 0) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << wrong << " pixels differ;" << first.str();
    }

    wxFrame* frame = nullptr;
    GLView* view = nullptr;
    std::unique_ptr<VXMetalRenderer> renderer;
};

TEST_F(RendererFixture, MakesACoreContextAndSaysSo)
{
    vlktest::LogCapture log;
    ShowAt(wxSize(kFrameWidth, kFrameHeight));
    renderer = std::make_unique<VXMetalRenderer>(view);
    ASSERT_NE(view->Layer(), nullptr);
    EXPECT_EQ(view->Layer()->api, GLApi::Core33);
    EXPECT_TRUE(log.Contains("OpenGL: made an OpenGL 3.3 core context for the frame renderer."));
    EXPECT_EQ(OSXMakeMetalRenderer(view), view->Layer()) << "a second call must keep the view's layer";
}

TEST_F(RendererFixture, OneSetPixelLandsOnItsTexelAtNativeSize)
{
    ShowAt(wxSize(kFrameWidth, kFrameHeight));
    renderer = std::make_unique<VXMetalRenderer>(view);
    // Byte 0's top bit is the top-left texel; byte 50 starts the second row.
    for (const auto& [byte, x, y] : {std::tuple{size_t(0), 0, 0}, std::tuple{size_t(50), 0, 1}}) {
        Frame device(kFrameBytes, 0);
        device[byte] = 0x80;
        ASSERT_TRUE(renderer->render(device.data(), device.size()));
        const std::vector<Rgb> shown = ReadDrawn();
        for (int py = 0; py < kFrameHeight; ++py) {
            for (int px = 0; px < kFrameWidth; ++px) {
                const bool white = px == x && py == y;
                ASSERT_EQ(shown[size_t(py) * kFrameWidth + size_t(px)],
                          ToRgb(white ? Color_DisplayWhite : Color_DisplayBlack))
                    << "byte " << byte << ": pixel " << px << "," << py;
            }
        }
    }
}

class ScaledRendering : public RendererFixture, public ::testing::WithParamInterface<wxSize>
{
};

TEST_P(ScaledRendering, RandomFramesMatchTheNearestNeighbourReference)
{
    const wxSize size = GetParam();
    ShowAt(size);
    renderer = std::make_unique<VXMetalRenderer>(view);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const Frame device = RandomFrame(seed);
        ASSERT_TRUE(renderer->render(device.data(), device.size()));
        EXPECT_TRUE(Matches(ReadDrawn(), Reference(device, size.x, size.y), size.x)) << "seed " << seed;
    }
}

TEST_F(RendererFixture, PresentsWhatItDrew)
{
    ShowAt(wxSize(800, 480));
    renderer = std::make_unique<VXMetalRenderer>(view);
    const Frame device = RandomFrame(3);
    ASSERT_TRUE(renderer->render(device.data(), device.size()));
    const wxImage shown = vlktest::GrabClientArea(view);
    ASSERT_EQ(shown.GetSize(), wxSize(800, 480));
    const std::vector<Rgb> expected = Reference(device, 800, 480);
    std::vector<Rgb> onScreen;
    for (int y = 0; y < shown.GetHeight(); ++y) {
        for (int x = 0; x < shown.GetWidth(); ++x) {
            onScreen.push_back(Rgb{shown.GetRed(x, y), shown.GetGreen(x, y), shown.GetBlue(x, y)});
        }
    }
    EXPECT_TRUE(Matches(onScreen, expected, 800));
}

// 1x, 2x and 1.4x (a scale whose texel edges never meet a pixel centre).
INSTANTIATE_TEST_SUITE_P(Scales, ScaledRendering,
                         ::testing::Values(wxSize(400, 240), wxSize(800, 480), wxSize(560, 336)),
                         [](const auto& info) {
                             return wxString::Format("w%d", info.param.x).ToStdString();
                         });

TEST_F(RendererFixture, NoDrawableWhileHiddenLeavesTheTextureAlone)
{
    ShowAt(wxSize(kFrameWidth, kFrameHeight));
    renderer = std::make_unique<VXMetalRenderer>(view);
    const Frame shownFrame = RandomFrame(11);
    ASSERT_TRUE(renderer->render(shownFrame.data(), shownFrame.size()));

    view->Hide();
    const Frame hiddenFrame = RandomFrame(12);
    EXPECT_FALSE(renderer->render(hiddenFrame.data(), hiddenFrame.size()));

    Frame expected(kExpandedFrameBytes);
    ExpandFrameWithTable(shownFrame.data(), expected.data());
    EXPECT_EQ(ReadTexture(), expected) << "the hidden frame was uploaded";
}

TEST_F(RendererFixture, AViewNotYetShownGetsItsObjectsOnTheFirstRenderItCan)
{
    renderer = std::make_unique<VXMetalRenderer>(view);
    const Frame device = RandomFrame(5);
    EXPECT_FALSE(renderer->render(device.data(), device.size()));

    ShowAt(wxSize(kFrameWidth, kFrameHeight));
    ASSERT_TRUE(renderer->render(device.data(), device.size()));
    EXPECT_TRUE(Matches(ReadDrawn(), Reference(device, kFrameWidth, kFrameHeight), kFrameWidth));
}

TEST_F(RendererFixture, RefusesAFrameOfAnyOtherLength)
{
    ShowAt(wxSize(kFrameWidth, kFrameHeight));
    renderer = std::make_unique<VXMetalRenderer>(view);
    const Frame good = RandomFrame(21);
    ASSERT_TRUE(renderer->render(good.data(), good.size()));
    const std::vector<Rgb> before = ReadDrawn();

    for (const size_t length : {size_t(0), kFrameBytes - 1, kFrameBytes + 1, kFrameBytes * 2}) {
        vlktest::LogCapture log;
        const Frame wrong(std::max<size_t>(length, 1), 0xFF);
        EXPECT_FALSE(renderer->render(wrong.data(), length)) << length;
        EXPECT_TRUE(log.Contains(
            wxString::Format("VXMetalRenderer: Refused a frame of %zu bytes (a frame has 12000).", length)))
            << length;
        EXPECT_TRUE(Matches(ReadDrawn(), before, kFrameWidth)) << "something was drawn for " << length;
    }
}

TEST_F(RendererFixture, FallsBackToOpenGLESAndDrawsTheSame)
{
    ShowAt(wxSize(kFrameWidth, kFrameHeight));
    GLLayer* layer = view->MakeLayer({GLApi::ES30});
    ASSERT_NE(layer, nullptr) << "no OpenGL ES 3.0 context";
    renderer = std::make_unique<VXMetalRenderer>(view);
    const Frame device = RandomFrame(31);
    ASSERT_TRUE(renderer->render(device.data(), device.size()));
    EXPECT_TRUE(Matches(ReadDrawn(), Reference(device, kFrameWidth, kFrameHeight), kFrameWidth));
}

TEST_F(RendererFixture, DrawsNothingWhenItsProgramFailedToBuild)
{
    ShowAt(wxSize(kFrameWidth, kFrameHeight));
    // Desktop GLSL does not compile in an ES context: the program cannot be built.
    GLLayer* layer = view->MakeLayer({GLApi::ES30});
    ASSERT_NE(layer, nullptr);
    layer->api = GLApi::Core33;
    vlktest::LogCapture log;
    renderer = std::make_unique<VXMetalRenderer>(view);
    const auto messages = log.Messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const wxString& m) {
        return m.StartsWith("Error occurred when creating render pipeline state: ");
    }));

    PresentMagenta();
    const std::vector<Rgb> before = ReadDrawn();
    ASSERT_EQ(before[0], (Rgb{255, 0, 255}));
    const Frame device = RandomFrame(41);
    EXPECT_FALSE(renderer->render(device.data(), device.size()));
    EXPECT_TRUE(Matches(ReadDrawn(), before, kFrameWidth)) << "drew without a program";
}

} // namespace
