/*
 * Shows a device face under a row of options and keeps the two in step. The options and the keys
 * lead into the same setters that other code can call; these write the value back to the option's
 * control, change the panel and adjust the layout where its size is affected. Frames take a
 * separate path: the player calls ShowFrame, which hands the bytes to the renderer on the panel's
 * image window. Button and slider events from the panel come back to this page, which logs them
 * and follows volume changes. The panel works from this page's theme object, so a new look is
 * written into that object before the panel is told to update.
 */
#include "FacePage.h"

#include "CrankInput.h"
#include "DeviceButton.h"
#include "DeviceColors.h"
#include "DeviceSlider.h"
#include "FramePlayer.h"
#include "KXWxAdditions.h"
#include "OSXAdditions.h"
#include "ScreenRenderer.h"
#include "VXDeviceFrame.h"
#include "VXLCDBox.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <algorithm>

using namespace VLK;

namespace {

struct KeyBinding
{
    // Letters are in upper case because key-down and key-up events report them so, with or without
    // Shift.
    int keyCode;
    int buttonCode; // 0: the Lock button
    const char* hint;
};

// Keys that drive the face, with the hint each button shows.
const KeyBinding kKeys[] = {
    {WXK_UP, DeviceButtonUp, "\u2191"},
    {WXK_DOWN, DeviceButtonDown, "\u2193"},
    {WXK_LEFT, DeviceButtonLeft, "\u2190"},
    {WXK_RIGHT, DeviceButtonRight, "\u2192"},
    {'A', DeviceButtonA, "A"},
    {'B', DeviceButtonB, "B"},
    {'M', DeviceButtonMenu, "M"},
    {'L', 0, "L"},
};

// Lock is recognised by being the panel's lock button, other buttons by their label. An object
// that is no DeviceButton, or null, gives "?".
wxString ButtonName(DeviceInterfacePanel* panel, wxObject* object)
{
    auto* button = dynamic_cast<DeviceButton*>(object);
    if (!button) {
        return "?";
    }
    if (button == panel->GetLockButton()) {
        return "Lock";
    }
    return button->GetLabel();
}

} // namespace

DeviceInterfaceTheme FacePage::LightTheme()
{
    DeviceInterfaceTheme theme;
    theme.background = Color_Device;
    theme.text = Color_DarkText;
    theme.screenBorder = Color_DisplayBlack;
    theme.screenBorderLightness = 0.0;
    theme.useLightImages = false;
    return theme;
}

DeviceInterfaceTheme FacePage::DarkTheme()
{
    DeviceInterfaceTheme theme;
    theme.background = Color_DarkBG;
    theme.text = Color_LightText;
    theme.screenBorder = Color_MidBG;
    theme.screenBorderLightness = -0.05;
    theme.useLightImages = true;
    return theme;
}

