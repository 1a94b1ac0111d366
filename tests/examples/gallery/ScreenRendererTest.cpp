// The gallery's two screen paths, in a real window on Mesa's llvmpipe (under
// Xvfb): both must put the same pixels on the X server, the frame scaled 2x
// with nearest-neighbour pixels, also after switching back and forth.
#include "ScreenRenderer.h"

#include "DeviceColors.h"
#include "ScreenTestSupport.h"
#include "VXLCDBox.h"
#include "WxTestSupport.h"
#include "vxframeexpand.h"

#include <gtest/gtest.h>

#include <wx/cmdline.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include <random>

using namespace VLK;

namespace {

// Pixels of `shown` that differ from `frame` scaled to the image's size.
size_t Mismatches(const wxImage& shown, const std::vector<unsigned char>& frame)
{
    size_t wrong = 0;
    for (int y = 0; y < shown.GetHeight(); ++y) {
        // Integer division picks the frame row under this window row, whatever the image's height:
        // with 480 rows for 240, rows 6 and 7 both give 3.
        const int ty = y * kFrameHeight / shown.GetHeight();
        for (int x = 0; x < shown.GetWidth(); ++x) {
            const int tx = x * kFrameWidth / shown.GetWidth();
            // One bit a pixel, the leftmost in the byte's top bit: tx 10 lies in byte 1 of its
            // row, shifted down by 5. A set bit shows as the display's white.
            const bool set = (frame[size_t(ty) * kFrameRowBytes + size_t(tx / 8)] >> (7 - tx % 8)) & 1;
            if (vlktest::PixelAt(shown, x, y) != (set ? Color_DisplayWhite : Color_DisplayBlack)) {
                ++wrong;
            }
        }
    }
    return wrong;
}

TEST(ScreenRenderer, BothPathsShowTheFrameAlikeAfterEachSwitchFromTheMenu)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "screen", wxPoint(20, 20), wxDefaultSize);
    auto* screen = new VXImageWindow(frame);
    screen->resetFrameImage(wxSize(kFrameWidth, kFrameHeight));
    ScreenRenderer renderer(screen, ScreenRenderer::Mode::GL);
    AddRendererMenu(frame, renderer); // before sizing: the menu bar takes from the client area
    frame->SetClientSize(800, 480);
    frame->Show();
    // The size is applied while events run; a grab taken sooner could be compared at another scale
    // than 2x.
    ASSERT_TRUE(vlktest::PumpUntil([&] { return screen->GetClientSize() == wxSize(800, 480); }, 5000));

    // A fixed seed gives the same noise on every run, and in noise a shifted, flipped or smoothed
    // picture shows up as wrong pixels.
    std::mt19937 random(3);
    std::vector<unsigned char> device(kFrameBytes);
    for (auto& byte : device) {
        byte = static_cast<unsigned char>(random());
    }
    // Handed over once, before the loop: after each switch the renderer has to bring up this frame
    // without being given it again.
    renderer.ShowFrame(device.data());
    // The first round picks the mode already in use, the others switch to the CPU and back.
    for (const auto mode : {ScreenRenderer::Mode::GL, ScreenRenderer::Mode::CPU, ScreenRenderer::Mode::GL}) {
        const bool gl = mode == ScreenRenderer::Mode::GL;
        const int item =
            frame->GetMenuBar()->FindMenuItem("Screen", gl ? "Draw with OpenGL" : "Draw with the CPU");
        ASSERT_NE(item, wxNOT_FOUND);
        wxCommandEvent choose(wxEVT_MENU, item);
        frame->ProcessWindowEvent(choose);
        ASSERT_EQ(renderer.GetMode(), mode);
        size_t wrong = 0;
        // The mode is checked right after the menu event, but the pixels may reach the X server
        // later, so the window is grabbed again until nothing differs; `wrong` keeps the last
        // count for the message.
        const bool same = vlktest::PumpUntil(
            [&] {
                wrong = Mismatches(vlktest::GrabClientArea(screen), device);
                return wrong == 0;
            },
            5000);
        EXPECT_TRUE(same) << (gl ? "OpenGL" : "CPU") << ": " << wrong << " pixels differ";
    }
    frame->Destroy();
    vlktest::PumpEvents(20);
}

TEST(ScreenRenderer, RendererOption)
{
    struct Case
    {
        std::vector<const char*> args;
        bool accepted;
        ScreenRenderer::Mode mode;
    };
    // Without the option GL is used; an unknown name is refused and the mode is still GL.
    for (const Case& c : {Case{{}, true, ScreenRenderer::Mode::GL},
                          Case{{"--renderer", "gl"}, true, ScreenRenderer::Mode::GL},
                          Case{{"--renderer", "cpu"}, true, ScreenRenderer::Mode::CPU},
                          Case{{"--renderer", "metal"}, false, ScreenRenderer::Mode::GL}}) {
        std::vector<const char*> argv = {"gallery"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        wxCmdLineParser parser(int(argv.size()), const_cast<char**>(argv.data()));
        DescribeRendererOption(parser);
        // 0 means parsed: even "metal" gets through here, and it is ReadRendererOption that turns
        // it down.
        ASSERT_EQ(parser.Parse(false), 0);
        GalleryOptions options;
        vlktest::LogCapture log;
        EXPECT_EQ(ReadRendererOption(parser, options), c.accepted) << c.args.size();
        EXPECT_EQ(ScreenRenderer::ModeFor(options), c.mode) << c.args.size();
    }
}

} // namespace
