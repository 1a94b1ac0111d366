/*
 * Turns a running frame number into a pointer to packed pixels and hands it to the sink. ReadFile
 * checks and loads a file without touching a player, and SetFrames installs the result or, given
 * null, brings back the drawn pattern. Timer ticks and direct callers share Step, which picks the
 * source, calls the sink and then advances both counters. Stopping keeps the position, so a later
 * Start carries on from there.
 */
#include "FramePlayer.h"

#include "VXDeviceFrame.h"

#include <wx/file.h>
#include <wx/log.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using VLK::kDeviceFrameBytes;
using VLK::kDeviceFrameHeight;
using VLK::kDeviceFrameRowBytes;
using VLK::kDeviceFrameWidth;

namespace {

// Packs eight pixels to a byte, leftmost in the high bit: x = 10, y = 2 lands in byte 1 of row 2
// under mask 0x20. Points outside the frame are dropped, so shapes may be drawn partly off it.
void SetPixel(std::vector<unsigned char>& frame, int x, int y, bool lit)
{
    if (x < 0 || y < 0 || x >= kDeviceFrameWidth || y >= kDeviceFrameHeight) {
        return;
    }
    unsigned char& byte = frame[static_cast<size_t>(y * kDeviceFrameRowBytes + x / 8)];
    const unsigned char bit = static_cast<unsigned char>(0x80 >> (x % 8));
    byte = lit ? (byte | bit) : (byte & ~bit);
}

} // namespace

FramePlayer::FramePlayer(Sink sink) : m_sink(std::move(sink)), m_timer(this)
{
    Bind(wxEVT_TIMER, &FramePlayer::OnTimer, this);
}

FramePlayer::~FramePlayer()
{
    m_timer.Stop();
}

FrameFile FramePlayer::ReadFile(const std::string& path, const wxString& shown, wxString& error)
{
    // Non-blocking, so that a FIFO with no writer is refused rather than waited for.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = wxString::Format("Frames: cannot open %s: %s.", shown, wxSysErrorMsgStr(errno));
        return nullptr;
    }
    // The wxFile owns the descriptor from here on, so the returns below close it.
    wxFile file(fd);
    struct stat status = {};
    // The checks ask about the open descriptor, not the path, so they describe the very file that
    // is read even if the name is replaced meanwhile.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = wxString::Format("Frames: %s is not a regular file.", shown);
        return nullptr;
    }
    if (status.st_size > kMaxFileBytes) {
        error = wxString::Format("Frames: %s is larger than %lld MiB, the most the gallery reads.", shown,
                                 kMaxFileBytes / (1024 * 1024));
        return nullptr;
    }
    if (status.st_size < static_cast<off_t>(kDeviceFrameBytes)) {
        error = wxString::Format("Frames: %s holds no whole frame of %zu bytes.", shown, kDeviceFrameBytes);
        return nullptr;
    }
    // Integer division drops a partial last frame: 25000 bytes give 2 frames, and only 24000 bytes
    // are read.
    const size_t frames = static_cast<size_t>(status.st_size) / kDeviceFrameBytes;
    auto bytes = std::make_shared<std::vector<unsigned char>>(frames * kDeviceFrameBytes);
    // A short read counts as failure too, for instance when the file shrank after fstat.
    if (file.Read(bytes->data(), bytes->size()) != static_cast<ssize_t>(bytes->size())) {
        error = wxString::Format("Frames: cannot read %s.", shown);
        return nullptr;
    }
    if (static_cast<size_t>(status.st_size) % kDeviceFrameBytes != 0) {
        wxLogMessage("Frames: %s ends in a partial frame, which is left out.", shown);
    }
    wxLogMessage("Frames: %zu from %s.", frames, shown);
    return bytes;
}