FacePage::FacePage(GalleryFrame* frame, const GalleryOptions& options)
    : wxPanel(frame->GetPageParent(), wxID_ANY), m_frame(frame)
{
    // Filled before the panel is built with its address. ApplyTheme later overwrites this same
    // object.
    m_faceTheme = LightTheme();
    m_panel = new DeviceInterfacePanel(&m_faceTheme, options.lcdScale);
    m_panel->Create(this, wxSize(kDeviceFrameWidth, kDeviceFrameHeight),
                    DIP_SHOW_CRANK | DIP_SEPARATE_AB_IMAGES);

    for (const KeyBinding& key : kKeys) {
        // A button the panel does not have comes back null and simply gets no hint.
        if (DeviceButton* button =
                key.buttonCode ? m_panel->GetButton(key.buttonCode) : m_panel->GetLockButton()) {
            button->SetKeyHint(wxString::FromUTF8(key.hint));
        }
    }
    m_panel->UpdateVolume(m_lastVolume);
    m_panel->Bind(wxEVT_BUTTON, &FacePage::OnFaceButton, this);
    m_panel->Bind(wxEVT_SLIDER, &FacePage::OnFaceSlider, this);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &FacePage::OnSystemColours, this);
    Bind(wxEVT_SIZE, &FacePage::OnSize, this);

    // Must come before SetTheme and the scale selection below, which write to the choices made in
    // it.
    m_options = CreateOptions();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_options, 0, wxEXPAND | wxALL, 6);
    // The sizer item is kept because full screen changes its flag and its minimum size.
    m_panelItem = sizer->Add(m_panel, 1, wxALIGN_CENTER_HORIZONTAL);
    SetSizer(sizer);
    FitFace();

    // Any other theme text, an empty one included, follows the desktop.
    if (options.theme == "light") {
        SetTheme(Theme::Light);
    } else if (options.theme == "dark") {
        SetTheme(Theme::Dark);
    } else {
        SetTheme(Theme::Desktop);
    }
    m_scaleChoice->SetSelection(options.lcdScale - 1);
    if (options.fullScreen) {
        // Once the window is up: full screen needs a shown top-level window.
        CallAfter([this] { SetFullScreen(true); });
    }

    // Needs the panel's screen box, so the panel is created first. The renderer in turn must exist
    // before the player's first Step, whose frame goes to it through ShowFrame.
    m_screenRenderer = std::make_unique<ScreenRenderer>(m_panel->GetScreenBox()->GetImageWindow(),
                                                        ScreenRenderer::ModeFor(options));
    AddRendererMenu(frame, *m_screenRenderer);
    m_player =
        std::make_unique<FramePlayer>([this](const unsigned char* frameBytes) { ShowFrame(frameBytes); });
    if (options.frames) {
        m_player->SetFrames(options.frames);
    }
    if (options.reportFps) {
        m_fpsTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            // The count reads as a rate because the timer fires every 1000 ms; another interval
            // would need a division.
            wxLogMessage("Screen: %zu frames/s", m_screenRenderer->TakeFramesDrawn());
        });
        m_fpsTimer.Start(1000);
    }
    // One step by hand puts a frame on the screen even when `still` keeps the player from being
    // started.
    m_player->Step();
    if (!options.still) {
        m_player->Start(options.framesPerSecond);
    }
}

// Defined here, where ScreenRenderer and FramePlayer are complete types, as unique_ptr needs.
// Members go in reverse order: the timer, then the player, then the renderer both of them use. The
// child windows are deleted after that, by the base class.
FacePage::~FacePage() = default;

// The options share one parent window so that full screen can hide them as a whole.
wxWindow* FacePage::CreateOptions()
{
    auto* row = new wxPanel(this, wxID_ANY);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    auto label = [&](const wxString& text) {
        sizer->Add(new wxStaticText(row, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    };

    label("Theme:");
    m_themeChoice = new wxChoice(row, wxID_ANY);
    // The entries stand in the order of the Theme enum, because the handler casts the selected
    // index to it: index 2 is Desktop.
    m_themeChoice->Append("Light");
    m_themeChoice->Append("Dark");
    m_themeChoice->Append("Desktop");
    m_themeChoice->Bind(
        wxEVT_CHOICE, [this](wxCommandEvent& event) { SetTheme(static_cast<Theme>(event.GetSelection())); });
    sizer->Add(m_themeChoice, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);

    label("Screen scale:");
    m_scaleChoice = new wxChoice(row, wxID_ANY);
    for (const char* scale : {"1", "2", "3"}) {
        m_scaleChoice->Append(scale);
    }
    // Index 0 is scale 1, hence the + 1 here and the - 1 in SetScale.
    m_scaleChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) { SetScale(event.GetSelection() + 1); });
    sizer->Add(m_scaleChoice, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);

    m_fullScreenBox = new wxCheckBox(row, wxID_ANY, "Full screen (Esc leaves)");
    m_fullScreenBox->Bind(wxEVT_CHECKBOX,
                          [this](wxCommandEvent& event) { SetFullScreen(event.IsChecked()); });
    sizer->Add(m_fullScreenBox, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);

    label("Volume:");
    m_volume = new wxSlider(row, wxID_ANY, m_lastVolume, 0, 255, wxDefaultPosition, wxSize(140, -1));
    m_volume->Bind(wxEVT_SLIDER, [this](wxCommandEvent& event) { SetVolume(event.GetInt()); });
    sizer->Add(m_volume, 0, wxALIGN_CENTER_VERTICAL);
    row->SetSizer(sizer);
    return row;
}

// Also called from the choice's own handler. SetSelection sends no event, so this does not call
// itself again.
void FacePage::SetTheme(Theme theme)
{
    m_theme = theme;
    m_themeChoice->SetSelection(static_cast<int>(theme));
    ApplyTheme();
}

