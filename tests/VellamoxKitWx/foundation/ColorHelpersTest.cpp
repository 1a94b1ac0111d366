/*
 * Tests the shared helpers for colours, bitmaps, rectangles, font fitting, unique names and float
 * comparison, mostly as tables of inputs and expected results. Many expected values depend on
 * rounding: colour channels, alphas and bitmap sizes are truncated, so the tables hold the lower
 * whole number or allow one step of 1/255. Most tests are independent, but the theme colour cache
 * keeps state between calls and the divider test switches the desktop theme, so the order inside
 * those two matters.
 */
#include "KXWxAdditions.h"

#include "ScreenTestSupport.h"

#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/rawbmp.h>
#include <wx/settings.h>

#include <cmath>

using namespace VLK;

namespace {

// Asks for the lightness alone. The start value of -1 lies outside 0 to 1, so a result that was
// never written would fail the bounds checks.
double Lightness(const wxColour& color)
{
    double l = -1;
    KXColorGetHSLComponents(color, nullptr, nullptr, &l, nullptr);
    return l;
}

std::string Describe(const wxColour& c)
{
    return wxString::Format("(%d, %d, %d, %d)", c.Red(), c.Green(), c.Blue(), c.Alpha()).ToStdString();
}

TEST(ColorHelpers, IsDarkColor)
{
    struct Case
    {
        wxColour color;
        bool dark;
    };
    // Pure red, green and blue all have HSL lightness 0.5 yet differ here, so darkness is not
    // judged by that lightness. For greys the limit lies between 127 and 128. Alpha counts only
    // when it is 0: fully transparent black is light, but black with alpha 1 is dark. An invalid
    // colour is not dark.
    const Case cases[] = {
        {wxColour(0, 0, 0, 255), true},       {wxColour(255, 255, 255, 255), false},
        {wxColour(255, 0, 0, 255), true},     {wxColour(0, 255, 0, 255), false},
        {wxColour(0, 0, 255, 255), true},     {wxColour(0, 0, 0, 0), false},
        {wxColour(0, 0, 0, 1), true},         {wxColour(128, 128, 128, 255), false},
        {wxColour(127, 127, 127, 255), true}, {wxColour(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KXIsDarkColor(c.color), c.dark) << Describe(c.color);
    }
}

TEST(ColorHelpers, HslOfKnownColours)
{
    struct Case
    {
        wxColour color;
        double hue, saturation, lightness, alpha;
    };
    // Hue is a fraction of a full turn. For (51, 102, 51) the extremes are 0.2 and 0.4, so
    // lightness is 0.3 and saturation 0.2 / 0.6 = 1/3. Above lightness 0.5 the divisor becomes 2 -
    // max - min, as in the last row. Greys have no hue, and both hue and saturation must then be
    // written as 0.
    const Case cases[] = {
        // Red is reached from the green-is-smallest side: a whole turn.
        {wxColour(255, 0, 0), 1.0, 1, 0.5, 1},
        {wxColour(0, 255, 0), 1.0 / 3, 1, 0.5, 1},
        {wxColour(0, 0, 255), 2.0 / 3, 1, 0.5, 1},
        {wxColour(255, 255, 0), 1.0 / 6, 1, 0.5, 1},
        {wxColour(0, 255, 255), 0.5, 1, 0.5, 1},
        {wxColour(255, 0, 255), 5.0 / 6, 1, 0.5, 1},
        {wxColour(255, 128, 0, 51), (128 / 255.0) / 6, 1, 0.5, 0.2},
        {wxColour(0, 0, 0), 0, 0, 0, 1},
        {wxColour(255, 255, 255, 0), 0, 0, 1, 0},
        {wxColour(51, 102, 51), 1.0 / 3, 1.0 / 3, 0.3, 1},
        {wxColour(204, 230, 204), 1.0 / 3, (26 / 255.0) / (2 - 434 / 255.0), 434 / 510.0, 1},
    };
    for (const Case& c : cases) {
        // The -1 start values lie outside every expected range, so an output left unwritten is
        // noticed.
        double h = -1, s = -1, l = -1, a = -1;
        KXColorGetHSLComponents(c.color, &h, &s, &l, &a);
        EXPECT_NEAR(h, c.hue, 1e-9) << Describe(c.color);
        EXPECT_NEAR(s, c.saturation, 1e-9) << Describe(c.color);
        EXPECT_NEAR(l, c.lightness, 1e-9) << Describe(c.color);
        EXPECT_NEAR(a, c.alpha, 1e-9) << Describe(c.color);
    }
    // Every out-pointer is optional.
    double lightness = -1;
    KXColorGetHSLComponents(wxColour(255, 255, 255), nullptr, nullptr, &lightness, nullptr);
    EXPECT_DOUBLE_EQ(lightness, 1.0);
    // With no outputs wanted at all, the call must still return normally.
    KXColorGetHSLComponents(wxColour(1, 2, 3), nullptr, nullptr, nullptr, nullptr);
}

TEST(ColorHelpers, HslRoundTripTruncatesAtMostOneStep)
{
    // Every grey, and a grid of colours with every alpha step of the grid.
    for (int grey = 0; grey < 256; ++grey) {
        const wxColour color(grey, grey, grey, 255);
        double h, s, l, a;
        KXColorGetHSLComponents(color, &h, &s, &l, &a);
        const wxColour back = KXColorWithHSLComponents(h, s, l, a);
        // With saturation 0 the three channels must stay identical, so rounding may darken a grey
        // by a step but never tint it.
        EXPECT_TRUE(back.Red() == back.Green() && back.Green() == back.Blue()) << grey;
        EXPECT_LE(back.Red(), grey);
        EXPECT_GE(back.Red(), grey - 1);
        EXPECT_EQ(back.Alpha(), 255);
    }
    // 255 is 15 x 17, so each channel takes 16 evenly spaced levels that include both ends.
    for (int r = 0; r < 256; r += 17) {
        for (int g = 0; g < 256; g += 17) {
            for (int b = 0; b < 256; b += 17) {
                const wxColour color(r, g, b, (r + g) / 2);
                double h, s, l, a;
                KXColorGetHSLComponents(color, &h, &s, &l, &a);
                const wxColour back = KXColorWithHSLComponents(h, s, l, a);
                const int channels[][2] = {
                    {r, back.Red()}, {g, back.Green()}, {b, back.Blue()}, {color.Alpha(), back.Alpha()}};
                // A product that lands just under a whole number loses one step when truncated. A
                // channel may therefore come back one lower, but never higher.
                for (const auto& pair : channels) {
                    EXPECT_LE(pair[1], pair[0]) << Describe(color) << " -> " << Describe(back);
                    EXPECT_GE(pair[1], pair[0] - 1) << Describe(color) << " -> " << Describe(back);
                }
            }
        }
    }
}

TEST(ColorHelpers, HslInputsAreClamped)
{
    // Saturation -1 becomes 0, while lightness and alpha 2 become 1, which gives opaque white.
    EXPECT_EQ(KXColorWithHSLComponents(0.5, -1, 2, 2), wxColour(255, 255, 255, 255));
    EXPECT_EQ(KXColorWithHSLComponents(-3, 1, 0.5, -1), KXColorWithHSLComponents(0, 1, 0.5, 0));
    EXPECT_EQ(KXColorWithHSLComponents(7, 1, 0.5, 1), KXColorWithHSLComponents(1, 1, 0.5, 1));
    // 0.5 x 255 = 127.5 is truncated to 127, not rounded to 128.
    EXPECT_EQ(KXColorWithHSLComponents(0, 0, 0.5, 1), wxColour(127, 127, 127, 255));
}

TEST(ColorHelpers, AdjustingLightnessStaysInBounds)
{
    struct Case
    {
        wxColour color;
        double amount, minimum;
        double low, high; // bounds of the resulting lightness
    };
    // The minimum also lifts a colour that starts below it: black with -0.5 and minimum 0.3 ends
    // at 0.3. A negative minimum still stops at 0. In the last row 128 / 255 - 0.1 is about 0.402,
    // above the minimum, so only the amount counts. The low bounds leave room for truncated
    // channels.
    const Case cases[] = {
        {wxColour(255, 255, 255), 0.5, 0, 1, 1},
        {wxColour(200, 40, 40), 0.9, 0, 1 - 1 / 255.0, 1},
        {wxColour(0, 0, 0), -0.5, 0.3, 0.3 - 1 / 255.0, 0.3},
        {wxColour(40, 200, 40), -0.9, 0.25, 0.25 - 1 / 255.0, 0.25},
        {wxColour(40, 40, 200), -2, -1, 0, 0},
        {wxColour(128, 128, 128), -0.1, 0.2, 0.4 - 2 / 255.0, 0.41},
    };
    for (const Case& c : cases) {
        const double l = Lightness(KXColorByAdjustingLightness(c.color, c.amount, c.minimum));
        EXPECT_GE(l, c.low) << Describe(c.color) << " by " << c.amount;
        EXPECT_LE(l, c.high) << Describe(c.color) << " by " << c.amount;
    }
    // Hue and alpha stay.
    const wxColour adjusted = KXColorByAdjustingLightness(wxColour(255, 0, 0, 77), 0.25, 0);
    // Lightness 0.5 + 0.25 = 0.75 at full saturation puts the smaller channels at 0.5, and 127.5
    // is truncated to 127.
    EXPECT_EQ(adjusted, wxColour(255, 127, 127, 77));
}

TEST(ColorHelpers, ColorEffects)
{
    struct Case
    {
        wxColour color;
        // An int, so that the table can also hold numbers such as 7 and -1, which must leave the
        // colour unchanged.
        int effect;
        wxColour expected;
    };
    // Contrast on green gives lightness 0.37, and 0.37 x 2 x 255 = 188.7 becomes 188. The soft
    // rows fit a step of 0.11: 0.39 x 2 x 255 = 198.9 becomes 198. Transparent white drops to
    // 0.87, which gives 221, and keeps alpha 0.
    const Case cases[] = {
        // Opaque: lightness 0.5 -/+ 0.13 (green is light, red is dark). Channels are
        // truncated: l + s - l x s comes out just below 1 for the lighter red.
        {wxColour(0, 255, 0, 255), KXColorEffectContrast, wxColour(0, 188, 0, 255)},
        {wxColour(255, 0, 0, 255), KXColorEffectContrast, wxColour(254, 66, 66, 255)},
        {wxColour(0, 255, 0, 255), KXColorEffectSoftContrast, wxColour(0, 198, 0, 255)},
        {wxColour(255, 0, 0, 255), KXColorEffectSoftContrast, wxColour(254, 56, 56, 255)},
        // A fully transparent colour counts as light.
        {wxColour(255, 255, 255, 0), KXColorEffectContrast, wxColour(221, 221, 221, 0)},
        // Partly transparent: only the alpha moves, up to 255.
        {wxColour(10, 20, 30, 128), KXColorEffectContrast, wxColour(10, 20, 30, 152)},
        {wxColour(10, 20, 30, 240), KXColorEffectContrast, wxColour(10, 20, 30, 255)},
        {wxColour(10, 20, 30, 100), KXColorEffectSoftContrast, wxColour(10, 20, 30, 112)},
        {wxColour(10, 20, 30, 250), KXColorEffectSoftContrast, wxColour(10, 20, 30, 255)},
        {wxColour(10, 20, 30, 255), KXColorEffectNone, wxColour(10, 20, 30, 255)},
        {wxColour(10, 20, 30, 128), 7, wxColour(10, 20, 30, 128)},
        {wxColour(10, 20, 30, 255), -1, wxColour(10, 20, 30, 255)},
    };
    for (const Case& c : cases) {
        const wxColour result = KXColorWithEffect(c.color, static_cast<KXColorEffect>(c.effect));
        EXPECT_EQ(result, c.expected)
            << Describe(c.color) << " effect " << c.effect << " gave " << Describe(result);
    }
    // An invalid colour stays invalid instead of turning into a real one.
    EXPECT_FALSE(KXColorWithEffect(wxColour(), KXColorEffectContrast).IsOk());
}

TEST(ColorHelpers, DividerColourFollowsLightAndDarkThemes)
{
    struct Case
    {
        bool dark;
        double step;
    };
    // Going back to the light theme at the end shows that the divider colour is worked out again
    // after each switch and not kept from an earlier call.
    for (const Case c : {Case{false, 0.2}, Case{true, 0.1}, Case{false, 0.2}}) {
        vlktest::UseAdwaita(c.dark);
        const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
        // Stops here if the switch had no effect, since the step checked below depends on the
        // theme.
        ASSERT_EQ(KXIsDarkColor(window), c.dark) << "the theme switch did not reach wx: " << Describe(window);
        // The divider is darker than the window in both themes, by 0.2 in the light one and 0.1 in
        // the dark one.
        const wxColour divider = KXDividerLineColor();
        // One truncation step of slack on top of the lightness step.
        EXPECT_NEAR(Lightness(window) - Lightness(divider), c.step, 1.0 / 255) << Describe(window);
        EXPECT_EQ(divider.Alpha(), window.Alpha());
    }
}

TEST(ColorHelpers, ThemeColourCacheKeepsTheFirstDefault)
{
    const wxColour first(1, 2, 3);
    const wxColour second(4, 5, 6);
    // The name and the appearance together form the key, and the first default given for a key is
    // returned from then on, whatever later calls pass. The calls must keep this order, because
    // each one depends on what earlier ones stored.
    EXPECT_EQ(KXGetThemeColor(nullptr, first, "Accent", "dark"), first);
    EXPECT_EQ(KXGetThemeColor(nullptr, second, "Accent", "dark"), first);
    EXPECT_EQ(KXGetThemeColor(nullptr, second, "Accent", "light"), second);
    EXPECT_EQ(KXGetThemeColor(nullptr, first, "Accent", "light"), second);
    EXPECT_EQ(KXGetThemeColor(nullptr, second, "Border", "dark"), second);
}

// Builds a bitmap of one colour whose alphas are read row by row, so the array needs width x
// height entries.
wxBitmap BitmapWithAlpha(int width, int height, const unsigned char* alphas)
{
    wxImage image(width, height);
    // The alpha channel has to exist before SetAlpha can be used.
    image.InitAlpha();
    for (int i = 0; i < width * height; ++i) {
        image.SetRGB(i % width, i / width, 200, 100, 50);
        image.SetAlpha(i % width, i / width, alphas[i]);
    }
    return wxBitmap(image);
}

TEST(ColorHelpers, TintKeepsShapesAndScalesAlpha)
{
    const unsigned char alphas[] = {0, 128, 255, 64};
    wxBitmap source = BitmapWithAlpha(2, 2, alphas);
    // The scale is set so that the check further down can show that tinting carries it over to the
    // result.
    source.SetScaleFactor(2.0);
    const wxImage tinted = KXTintBitmapWithColor(source, wxColour(10, 20, 30, 128)).ConvertToImage();
    ASSERT_TRUE(tinted.HasAlpha());
    const unsigned char expected[] = {0, 64, 128, 32}; // truncate(old / 255 x 128)
    for (int i = 0; i < 4; ++i) {
        const int x = i % 2, y = i / 2;
        EXPECT_EQ(tinted.GetAlpha(x, y), expected[i]) << i;
        // A fully transparent pixel shows no colour, so its channels are not compared.
        if (expected[i] > 0) {
            EXPECT_EQ(vlktest::PixelAt(tinted, x, y), wxColour(10, 20, 30)) << i;
        }
    }
    EXPECT_DOUBLE_EQ(KXTintBitmapWithColor(source, *wxRED).GetScaleFactor(), 2.0);

    // Without an alpha channel the colour's alpha has nothing to act on.
    const wxImage opaque =
        KXTintBitmapWithColor(wxBitmap(wxImage(3, 1)), wxColour(10, 20, 30, 128)).ConvertToImage();
    EXPECT_FALSE(opaque.HasAlpha());
    EXPECT_EQ(vlktest::PixelAt(opaque, 2, 0), wxColour(10, 20, 30));
}

TEST(ColorHelpers, TintKeepsMaskedShapes)
{
    wxImage image(2, 1);
    image.SetRGB(0, 0, 255, 0, 255);
    image.SetRGB(1, 0, 0, 0, 0);
    image.SetMaskColour(255, 0, 255);
    const wxImage tinted = KXTintBitmapWithColor(wxBitmap(image), wxColour(0, 0, 0)).ConvertToImage();
    // The masked pixel stays transparent although it now has the tint's colour.
    const bool transparent = tinted.HasAlpha() ? tinted.GetAlpha(0, 0) == 0 : tinted.IsTransparent(0, 0);
    const bool opaque = tinted.HasAlpha() ? tinted.GetAlpha(1, 0) == 255 : !tinted.IsTransparent(1, 0);
    EXPECT_TRUE(transparent);
    EXPECT_TRUE(opaque);
}

TEST(ColorHelpers, ScaleBitmapResamplesAndSetsTheScale)
{
    const wxBitmap source(wxImage(100, 60));
    // The size passed in is in pixels. At scale 2.0 those 50 by 30 pixels cover 25 by 15 points.
    const wxBitmap scaled = KXScaleBitmap(source, wxSize(50, 30), 2.0);
    EXPECT_EQ(scaled.GetSize(), wxSize(50, 30));
    EXPECT_DOUBLE_EQ(scaled.GetScaleFactor(), 2.0);
    EXPECT_EQ(KXBitmapPointSize(scaled), wxSize(25, 15));
}

TEST(ColorHelpers, DpiScaledBitmapSizes)
{
    const wxBitmap source(wxImage(100, 60));
    struct Case
    {
        double dpi, content;
        wxSize pixels;
        double scale;
    };
    // The source counts as double-resolution art, so the pixel size is source x dpi / 2,
    // truncated: 100 x 1.25 / 2 = 62.5 becomes 62. At 3.0 that would be 150, but the result is not
    // enlarged beyond the source, and its scale stops at 2.
    const Case cases[] = {
        {1.5, 1.0, wxSize(75, 45), 1.0},  {1.25, 1.0, wxSize(62, 37), 1.0}, {2.0, 2.0, wxSize(100, 60), 2.0},
        {3.0, 3.0, wxSize(100, 60), 2.0}, {1.11, 1.0, wxSize(55, 33), 1.0},
    };
    for (const Case& c : cases) {
        const wxBitmap result = KXDPIScaledPNGBitmapForFactors(source, c.dpi, c.content);
        EXPECT_EQ(result.GetSize(), c.pixels) << c.dpi;
        EXPECT_DOUBLE_EQ(result.GetScaleFactor(), c.scale) << c.dpi;
        // Even when the size does not change, as at 2.0, the result is a separate bitmap, so its
        // scale can differ from the source's.
        EXPECT_FALSE(result.IsSameAs(source)) << c.dpi;
    }
    // At 1.1 and below the very same bitmap comes back.
    EXPECT_TRUE(KXDPIScaledPNGBitmapForFactors(source, 1.0, 1.0).IsSameAs(source));
    EXPECT_TRUE(KXDPIScaledPNGBitmapForFactors(source, 1.1, 2.0).IsSameAs(source));
    EXPECT_FALSE(KXDPIScaledPNGBitmapForFactors(wxBitmap(), 2.0, 2.0).IsOk());

    // A real window on this display: the factors it reports decide.
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "dpi");
    const wxBitmap viaWindow = KXDPIScaledPNGBitmap(frame, source);
    const wxBitmap expected =
        KXDPIScaledPNGBitmapForFactors(source, frame->GetDPIScaleFactor(), frame->GetContentScaleFactor());
    EXPECT_EQ(viaWindow.GetSize(), expected.GetSize());
    EXPECT_DOUBLE_EQ(viaWindow.GetScaleFactor(), expected.GetScaleFactor());
    // Without a window there are no factors to read, and the source comes back as it is.
    EXPECT_TRUE(KXDPIScaledPNGBitmap(nullptr, source).IsSameAs(source));
    frame->Destroy();
}

TEST(ColorHelpers, BitmapPointSize)
{
    struct Case
    {
        wxSize pixels;
        double scale;
        wxSize points;
    };
    // Pixels are divided by the scale and truncated: 101 / 2 = 50.5 becomes 50, and 100 / 1.5 =
    // 66.7 becomes 66.
    const Case cases[] = {
        {wxSize(100, 60), 1.0, wxSize(100, 60)},
        {wxSize(100, 60), 2.0, wxSize(50, 30)},
        {wxSize(101, 61), 2.0, wxSize(50, 30)},
        {wxSize(100, 60), 1.5, wxSize(66, 40)},
    };
    for (const Case& c : cases) {
        wxBitmap bitmap(wxImage(c.pixels.x, c.pixels.y));
        bitmap.SetScaleFactor(c.scale);
        EXPECT_EQ(KXBitmapPointSize(bitmap), c.points) << c.scale;
    }
}

TEST(ColorHelpers, CenterSizeInRect)
{
    struct Case
    {
        wxSize size;
        wxRect rect;
        wxRect expected;
    };
    // Half of the spare space goes before the item, rounded down even when negative: (15 - 10) / 2
    // = 2.5 becomes 2, but (15 - 20) / 2 = -2.5 becomes -3. An item larger than the rectangle
    // therefore sticks out on both sides, or on the left alone when it is one pixel too wide.
    const Case cases[] = {
        {wxSize(10, 10), wxRect(0, 0, 15, 15), wxRect(2, 2, 10, 10)},
        {wxSize(10, 10), wxRect(5, 7, 20, 21), wxRect(10, 12, 10, 10)},
        {wxSize(20, 20), wxRect(0, 0, 15, 15), wxRect(-3, -3, 20, 20)},
        {wxSize(11, 10), wxRect(0, 0, 10, 10), wxRect(-1, 0, 11, 10)},
        {wxSize(1000, 600), wxRect(0, 0, 1000, 600), wxRect(0, 0, 1000, 600)},
        {wxSize(800, 480), wxRect(0, 0, 830, 480), wxRect(15, 0, 800, 480)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KXCenterSizeInRect(c.size, c.rect), c.expected);
    }
}

TEST(ColorHelpers, FitFontInWidth)
{
    wxBitmap target(400, 100);
    wxMemoryDC dc(target);
    // A font unlike the 48-point bold one being fitted, so that a context left with the wrong font
    // is noticed.
    const wxFont contextFont = *wxSMALL_FONT;
    dc.SetFont(contextFont);
    const wxString text = "Update Error: Firmware file is too old.";

    struct Case
    {
        int maxWidth;
        bool shrinks;
    };
    for (const Case c : {Case{100000, false}, Case{150, true}, Case{0, true}, Case{-5, true}}) {
        wxFont font(wxFontInfo(48).Bold());
        // The font is changed in place, and only its size may change. Widths 0 and -5 can never
        // hold this text, so they drive the shrinking down to its lower limit.
        const wxSize extent = KXFitFontInWidth(dc, text, font, c.maxWidth);
        const double size = font.GetFractionalPointSize();
        EXPECT_EQ(size < 48, c.shrinks) << c.maxWidth;
        EXPECT_TRUE(font.GetWeight() == wxFONTWEIGHT_BOLD) << c.maxWidth;
        // The returned extent is that of the text in the font left behind.
        dc.SetFont(font);
        EXPECT_EQ(dc.GetTextExtent(text), extent) << c.maxWidth;
        dc.SetFont(contextFont);
        if (extent.x > c.maxWidth) {
            // It gave up only at the smallest size.
            EXPECT_DOUBLE_EQ(size, KXSmallestFittedFontSize) << c.maxWidth;
        } else if (c.shrinks) {
            // One step larger would not have fitted.
            wxFont larger = font;
            // Each shrink multiplies the size by 0.8333333, so dividing by it restores the size
            // tried just before.
            larger.SetFractionalPointSize(size / 0.8333333f);
            dc.SetFont(larger);
            EXPECT_GT(dc.GetTextExtent(text).x, c.maxWidth);
            dc.SetFont(contextFont);
        }
        EXPECT_TRUE(dc.GetFont() == contextFont) << "the context's font was not restored";
    }

    // An empty text fits in no width at all.
    wxFont font(wxFontInfo(20));
    // The empty text is 0 wide, which does not exceed a limit of 0, so the font keeps its 20
    // points.
    const wxSize empty = KXFitFontInWidth(dc, "", font, 0);
    EXPECT_EQ(empty.x, 0);
    EXPECT_DOUBLE_EQ(font.GetFractionalPointSize(), 20);
}

TEST(ColorHelpers, StringUniqueToArray)
{
    struct Case
    {
        wxString name;
        std::vector<wxString> list;
        wxString expected;
    };
    // A name missing from the list comes back unchanged, and the comparison is case-sensitive.
    // Otherwise a number after the last space is counted up until the name is free: with "Pad 2"
    // and "Pad 3" taken, "Pad 2" becomes "Pad 4". Without such a number, " 2" is appended.
    // 18446744073709551615 is the largest 64-bit value and cannot be counted up, so it is treated
    // as text, as are longer digit runs.
    const Case cases[] = {
        {"Pad", {}, "Pad"},
        {"Pad", {"Pad"}, "Pad 2"},
        {"Pad", {"Pad", "Pad 2", "Pad 3"}, "Pad 4"},
        {"Pad 2", {"Pad 2", "Pad 3"}, "Pad 4"},
        {"Pad 7", {"Pad 7"}, "Pad 8"},
        {"pad", {"Pad"}, "pad"},
        {"Pad x", {"Pad x"}, "Pad x 2"},
        {"My Pad 3x", {"My Pad 3x"}, "My Pad 3x 2"},
        // An empty tail reads as 0.
        {"Pad ", {"Pad "}, "Pad 0"},
        // Signs and spaces do not make a number.
        {"Pad -1", {"Pad -1"}, "Pad -1 2"},
        {"Pad +1", {"Pad +1"}, "Pad +1 2"},
        {"Pad 18446744073709551614", {"Pad 18446744073709551614"}, "Pad 18446744073709551615"},
        {"Pad 18446744073709551615", {"Pad 18446744073709551615"}, "Pad 18446744073709551615 2"},
        {"Pad 99999999999999999999999", {"Pad 99999999999999999999999"}, "Pad 99999999999999999999999 2"},
        {wxString::FromUTF8("Manette \xc3\xa9 1"),
         {wxString::FromUTF8("Manette \xc3\xa9 1")},
         wxString::FromUTF8("Manette \xc3\xa9 2")},
    };
    for (const Case& c : cases) {
        wxArrayString list;
        for (const wxString& item : c.list) {
            list.Add(item);
        }
        EXPECT_EQ(StringUniqueToArray(c.name, list), c.expected) << c.name;
    }
}

TEST(ColorHelpers, IsEqualFloats)
{
    struct Case
    {
        float a, b;
        bool equal;
    };
    // The tolerance is absolute and lies between 0.0009 and 0.002. 1e6 and 1e6 + 1 are relatively
    // very close, yet they differ by 1 and so are not equal.
    const Case cases[] = {
        {1.0f, 1.0009f, true},   {1.0f, 1.002f, false}, {1.002f, 1.0f, false},
        {-0.5f, -0.5004f, true}, {0.0f, -0.0f, true},   {1e6f, 1e6f + 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsEqualFloats(c.a, c.b), c.equal) << c.a << " " << c.b;
    }
}

TEST(ColorHelpers, VisualEffectsPanelIsAPlainOwnedPanel)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "panel");
    wxPanel* panel = KXCreateVisualEffectsPanel(frame, true);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetParent(), frame);
    EXPECT_EQ(panel->GetName(), "panel");
    EXPECT_TRUE(panel->HasFlag(wxTAB_TRAVERSAL));
    EXPECT_EQ(panel->GetBorder(), wxBORDER_NONE);
    // The panel is a child of the frame, so destroying the frame also destroys the panel.
    frame->Destroy();
}

} // namespace