void FramePlayer::SetFrames(FrameFile frames)
{
    m_file = std::move(frames);
    // A count of 0 is what sends Step to the test pattern and keeps its modulo away from a zero
    // divisor.
    m_fileFrames = m_file ? m_file->size() / kDeviceFrameBytes : 0;
    m_next = 0;
}

std::vector<unsigned char> FramePlayer::TestPattern(unsigned n)
{
    std::vector<unsigned char> frame(kDeviceFrameBytes, 0);
    // A checkerboard frame 8 pixels wide round the edge: scaling faults show as
    // uneven squares.
    for (int y = 0; y < kDeviceFrameHeight; ++y) {
        for (int x = 0; x < kDeviceFrameWidth; ++x) {
            // The division by 4 below makes squares 4 pixels on a side, so the border is two
            // squares deep.
            const bool edge = x < 8 || y < 8 || x >= kDeviceFrameWidth - 8 || y >= kDeviceFrameHeight - 8;
            if (edge) {
                SetPixel(frame, x, y, ((x / 4) + (y / 4)) % 2 == 0);
            }
        }
    }
    // A bar sweeping left to right, one device pixel per frame.
    const int barX = 16 + static_cast<int>(n % (kDeviceFrameWidth - 48));
    // At a width of 400 the bar's left edge runs from 16 to 367, so its last column is 382 at most
    // and stays clear of the border at 392.
    for (int y = 24; y < kDeviceFrameHeight - 24; ++y) {
        for (int x = barX; x < barX + 16; ++x) {
            SetPixel(frame, x, y, true);
        }
    }
    // A ball bouncing up and down on the right.
    const int span = kDeviceFrameHeight - 64;
    // With a span of 176 the phase runs from 0 to 351 and folds back halfway: 176 puts the centre
    // at its lowest, 208, and 351 gives 33, one step before the top again.
    const int phase = static_cast<int>(n % static_cast<unsigned>(2 * span));
    const int cy = 32 + (phase < span ? phase : 2 * span - phase);
    for (int y = cy - 10; y <= cy + 10; ++y) {
        for (int x = 340 - 10; x <= 340 + 10; ++x) {
            if ((x - 340) * (x - 340) + (y - cy) * (y - cy) <= 100) {
                SetPixel(frame, x, y, true);
            }
        }
    }
    // The frame number in binary, one 6 x 6 block per bit, along the bottom.
    for (int bit = 0; bit < 16; ++bit) {
        // Bit 15 is leftmost and only the low 16 bits show, so frame 65536 reads as 0. A clear bit
        // is drawn as an outline, which keeps its place visible.
        const bool on = (n >> bit) & 1u;
        const int x0 = 24 + (15 - bit) * 8;
        for (int y = kDeviceFrameHeight - 20; y < kDeviceFrameHeight - 14; ++y) {
            for (int x = x0; x < x0 + 6; ++x) {
                SetPixel(frame, x, y,
                         on || x == x0 || x == x0 + 5 || y == kDeviceFrameHeight - 20 ||
                             y == kDeviceFrameHeight - 15);
            }
        }
    }
    return frame;
}

void FramePlayer::Start(int fps)
{
    // The interval is in whole milliseconds, so 30 fps becomes 33 ms. Zero or less becomes 1 ms,
    // the same as 1000 fps, the highest rate the command line accepts.
    m_timer.Start(fps > 0 ? 1000 / fps : 1);
}

void FramePlayer::Stop()
{
    m_timer.Stop();
}

void FramePlayer::Step()
{
    if (m_fileFrames > 0) {
        m_sink(&(*m_file)[(m_next % m_fileFrames) * kDeviceFrameBytes]);
    } else {
        // This buffer lives only until the sink returns, so a sink that needs the pixels later
        // must copy them.
        const std::vector<unsigned char> frame = TestPattern(m_next);
        m_sink(frame.data());
    }
    ++m_next;
    ++m_shown;
}

void FramePlayer::OnTimer(wxTimerEvent& /*event*/)
{
    Step();
}