void FacePage::ApplyTheme()
{
    // The desktop's look is judged by its window background colour, read afresh on each call.
    const bool dark = m_theme == Theme::Desktop
                          ? KXIsDarkColor(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW))
                          : m_theme == Theme::Dark;
    // The window around the face takes the same look (the desktop's own
    // colours are read from its settings, which this does not change).
    OSXSetAppearanceDark(m_frame, dark);
    m_faceTheme = dark ? DarkTheme() : LightTheme();
    m_panel->UpdateTheme();
    // The panel leaves its crank alone: the face's owner gives it the face's background.
    if (CrankInput* crank = m_panel->GetCrank()) {
        crank->SetBackgroundColour(m_faceTheme.background);
        crank->Refresh();
    }
    m_panel->UpdateVolume(m_lastVolume);
    m_frame->LogLine(wxString::Format("Theme: %s", m_theme == Theme::Desktop
                                                       ? (dark ? "desktop (dark)" : "desktop (light)")
                                                       : (dark ? "dark" : "light")));
}

void FacePage::OnSystemColours(wxSysColourChangedEvent& event)
{
    event.Skip();
    if (m_theme == Theme::Desktop) {
        // Deferred, so that the handling passed on by Skip() is finished before the colours are
        // read.
        CallAfter([this] { ApplyTheme(); });
    }
}

// Takes 1 to 3, the entries of the choice. The new scale and screen size must be set before
// FitFace, which reads the panel's best size.
void FacePage::SetScale(int scale)
{
    m_scaleChoice->SetSelection(scale - 1);
    m_panel->SetLCDScale(scale);
    m_panel->SetDesiredLCDSize(wxSize(kDeviceFrameWidth, kDeviceFrameHeight));
    FitFace();
    m_frame->LogLine(wxString::Format("Screen scale: %d", scale));
}

void FacePage::SetFullScreen(bool fullScreen)
{
    // Asking for the present state does nothing, so the window is not laid out and logged again.
    if (fullScreen == m_panel->IsFullScreen()) {
        return;
    }
    m_fullScreenBox->SetValue(fullScreen);
    GetSizer()->Show(m_options, !fullScreen);
    m_frame->ShowChrome(!fullScreen);
    // Set before the window itself changes size, because OnSize and FitScreenToPage act only while
    // the panel says it is in full screen.
    m_panel->SetFullScreen(fullScreen, true);
    // In full screen the face fills the page and the screen follows the page's
    // size (see OnSize); the image window scales the frame into it.
    m_panelItem->SetFlag(fullScreen ? int(wxEXPAND) : int(wxALIGN_CENTER_HORIZONTAL));
    // wxNullColour gives the page its default background back.
    SetBackgroundColour(fullScreen ? *wxBLACK : wxNullColour);
    m_frame->ShowFullScreen(fullScreen);
    m_frame->LogLine(fullScreen ? "Full screen: on" : "Full screen: off");
    if (fullScreen) {
        // The focus may have been on an option that is hidden now, and keys
        // go to the focused window first.
        m_panel->SetFocus();
        FitScreenToPage();
    } else {
        m_panel->SetDesiredLCDSize(wxSize(kDeviceFrameWidth, kDeviceFrameHeight));
        FitFace();
    }
}

// Outside full screen the sizer alone handles a new size, through Skip(). In full screen the refit
// waits until this event is done, since it lays out the page itself.
void FacePage::OnSize(wxSizeEvent& event)
{
    event.Skip();
    if (m_panel->IsFullScreen()) {
        CallAfter([this] { FitScreenToPage(); });
    }
}

void FacePage::FitScreenToPage()
{
    // Checked again because full screen may have been left between the size event and this
    // deferred call.
    if (!m_panel->IsFullScreen()) {
        return;
    }
    // The panel keeps 9 pixels round the screen box (a top row, side and bottom borders).
    const wxSize page = GetClientSize();
    // 9 pixels on both sides make 18: a page of 1920 x 1080 gives a screen of 1902 x 1062. A page
    // smaller than the border gives 0, not a negative size.
    const wxSize screen(std::max(0, page.x - 18), std::max(0, page.y - 18));
    // An unchanged size ends here, so repeated size events cause no further layout.
    if (screen == m_panel->GetDesiredLCDSize()) {
        return;
    }
    m_panel->SetDesiredLCDSize(screen);
    // Lifts the minimum FitFace set, which could keep the panel larger than the page.
    m_panelItem->SetMinSize(wxSize(0, 0));
    Layout();
}

