// Frames per second of VXMetalRenderer::render against a loop that only
// clears and swaps the same canvas, at 400 x 240 and at 2x. Run it under
// Xvfb with LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe.
#include "GLView.h"

#include "VXMetalRenderer.h"
#include "vxframeexpand.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using namespace VLK;

namespace {

// Pumps events by hand until `done` holds or ten seconds have gone by. It returns nothing, so the
// caller goes on the same way after a timeout.
void ProcessEventsUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // No main loop runs in this program. The guarantor makes one active for this scope, so that
    // GetActive() below has a loop to return.
    wxEventLoopGuarantor guarantor;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
        wxEventLoopBase::GetActive()->DispatchTimeout(0);
        wxTheApp->ProcessIdle(); // deletes destroyed windows
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Calls `work` with 0 to count - 1 and divides the count by the wall time: 500 calls in 2 s give
// 250. A GL context must be current when the loop ends, for glFinish.
template <typename Work> double FramesPerSecond(Work work, int count)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        work(i);
    }
    // Inside the timed span, so that drawing still queued in GL counts too.
    glFinish();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return count / took.count();
}

} // namespace

int main(int argc, char** argv)
{
    // The count is read here; wx sees no arguments.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    int wxArgc = 1;
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(wxArgc, argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    // wxEntryStart does not call OnInit, and wxEntry, which would, is not used here.
    wxTheApp->CallOnInit();
    // The GUI's log target would show the renderer's messages in a modal box.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    std::mt19937 random(1);
    std::vector<std::vector<uint8_t>> frames(8, std::vector<uint8_t>(kFrameBytes));
    for (auto& frame : frames) {
        for (auto& byte : frame) {
            byte = uint8_t(random());
        }
    }

    for (const wxSize size : {wxSize(400, 240), wxSize(800, 480)}) {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "render bench");
        auto* view = static_cast<GLView*>(VXMetalRenderer::CreateView(frame));
        frame->SetClientSize(size);
        frame->Show();
        ProcessEventsUntil([&] { return view->IsShownOnScreen() && view->GetClientSize() == size; });
        std::fprintf(stderr, "view up at %dx%d\n", view->GetClientSize().x, view->GetClientSize().y);
        {
            // The inner block ends the renderer's life before the frame, and with it the view, is
            // destroyed.
            VXMetalRenderer renderer(view);
            // Warm up both paths once (shader compilation, first allocation).
            renderer.render(frames[0].data(), kFrameBytes);
            const double render = FramesPerSecond(
                [&](int i) { renderer.render(frames[size_t(i) % 8].data(), kFrameBytes); }, count);
            // glViewport acts on the current context, so the view's own is made current first.
            view->MakeLayerCurrent();
            glViewport(0, 0, size.x, size.y);
            const double clearSwap = FramesPerSecond(
                [&](int) {
                    view->MakeLayerCurrent();
                    glClearColor(0.85f, 0.85f, 0.85f, 1.0f);
                    glClear(GL_COLOR_BUFFER_BIT);
                    view->SwapBuffers();
                },
                count);
            // The ratio is render over clear-and-swap: 300 fps against 400 fps prints 0.750.
            std::printf("%dx%d: render %.0f fps, clear-and-swap %.0f fps, ratio %.3f\n", size.x, size.y,
                        render, clearSwap, render / clearSwap);
        }
        frame->Destroy();
        // Destroy() on a top-level window is deferred to idle time. Waiting here keeps this size's
        // window from still being up while the next is measured.
        ProcessEventsUntil([&] { return wxTopLevelWindows.empty(); });
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
