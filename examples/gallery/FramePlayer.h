// Plays device frames (400 x 240, one bit per pixel, 12000 bytes each) at a
// steady rate: the built-in animated test pattern, or the frames of a raw file
// in a loop. Each frame goes to the sink given at construction.
#pragma once

#include <wx/string.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

/// Whole frames read from a raw frame file.
using FrameFile = std::shared_ptr<const std::vector<unsigned char>>;

class FramePlayer : public wxEvtHandler
{
public:
    using Sink = std::function<void(const unsigned char* frame)>;

    /// The largest frame file read: 64 MiB, about 5600 frames.
    static constexpr long long kMaxFileBytes = 64LL * 1024 * 1024;

    explicit FramePlayer(Sink sink);
    ~FramePlayer() override;

    /// Reads the whole frames of the raw frame file at `path` (the name's bytes
    /// as the system knows them; `shown` is how messages show it). Only a
    /// regular file of one frame to kMaxFileBytes is read; anything else (a
    /// folder, a FIFO, a device) is refused without waiting for it. Returns
    /// null with one line in `error` when it refuses; logs what it read.
    static FrameFile ReadFile(const std::string& path, const wxString& shown, wxString& error);
    /// Plays `frames` (read by ReadFile) in a loop instead of the test pattern.
    void SetFrames(FrameFile frames);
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
    FrameFile m_file;
    size_t m_fileFrames = 0;
    unsigned m_next = 0;
    size_t m_shown = 0;
};
