// The device's face around a live picture of its screen: the screen box, the
// side column (Lock, Menu, volume), the D-pad, B and A and, optionally, the
// crank. The controls post their own command events, which travel up to the
// panel's owner; the panel lays them out, themes them and sizes the screen.
#pragma once

#include "vlk_face_export.h"

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/control.h>

#include <cstddef>

class wxFlexGridSizer;
class wxBoxSizer;
class wxStaticText;

namespace VLK VLK_FACE_EXPORT {

class CrankInput;
class DeviceButton;
class DeviceSlider;
class VXLCDBox;

/// The owner's colours for the face; the panel reads it on UpdateTheme.
struct DeviceInterfaceTheme
{
    wxColour background; ///< may be unset
    wxColour text;
    double screenBorderLightness = 0.0;
    wxColour screenBorder;
    bool useLightImages = false;
};

enum DeviceInterfacePanelStyle : long
{
    DIP_SEPARATE_AB_IMAGES = 1, ///< A and B get artwork of their own
    DIP_SHOW_CRANK = 4,         ///< the crank at the right of the bottom row
};

/// Codes the panel gives its buttons (DeviceButton::GetButtonCode).
enum DeviceButtonCode : int
{
    DeviceButtonLeft = 1,
    DeviceButtonRight = 2,
    DeviceButtonUp = 4,
    DeviceButtonDown = 8,
    DeviceButtonB = 16,
    DeviceButtonA = 32,
    DeviceButtonMenu = 64,
};

class DeviceInterfacePanel : public wxControl
{
public:
    /// `theme` is not owned and must outlive the panel. An `lcdScale` that is
    /// not finite and positive counts as 1.
    explicit DeviceInterfacePanel(DeviceInterfaceTheme* theme, double lcdScale = 1.0);

    /// Builds the face for a screen of `lcdSize` device pixels.
    bool Create(wxWindow* parent, const wxSize& lcdSize, long style = 0);

    void SetTheme(DeviceInterfaceTheme* theme) { m_theme = theme; }
    /// Takes effect at the next SetDesiredLCDSize.
    void SetLCDScale(double scale) { m_lcdScale = scale; }
    double GetLCDScale() const { return m_lcdScale; }

    /// Applies the theme; in full screen the surround stays black until it is left.
    void UpdateTheme();
    void SetDesiredLCDSize(const wxSize& lcdSize);
    const wxSize& GetDesiredLCDSize() const { return m_desiredLCDSize; }
    /// The screen box's size for `lcdSize`: scaled with a 9-pixel border, or as it is in full screen.
    static wxSize ScreenBoxSize(const wxSize& lcdSize, double lcdScale, bool fullScreen);
    void HideSideControls();
    void ShowSideControls();
    void HideABLabels();
    void ShowABLabels();
    /// 0 (muted) to 255 (full).
    void UpdateVolume(unsigned char volume);
    void SetFullScreen(bool fullScreen, bool showSideControls);
    bool IsFullScreen() const { return m_fullScreen; }

    VXLCDBox* GetScreenBox() const { return m_screenBox; }
    DeviceSlider* GetVolumeSlider() const { return m_volumeSlider; }
    /// Null without DIP_SHOW_CRANK.
    CrankInput* GetCrank() const { return m_crank; }
    DeviceButton* GetLockButton() const { return m_lockButton; }
    DeviceButton* GetMiddleButton() const { return m_middleButton; }
    /// The button with `code` (DeviceButtonCode), or null.
    DeviceButton* GetButton(int code) const;
    const wxBitmap& GetVolumeIcon() const { return m_volumeIcon; }
    const wxBitmap& GetMuteIcon() const { return m_muteIcon; }
    wxStaticText* GetALabel() const { return m_aText; }
    wxStaticText* GetBLabel() const { return m_bText; }

    /// True when a window at this DPI factor loads the double-resolution images.
    static bool UsesDoubleResolution(double dpiFactor) { return dpiFactor > 1.1; }
    /// Decodes a face image for this panel's display density.
    wxBitmap LoadImage(const unsigned char* png, std::size_t size, const unsigned char* png2x,
                       std::size_t size2x);

private:
    DeviceButton* MakeButton(const wxString& label, long style, int code, const wxBitmap& normal,
                             const wxBitmap& pressed);
    void MakeVolumeIcons();
    void ApplyFullScreenColours();

    DeviceInterfaceTheme* m_theme;
    VXLCDBox* m_screenBox = nullptr;
    double m_lcdScale;
    wxSize m_desiredLCDSize;
    bool m_fullScreen = false;
    wxFlexGridSizer* m_mainSizer = nullptr;
    wxFlexGridSizer* m_sideSizer = nullptr;
    DeviceButton* m_lockButton = nullptr;
    wxStaticText* m_lockText = nullptr;
    DeviceButton* m_menuButton = nullptr;
    wxStaticText* m_menuText = nullptr;
    DeviceSlider* m_volumeSlider = nullptr;
    wxBoxSizer* m_bottomSizer = nullptr;
    DeviceButton* m_bButton = nullptr;
    DeviceButton* m_aButton = nullptr;
    wxStaticText* m_aText = nullptr;
    wxStaticText* m_bText = nullptr;
    DeviceButton* m_upButton = nullptr;
    DeviceButton* m_leftButton = nullptr;
    DeviceButton* m_rightButton = nullptr;
    DeviceButton* m_downButton = nullptr;
    DeviceButton* m_middleButton = nullptr;
    CrankInput* m_crank = nullptr;
    wxBitmap m_volumeIcon;
    wxBitmap m_muteIcon;
};

} // namespace VLK
