/*
 * Helpers for colours, bitmaps, text fitting and unique names. Colour changes run through HSL: a
 * colour is split into fractions, its lightness is moved, and the result is turned back into
 * bytes. The bitmap functions work on a wxImage copy and hand back the bitmap they were given when
 * it or the requested size is unusable. The only state kept between calls is the map of theme
 * colours.
 */
#include "KXWxAdditions.h"

#include "OSXAdditions.h"

#include <wx/button.h>
#include <wx/dc.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

namespace VLK {

namespace {

// Fractions become channels by truncation, never rounding.
unsigned char ToChannel(double fraction)
{
    // 0.5 gives 127, because 127.5 loses its fraction. Callers keep the fraction within 0..1, as a
    // larger one would not fit the byte.
    return static_cast<unsigned char>(fraction * 255);
}

// A NaN comes out as 0: std::max returns its first argument when the comparison is false, so the
// argument order matters.
double Clamp01(double value)
{
    return std::min(1.0, std::max(0.0, value));
}

// One colour channel at position `t` of the hue circle, in turns: it climbs from p to q in the
// first sixth, stays at q until one half, falls back to p by two thirds and stays there. A single
// wrap each way is enough because callers pass a hue of 0..1 moved by at most a third.
double HueToChannel(double p, double q, double t)
{
    if (t < 0) {
        t += 1;
    }
    if (t > 1) {
        t -= 1;
    }
    if (6 * t < 1) {
        return p + (q - p) * 6 * t;
    }
    if (2 * t < 1) {
        return q;
    }
    if (3 * t < 2) {
        return p + (q - p) * (2.0 / 3.0 - t) * 6;
    }
    return p;
}

// Only the upper end is limited, as callers only ever add to the alpha: 250 + 24 is stored as 255.
wxColour WithAlpha(const wxColour& color, int alpha)
{
    return wxColour(color.Red(), color.Green(), color.Blue(),
                    static_cast<unsigned char>(std::min(alpha, 255)));
}

// Process-wide and never cleared: the first default offered for a key stays.
std::map<wxString, wxColour> sThemeColors;

} // namespace

bool KXIsDarkColor(const wxColour& color)
{
    if (!color.IsOk() || color.Alpha() == 0) {
        return false;
    }
    // The channels are weighted as stored, without undoing gamma. Pure green (0.7152) therefore
    // counts as light and pure red (0.2126) as dark; for greys the change falls between 127 and
    // 128.
    const float luminance = static_cast<float>(
        0.2126 * (color.Red() / 255.0) + 0.7152 * (color.Green() / 255.0) + 0.0722 * (color.Blue() / 255.0));
    return luminance < 0.5f;
}

void KXColorGetHSLComponents(const wxColour& color, double* hue, double* saturation, double* lightness,
                             double* alpha)
{
    double r = 0, g = 0, b = 0, a = 0;
    if (color.IsOk()) {
        r = color.Red() / 255.0;
        g = color.Green() / 255.0;
        b = color.Blue() / 255.0;
        a = color.Alpha() / 255.0;
    }
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double l = (max + min) / 2;
    double h = 0;
    double s = 0;
    const double d = max - min;
    // Greys, black and white have no spread between channels; they keep hue and saturation 0,
    // which also avoids dividing by zero below.
    if (l > 0 && d > 0) {
        s = l <= 0.5 ? d / (max + min) : d / (2 - max - min);
        // Sixths of a turn, measured from the largest channel (red first, then green on ties).
        if (r == max) {
            // Orange (255, 128, 0) gives 1 - 0.498 = 0.502 sixths, about 0.084 of a turn. Pure red
            // takes the first form and gives 6, so its hue is 1 rather than 0;
            // KXColorWithHSLComponents turns both into the same red.
            h = g == min ? 5 + (max - b) / d : 1 - (max - g) / d;
        } else if (g == max) {
            h = b == min ? 1 + (max - r) / d : 3 - (max - b) / d;
        } else {
            h = r == min ? 3 + (max - g) / d : 5 - (max - r) / d;
        }
        h /= 6;
    }
    if (hue) {
        *hue = h;
    }
    if (saturation) {
        *saturation = s;
    }
    if (lightness) {
        *lightness = l;
    }
    if (alpha) {
        *alpha = a;
    }
}

wxColour KXColorWithHSLComponents(double hue, double saturation, double lightness, double alpha)
{
    hue = Clamp01(hue);
    saturation = Clamp01(saturation);
    lightness = Clamp01(lightness);
    alpha = Clamp01(alpha);
    if (saturation == 0) {
        const unsigned char grey = ToChannel(lightness);
        return wxColour(grey, grey, grey, ToChannel(alpha));
    }
    // q is the largest channel and p the smallest, and their mean is the lightness. Saturation 1
    // with lightness 0.25 gives q = 0.5 and p = 0.
    const double q =
        lightness < 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
    const double p = 2 * lightness - q;
    return wxColour(ToChannel(HueToChannel(p, q, hue + 1.0 / 3.0)), ToChannel(HueToChannel(p, q, hue)),
                    ToChannel(HueToChannel(p, q, hue - 1.0 / 3.0)), ToChannel(alpha));
}

wxColour KXColorByAdjustingLightness(const wxColour& color, double amount, double minimum)
{
    if (!color.IsOk()) {
        return color;
    }
    double h, s, l, a;
    KXColorGetHSLComponents(color, &h, &s, &l, &a);
    l += amount;
    // A negative minimum counts as 0: lightness 0.05 moved by -0.2 ends at 0, which is black
    // whatever the hue.
    const double floor = std::max(0.0, minimum);
    if (l > 1) {
        l = 1;
    } else if (l < floor) {
        l = floor;
    }
    return KXColorWithHSLComponents(h, s, l, a);
}

wxColour KXColorWithEffect(const wxColour& color, KXColorEffect effect)
{
    if (!color.IsOk()) {
        return color;
    }
    double lightnessStep = 0;
    int alphaStep = 0;
    switch (effect) {
    case KXColorEffectContrast:
        lightnessStep = 0.13;
        alphaStep = 24;
        break;
    case KXColorEffectSoftContrast:
        lightnessStep = 0.11;
        alphaStep = 12;
        break;
    default:
        return color;
    }
    const int alpha = color.Alpha();
    // A partly transparent colour keeps its RGB and only becomes more opaque. At alpha 0 or 255
    // the lightness moves instead and the alpha stays, so a fully transparent colour remains
    // invisible.
    if (alpha != 0 && alpha != 255) {
        return WithAlpha(color, alpha + alphaStep);
    }
    // Dark colours get lighter and light ones darker, so the result stands out from the original
    // either way.
    return KXColorByAdjustingLightness(color, KXIsDarkColor(color) ? lightnessStep : -lightnessStep, 0);
}

wxColour KXDividerLineColor()
{
    const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    // Both steps darken; a dark window gets the smaller one. The system colour is read on each
    // call, so a changed theme takes effect the next time.
    return KXColorByAdjustingLightness(window, KXIsDarkColor(window) ? -0.1 : -0.2, 0);
}

wxColour KXGetThemeColor(wxWindow* /*window*/, const wxColour& defaultColor, const wxString& name,
                         const wxString& variant)
{
    const wxString key = wxString::Format("%s-%s", name, variant);
    // emplace inserts only a new key, but its iterator points at the stored entry in both cases,
    // so one lookup serves the first call and later ones. `window` plays no part in the key.
    return sThemeColors.emplace(key, defaultColor).first->second;
}

wxBitmap KXTintBitmapWithColor(const wxBitmap& bitmap, const wxColour& color)
{
    if (!bitmap.IsOk() || !color.IsOk()) {
        return bitmap;
    }
    wxImage image = bitmap.ConvertToImage();
    // A mask is keyed to a colour that the tint overwrites; as alpha the shapes survive.
    if (image.HasMask()) {
        image.InitAlpha();
    }
    const size_t pixels = size_t(image.GetWidth()) * size_t(image.GetHeight());
    // Every pixel is overwritten, transparent ones too, so the shape survives in the alpha channel
    // alone. An image with neither alpha nor mask becomes a plain rectangle of the colour.
    unsigned char* rgb = image.GetData();
    for (size_t i = 0; i < pixels; ++i) {
        rgb[3 * i] = color.Red();
        rgb[3 * i + 1] = color.Green();
        rgb[3 * i + 2] = color.Blue();
    }
    if (unsigned char* alpha = image.GetAlpha()) {
        // With a colour alpha of 128, a pixel alpha of 200 becomes 100.
        const double factor = color.Alpha() / 255.0;
        for (size_t i = 0; i < pixels; ++i) {
            alpha[i] = static_cast<unsigned char>(alpha[i] * factor);
        }
    }
    return wxBitmap(image, wxBITMAP_SCREEN_DEPTH, bitmap.GetScaleFactor());
}

wxBitmap KXScaleBitmap(const wxBitmap& bitmap, const wxSize& size, double scale)
{
    if (!bitmap.IsOk() || size.x <= 0 || size.y <= 0) {
        return bitmap;
    }
    const wxImage image = bitmap.ConvertToImage().Scale(size.x, size.y, wxIMAGE_QUALITY_HIGH);
    // The scale changes how large the pixels are taken to be, not their number: 32 pixels at scale
    // 2 measure 16 points.
    return wxBitmap(image, wxBITMAP_SCREEN_DEPTH, scale);
}

wxBitmap KXDPIScaledPNGBitmapForFactors(const wxBitmap& bitmap, double dpiFactor, double contentScale)
{
    if (dpiFactor <= 1.1 || !bitmap.IsOk()) {
        return bitmap;
    }
    wxSize target = bitmap.GetSize();
    // The artwork is drawn for a factor of 2; between 1.1 and 2 it is reduced to fit.
    if (dpiFactor < 2) {
        target = wxSize(static_cast<int>(target.x * (dpiFactor / 2)),
                        static_cast<int>(target.y * (dpiFactor / 2)));
    }
    return KXScaleBitmap(bitmap, target, std::min(2.0, contentScale));
}

wxBitmap KXDPIScaledPNGBitmap(wxWindow* window, const wxBitmap& bitmap)
{
    if (!window) {
        return bitmap;
    }
    return KXDPIScaledPNGBitmapForFactors(bitmap, window->GetDPIScaleFactor(),
                                          window->GetContentScaleFactor());
}

wxSize KXBitmapPointSize(const wxBitmap& bitmap)
{
    if (!bitmap.IsOk()) {
        return wxSize(0, 0);
    }
    const double scale = bitmap.GetScaleFactor() > 0 ? bitmap.GetScaleFactor() : 1.0;
    return wxSize(static_cast<int>(bitmap.GetWidth() / scale), static_cast<int>(bitmap.GetHeight() / scale));
}

wxRect KXCenterSizeInRect(const wxSize& size, const wxRect& rect)
{
    // floor, unlike a cast, also rounds down when the size is larger than the rectangle: 13 in 10
    // starts at -2, where truncation would give -1.
    const int x = rect.x + static_cast<int>(std::floor((rect.width - size.x) / 2.0));
    const int y = rect.y + static_cast<int>(std::floor((rect.height - size.y) / 2.0));
    return wxRect(x, y, size.x, size.y);
}

wxSize KXFitFontInWidth(wxDC& dc, const wxString& text, wxFont& font, int maxWidth)
{
    const wxFont previous = dc.GetFont();
    // `font` is both input and result: an unset one takes the context's font, or the normal font
    // if that is unset too.
    if (!font.IsOk()) {
        font = previous.IsOk() ? previous : *wxNORMAL_FONT;
    }
    dc.SetFont(font);
    wxSize extent = dc.GetTextExtent(text);
    // A text that fits at no size (an empty width, say) stops at the smallest size.
    while (extent.x > maxWidth && font.GetFractionalPointSize() > KXSmallestFittedFontSize) {
        const double next = font.GetFractionalPointSize() * 0.8333333f;
        // The limit makes the last step land on the smallest size, which ends the loop: 12 points
        // go to about 10, 8.3, 6.9, 5.8, 4.8, 4.02 and then 4. A font that starts at or below 4 is
        // measured but not changed.
        font.SetFractionalPointSize(std::max(next, KXSmallestFittedFontSize));
        dc.SetFont(font);
        extent = dc.GetTextExtent(text);
    }
    dc.SetFont(previous.IsOk() ? previous : wxNullFont);
    return extent;
}

// Matching is case-sensitive. With "Slider" taken the search starts at "Slider 2"; with "Slider 3"
// taken it starts at 3, finds that in use and tries "Slider 4".
wxString StringUniqueToArray(const wxString& name, const wxArrayString& list)
{
    if (list.Index(name, true) == wxNOT_FOUND) {
        return name;
    }
    wxString base = name;
    unsigned long long counter = 2;
    const size_t space = name.rfind(' ');
    if (space != wxString::npos) {
        const wxString tail = name.substr(space + 1);
        // Only plain decimal digits continue a number: no sign, no spaces.
        const bool digitsOnly =
            std::all_of(tail.begin(), tail.end(), [](wxUniChar c) { return c >= '0' && c <= '9'; });
        if (digitsOnly) {
            // strtoull sets errno on overflow but does not clear it on success, so an old error
            // has to be removed first.
            errno = 0;
            const wxScopedCharBuffer utf8 = tail.utf8_str();
            const unsigned long long value = tail.empty() ? 0 : std::strtoull(utf8.data(), nullptr, 10);
            // An overflowing or maximal number is not continued, since ++counter would wrap to 0;
            // the whole name then becomes the base and gets its own number from 2.
            if (errno == 0 && value < std::numeric_limits<unsigned long long>::max()) {
                base = name.substr(0, space);
                counter = value;
            }
        }
    }
    for (;;) {
        const wxString candidate = wxString::Format("%s %llu", base, counter);
        if (list.Index(candidate, true) == wxNOT_FOUND) {
            return candidate;
        }
        ++counter;
    }
}

bool IsEqualFloats(float a, float b)
{
    // The tolerance is absolute and does not chain: 0 equals 0.0006 and 0.0006 equals 0.0012, but
    // 0 does not equal 0.0012. A NaN equals nothing.
    return static_cast<double>(std::fabs(a - b)) < 0.001;
}

void KXControlSetDarkTheme(wxWindow* window)
{
    if (!window) {
        return;
    }
    window->SetBackgroundColour(wxColour(0, 0, 0, 0));
    OSXSetAppearanceDark(window, true);
}

wxPanel* KXCreateVisualEffectsPanel(wxWindow* parent, bool dark)
{
    auto* panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
    OSXVisualEffectsView(panel, dark);
    return panel;
}

void MSWButtonSizeFixUp(wxButton* /*button*/) {}

} // namespace VLK
