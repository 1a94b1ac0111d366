// Plays device frames (400 x 240, one bit per pixel, 12000 bytes each) at a
// steady rate: the built-in animated test pattern, or the frames of a raw file
// in a loop. Each frame goes to the sink given at construction.
#pragma once

#include <wx/string.h>
#include <wx/timer.h>

#include <functional>
#include <vector>

class FramePlayer : public wxEvtHandler
{
public:
    using Sink = std::function<void(const unsigned char* frame)>;

    explicit FramePlayer(Sink sink);
    ~FramePlayer() override;

    /// Loads a raw frame file; false (and logged) when it holds no whole frame.
    bool LoadFile(const wxString& path);
    /// Starts playing at `fps` frames per second; 0 plays as fast as the event loop allows.
    void Start(int fps);
    void Stop();
    /// Shows the next frame at once.
    void Step();
    bool IsPlaying() const { return m_timer.IsRunning(); }
    size_t FramesShown() const { return m_shown; }

    /// Test pattern frame number `n`: a checkerboard border, a bar that sweeps
    /// across and a counter block, so that motion and scaling are easy to see.
    static std::vector<unsigned char> TestPattern(unsigned n);

private:
    void OnTimer(wxTimerEvent& event);

    Sink m_sink;
    wxTimer m_timer;
    std::vector<unsigned char> m_file;
    size_t m_fileFrames = 0;
    unsigned m_next = 0;
    size_t m_shown = 0;
};
