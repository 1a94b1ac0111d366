// The gallery's device face: the kit's DeviceInterfacePanel with the crank,
// its theme, screen scale, full screen and volume, keys that drive it, and
// the screen fed by a FramePlayer.
#pragma once

#include "DeviceInterfacePanel.h"
#include "GalleryFrame.h"

#include <wx/panel.h>
#include <wx/timer.h>

#include <memory>

class FramePlayer;
class ScreenRenderer;
class wxChoice;
class wxCheckBox;
class wxSlider;
class wxSizerItem;

namespace VLK {
class DeviceButton;
}

class FacePage : public wxPanel, public GalleryKeyTarget
{
public:
    enum class Theme
    {
        Light,
        Dark,
        Desktop,
    };

    FacePage(GalleryFrame* frame, const GalleryOptions& options);
    ~FacePage() override;

    VLK::DeviceInterfacePanel* GetPanel() const { return m_panel; }
    FramePlayer* GetPlayer() const { return m_player.get(); }

    void SetTheme(Theme theme);
    void SetScale(int scale);
    void SetFullScreen(bool fullScreen);
    void SetVolume(int volume);

    /// The one place a device frame reaches the screen.
    void ShowFrame(const unsigned char* frame);

    /// The panel's button for a key (arrows, A, B, M, L), or null.
    VLK::DeviceButton* ButtonForKey(int keyCode) const;
    bool HandleKey(const wxKeyEvent& event, bool down) override;
    /// The face itself.
    wxWindow* KeyboardFocus() override { return m_panel; }

    /// The face's colours in the light and the dark look.
    static VLK::DeviceInterfaceTheme LightTheme();
    static VLK::DeviceInterfaceTheme DarkTheme();

private:
    wxWindow* CreateOptions();
    void ApplyTheme();
    void FitFace();
    void FitScreenToPage();
    void OnSize(wxSizeEvent& event);
    void OnFaceButton(wxCommandEvent& event);
    void OnFaceSlider(wxCommandEvent& event);
    void OnSystemColours(wxSysColourChangedEvent& event);

    GalleryFrame* m_frame;
    VLK::DeviceInterfaceTheme m_faceTheme;
    Theme m_theme = Theme::Desktop;
    VLK::DeviceInterfacePanel* m_panel = nullptr;
    wxWindow* m_options = nullptr;
    wxSizerItem* m_panelItem = nullptr;
    wxChoice* m_themeChoice = nullptr;
    wxChoice* m_scaleChoice = nullptr;
    wxCheckBox* m_fullScreenBox = nullptr;
    wxSlider* m_volume = nullptr;
    unsigned char m_lastVolume = 255;
    std::unique_ptr<ScreenRenderer> m_screenRenderer;
    std::unique_ptr<FramePlayer> m_player;
    wxTimer m_fpsTimer;
};
