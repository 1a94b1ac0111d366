// Small colour, bitmap, font and string helpers shared by the kit's controls.
#pragma once

#include "vlk_core_export.h"

#include <wx/arrstr.h>
#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

class wxButton;
class wxDC;
class wxPanel;
class wxWindow;

namespace VLK VLK_CORE_EXPORT {

enum KXColorEffect
{
    KXColorEffectNone = 0,
    KXColorEffectContrast = 1,     ///< outline: lightness +-0.13, or alpha +24
    KXColorEffectSoftContrast = 2, ///< tint: lightness +-0.11, or alpha +12
};

/// Luminance below one half; a fully transparent (or unset) colour is never dark.
bool KXIsDarkColor(const wxColour& color);
/// RGB to HSL, every value a fraction 0..1 (hue in whole turns); any pointer may be null.
void KXColorGetHSLComponents(const wxColour& color, double* hue, double* saturation, double* lightness,
                             double* alpha);
/// HSL to RGB; inputs are clamped to 0..1 and channels truncated.
wxColour KXColorWithHSLComponents(double hue, double saturation, double lightness, double alpha);
/// Moves the lightness by `amount`, keeping it within max(0, minimum)..1.
wxColour KXColorByAdjustingLightness(const wxColour& color, double amount, double minimum);
/// A contrasting variant: lightness for opaque or fully transparent colours, alpha otherwise.
wxColour KXColorWithEffect(const wxColour& color, KXColorEffect effect);
/// A line colour a little darker than the current window background.
wxColour KXDividerLineColor();
/// The colour remembered under name-variant; the first default offered for a key wins.
wxColour KXGetThemeColor(wxWindow* window, const wxColour& defaultColor, const wxString& name,
                         const wxString& variant);

/// The bitmap's shapes in `color`; the colour's alpha scales an alpha channel if there is one.
wxBitmap KXTintBitmapWithColor(const wxBitmap& bitmap, const wxColour& color);
/// Resamples to `size` pixels (high quality) and gives the result `scale`.
wxBitmap KXScaleBitmap(const wxBitmap& bitmap, const wxSize& size, double scale);
/// Fits a bitmap drawn at double resolution to the window's display density.
wxBitmap KXDPIScaledPNGBitmap(wxWindow* window, const wxBitmap& bitmap);
/// KXDPIScaledPNGBitmap for given DPI and content scale factors.
wxBitmap KXDPIScaledPNGBitmapForFactors(const wxBitmap& bitmap, double dpiFactor, double contentScale);
/// The bitmap's size in points: pixels divided by its scale factor, truncated.
wxSize KXBitmapPointSize(const wxBitmap& bitmap);
/// `size` centred in `rect`; an odd surplus leaves the extra pixel right or below.
wxRect KXCenterSizeInRect(const wxSize& size, const wxRect& rect);

/// The smallest size KXFitFontInWidth shrinks a font to.
constexpr double KXSmallestFittedFontSize = 4.0;
/// Shrinks `font` by steps of 5/6 until `text` fits in `maxWidth` pixels or the
/// font reaches KXSmallestFittedFontSize points; returns the last text extent.
/// The context's own font is restored.
wxSize KXFitFontInWidth(wxDC& dc, const wxString& text, wxFont& font, int maxWidth);

/// `name`, or the first "base N" not in `list` (continuing a trailing number).
wxString StringUniqueToArray(const wxString& name, const wxArrayString& list);
/// Equal within 0.001.
bool IsEqualFloats(float a, float b);

/// A transparent background with the dark appearance.
void KXControlSetDarkTheme(wxWindow* window);
/// A borderless panel (owned by `parent`) with the system's translucent background where there is one.
wxPanel* KXCreateVisualEffectsPanel(wxWindow* parent, bool dark);
/// Corrects a button's size on platforms that need it; nothing here.
void MSWButtonSizeFixUp(wxButton* button);

} // namespace VLK