void FacePage::FitFace()
{
    // The panel leaves its minimum size at 0 x 0 so that an owner may shrink
    // it; the gallery shows it whole.
    m_panelItem->SetMinSize(m_panel->GetBestSize());
    Layout();
    m_frame->Layout();
    // Last, so that the window takes its size from the minimum set above.
    m_frame->Fit();
}

void FacePage::SetVolume(int volume)
{
    // Clamped before the cast, which would otherwise wrap: 256 would become 0, full volume turning
    // silent. With the clamp, 300 gives 255 and -5 gives 0.
    m_lastVolume = static_cast<unsigned char>(volume < 0 ? 0 : (volume > 255 ? 255 : volume));
    m_volume->SetValue(m_lastVolume);
    m_panel->UpdateVolume(m_lastVolume);
}

void FacePage::ShowFrame(const unsigned char* frame)
{
    m_screenRenderer->ShowFrame(frame);
}

// Null means either that the key is not in the table or that the panel lacks the button.
DeviceButton* FacePage::ButtonForKey(int keyCode) const
{
    for (const KeyBinding& key : kKeys) {
        if (key.keyCode == keyCode) {
            return key.buttonCode ? m_panel->GetButton(key.buttonCode) : m_panel->GetLockButton();
        }
    }
    return nullptr;
}

// Returns true when the key is used up here, for the press as well as the release.
bool FacePage::HandleKey(const wxKeyEvent& event, bool down)
{
    // Leaves on the release. If the press did it, the release would find full screen already off
    // and be passed on as an ordinary key.
    if (event.GetKeyCode() == WXK_ESCAPE && m_panel->IsFullScreen()) {
        if (!down) {
            SetFullScreen(false);
        }
        return true;
    }
    // With any modifier held, Shift included, the key is left to others.
    if (event.HasAnyModifiers()) {
        return false;
    }
    DeviceButton* button = ButtonForKey(event.GetKeyCode());
    if (!button) {
        return false;
    }
    if (button == m_panel->GetLockButton()) {
        // A click-style button clicks only under the pointer, so the key
        // shows the press and the page reports the click itself.
        button->SetMouseState(down);
        if (!down) {
            m_frame->LogLine("Key L: Lock clicked");
        }
        return true;
    }
    // Not logged here: the button's own event reaches OnFaceButton, which does that.
    button->SetMouseState(down);
    return true;
}

void FacePage::OnFaceButton(wxCommandEvent& event)
{
    if (event.GetEventObject() == m_panel->GetVolumeSlider()) {
        // The speaker icon mutes and unmutes.
        const bool muted = m_panel->GetVolumeSlider()->GetValue() <= 0.0f;
        // Unmuting goes to full volume, not back to the level before the mute.
        SetVolume(muted ? 255 : 0);
        m_frame->LogLine(muted ? "Volume icon: unmute" : "Volume icon: mute");
        return;
    }
    auto* button = dynamic_cast<DeviceButton*>(event.GetEventObject());
    if (!button) {
        return;
    }
    const wxString name = ButtonName(m_panel, button);
    // Click-style buttons report a finished click. The others send one event for the press and one
    // for the release, with the state in GetInt() and the button code in GetExtraLong().
    if (button->GetButtonStyle() & DEVICE_BUTTON_CLICK) {
        m_frame->LogLine(wxString::Format("Button %s: clicked", name));
    } else {
        m_frame->LogLine(wxString::Format("Button %s (code %ld): %s", name, event.GetExtraLong(),
                                          event.GetInt() ? "pressed" : "released"));
    }
}

void FacePage::OnFaceSlider(wxCommandEvent& event)
{
    auto* slider = dynamic_cast<DeviceSlider*>(event.GetEventObject());
    if (!slider) {
        return;
    }
    // Maps 0 to 1 onto 0 to 255, rounded to the nearest: 0.5 gives 127.5 + 0.5 = 128. A value such
    // as 0.001 rounds to 0 and so shows the mute icon.
    const int volume = static_cast<int>(slider->GetValue() * 255.0f + 0.5f);
    m_lastVolume = static_cast<unsigned char>(volume);
    m_volume->SetValue(volume);
    m_panel->GetVolumeSlider()->SetIconImage(volume == 0 ? m_panel->GetMuteIcon() : m_panel->GetVolumeIcon());
    m_frame->LogLine(wxString::Format("Volume slider: %.2f", slider->GetValue()));
}
