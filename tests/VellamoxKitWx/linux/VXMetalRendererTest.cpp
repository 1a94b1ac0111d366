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

#include <algorithm>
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

// What a correct renderer presents: the frame scaled into `picture` by nearest
// neighbour (each pixel centre picks the texel it falls in), set bits in the
// display's white, clear bits in its black, and `band` round it.
std::vector<Rgb> Reference(const Frame& frame, int w, int h, const wxRect& picture, Rgb band = {})
{
    std::vector<Rgb> out;
    out.reserve(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!picture.Contains(x, y)) {
                out.push_back(band);
                continue;
            }
            const int tx = int((x - picture.x + 0.5) * kFrameWidth / picture.width);
            const int ty = int((y - picture.y + 0.5) * kFrameHeight / picture.height);
            const bool set = (frame[size_t(ty) * kFrameRowBytes + size_t(tx / 8)] >> (7 - tx % 8)) & 1;
            out.push_back(ToRgb(set ? Color_DisplayWhite : Color_DisplayBlack));
        }
    }
    return out;
}

std::vector<Rgb> Reference(const Frame& frame, int w, int h)
{
    return Reference(frame, w, h, wxRect(0, 0, w, h));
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
    std::vector<Rgb> ReadDrawn() { return ReadDrawn(view); }
    static std::vector<Rgb> ReadDrawn(GLView* view)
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

struct ScaledCase
{
    wxSize view;
    wxRect picture; // where the whole frame goes, in the device's shape
};

class ScaledRendering : public RendererFixture, public ::testing::WithParamInterface<ScaledCase>
{
};

TEST_P(ScaledRendering, RandomFramesMatchTheNearestNeighbourReference)
{
    const ScaledCase& c = GetParam();
    ShowAt(c.view);
    const Rgb band{200, 30, 40};
    view->SetBackgroundColour(wxColour(band.r, band.g, band.b));
    renderer = std::make_unique<VXMetalRenderer>(view);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const Frame device = RandomFrame(seed);
        ASSERT_TRUE(renderer->render(device.data(), device.size()));
        EXPECT_TRUE(Matches(ReadDrawn(), Reference(device, c.view.x, c.view.y, c.picture, band), c.view.x))
            << "seed " << seed;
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

// 1x, 2x and 1.4x fill the view; other shapes get the largest scale in whole
// tenths at which the frame fits, centred: 500 x 300 is 1.25, which must not
// round up to 1.3. At each scale here texel edges never meet a pixel centre
// (where GPU and reference may round apart).
INSTANTIATE_TEST_SUITE_P(
    Scales, ScaledRendering,
    ::testing::Values(ScaledCase{{400, 240}, {0, 0, 400, 240}}, ScaledCase{{800, 480}, {0, 0, 800, 480}},
                      ScaledCase{{560, 336}, {0, 0, 560, 336}}, ScaledCase{{500, 300}, {10, 6, 480, 288}},
                      ScaledCase{{800, 600}, {0, 60, 800, 480}}, ScaledCase{{640, 480}, {0, 48, 640, 384}},
                      ScaledCase{{250, 400}, {5, 128, 240, 144}}),
    [](const auto& info) {
        return wxString::Format("w%dh%d", info.param.view.x, info.param.view.y).ToStdString();
    });

// In a 4:3 view a square of device pixels stays square; the bands beside the
// picture are the light grey when the view has no background colour.
TEST_F(RendererFixture, DevicePixelsStaySquareInAViewOfAnotherShape)
{
    ShowAt(wxSize(640, 480));
    renderer = std::make_unique<VXMetalRenderer>(view);
    Frame device(kFrameBytes, 0);
    for (int y = 60; y < 80; ++y) {
        for (int x = 100; x < 120; ++x) {
            device[size_t(y) * kFrameRowBytes + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
    }
    ASSERT_TRUE(renderer->render(device.data(), device.size()));
    const std::vector<Rgb> shown = ReadDrawn();
    int left = 640, right = -1, top = 480, bottom = -1;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            if (shown[size_t(y) * 640 + size_t(x)] == ToRgb(Color_DisplayWhite)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // Scale 1.6 with the picture 48 pixels down: 20 device pixels are 32 pixels both ways.
    EXPECT_EQ(wxRect(wxPoint(left, top), wxPoint(right, bottom)), wxRect(160, 48 + 96, 32, 32));
    const Rgb band = shown[0];
    EXPECT_EQ(band, shown[size_t(479) * 640 + 639]);
    EXPECT_NEAR(band.r, 217, 1);
    EXPECT_TRUE(band.r == band.g && band.g == band.b);
}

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

// Two views side by side, each with its renderer; a set-up step of the first
// is called again while the second view's context is current. Both must still
// draw their own frames: objects made or deleted in the wrong context would
// be missing from the first and taken from the second.
TEST_F(RendererFixture, EachSetUpStepWorksInItsOwnViewsContext)
{
    struct Step
    {
        const char* name;
        bool (VXMetalRenderer::*call)();
    };
    const Step steps[] = {{"makeBuffers", &VXMetalRenderer::makeBuffers},
                          {"makePipeline", &VXMetalRenderer::makePipeline},
                          {"makeResources", &VXMetalRenderer::makeResources}};
    const wxSize size(kFrameWidth, kFrameHeight);
    auto* other = static_cast<GLView*>(VXMetalRenderer::CreateView(frame));
    frame->SetClientSize(2 * size.x, size.y);
    view->SetSize(wxRect(wxPoint(0, 0), size));
    other->SetSize(wxRect(wxPoint(size.x, 0), size));
    frame->Show();
    ASSERT_TRUE(vlktest::PumpUntil(
        [&] {
            return view->IsShownOnScreen() && other->IsShownOnScreen() && view->GetXWindow() &&
                   other->GetXWindow() && view->GetClientSize() == size && other->GetClientSize() == size;
        },
        5000));
    renderer = std::make_unique<VXMetalRenderer>(view);
    VXMetalRenderer otherRenderer(other);
    unsigned seed = 50;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const Frame first = RandomFrame(++seed);
        const Frame second = RandomFrame(++seed);
        ASSERT_TRUE(renderer->render(first.data(), first.size()));
        ASSERT_TRUE(otherRenderer.render(second.data(), second.size()));

        ASSERT_TRUE(other->MakeLayerCurrent(false));
        EXPECT_TRUE((renderer.get()->*step.call)());

        ASSERT_TRUE(renderer->render(second.data(), second.size()));
        ASSERT_TRUE(otherRenderer.render(first.data(), first.size()));
        EXPECT_TRUE(Matches(ReadDrawn(view), Reference(second, size.x, size.y), size.x)) << "the view itself";
        EXPECT_TRUE(Matches(ReadDrawn(other), Reference(first, size.x, size.y), size.x)) << "the other view";
    }
}

} // namespace
