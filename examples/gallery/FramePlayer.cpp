#include "FramePlayer.h"

#include "VXDeviceFrame.h"

#include <wx/ffile.h>
#include <wx/log.h>

using VLK::kDeviceFrameBytes;
using VLK::kDeviceFrameHeight;
using VLK::kDeviceFrameRowBytes;
using VLK::kDeviceFrameWidth;

namespace {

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

bool FramePlayer::LoadFile(const wxString& path)
{
    wxFFile file(path, "rb");
    if (!file.IsOpened()) {
        wxLogError("Frames: cannot open %s.", path);
        return false;
    }
    const wxFileOffset length = file.Length();
    if (length < static_cast<wxFileOffset>(kDeviceFrameBytes)) {
        wxLogError("Frames: %s holds no whole frame of %zu bytes.", path, kDeviceFrameBytes);
        return false;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    if (file.Read(bytes.data(), bytes.size()) != bytes.size()) {
        wxLogError("Frames: cannot read %s.", path);
        return false;
    }
    m_fileFrames = bytes.size() / kDeviceFrameBytes;
    if (bytes.size() % kDeviceFrameBytes != 0) {
        wxLogMessage("Frames: %s ends in a partial frame, which is left out.", path);
    }
    bytes.resize(m_fileFrames * kDeviceFrameBytes);
    m_file = std::move(bytes);
    m_next = 0;
    wxLogMessage("Frames: %zu from %s.", m_fileFrames, path);
    return true;
}

std::vector<unsigned char> FramePlayer::TestPattern(unsigned n)
{
    std::vector<unsigned char> frame(kDeviceFrameBytes, 0);
    // A checkerboard frame 8 pixels wide round the edge: scaling faults show as
    // uneven squares.
    for (int y = 0; y < kDeviceFrameHeight; ++y) {
        for (int x = 0; x < kDeviceFrameWidth; ++x) {
            const bool edge = x < 8 || y < 8 || x >= kDeviceFrameWidth - 8 || y >= kDeviceFrameHeight - 8;
            if (edge) {
                SetPixel(frame, x, y, ((x / 4) + (y / 4)) % 2 == 0);
            }
        }
    }
    // A bar sweeping left to right, one device pixel per frame.
    const int barX = 16 + static_cast<int>(n % (kDeviceFrameWidth - 48));
    for (int y = 24; y < kDeviceFrameHeight - 24; ++y) {
        for (int x = barX; x < barX + 16; ++x) {
            SetPixel(frame, x, y, true);
        }
    }
    // A ball bouncing up and down on the right.
    const int span = kDeviceFrameHeight - 64;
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
    m_timer.Start(fps > 0 ? 1000 / fps : 1);
}

void FramePlayer::Stop()
{
    m_timer.Stop();
}

void FramePlayer::Step()
{
    if (m_fileFrames > 0) {
        m_sink(&m_file[(m_next % m_fileFrames) * kDeviceFrameBytes]);
    } else {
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
