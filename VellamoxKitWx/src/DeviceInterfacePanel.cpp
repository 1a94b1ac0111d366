/*
 * Builds a device face from child controls in nested sizers and keeps its colours, sizes and
 * visibility in step. The constructor only stores the theme pointer and the scale; Create makes
 * the children, and the layout methods then use them without null checks. Colours flow from the
 * owner's theme through UpdateTheme. Sizes flow from the screen size through ScreenBoxSize into
 * the minimum sizes the sizers work from. The full-screen flag steers both paths, so it has to be
 * set before either is run.
 */
#include "DeviceInterfacePanel.h"

#include "CrankInput.h"
#include "DeviceButton.h"
#include "DeviceImages.h"
#include "DeviceSlider.h"
#include "KXWxAdditions.h"
#include "VXLCDBox.h"

#include <wx/intl.h>
#include <wx/mstream.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cmath>

// Both resolutions of a face image, by its 1x name.
#define VLK_FACE_IMAGE(name) LoadImage(name##_png, name##_png_size, name##_2x_png, name##_2x_png_size)

namespace VLK {

namespace {

constexpr int kBorder = 9;
const wxColour kIconTint(0, 0, 0, 120);

wxFont LetterFont()
{
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetSymbolicSize(wxFONTSIZE_SMALL);
    return font;
}

wxFont HintFont(int points)
{
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPointSize(points);
    return font;
}

wxPanel* EmptyPanel(wxWindow* parent, const wxSize& size)
{
    return new wxPanel(parent, wxID_ANY, wxDefaultPosition, size, wxTAB_TRAVERSAL | wxBORDER_NONE);
}

// One row of the side column: the control between two empty cells, then a 9 x 9 spacer.
void AddSideRow(wxFlexGridSizer* sizer, wxWindow* control, int flags, int border)
{
    // Each call has to add exactly four items, since the sizer fills its four columns in order;
    // one more or less would shift the later rows sideways. The two empty cells sit in the
    // growable columns and share spare width equally, which keeps the control centred.
    sizer->Add(0, 0);
    sizer->Add(control, 0, flags, border);
    sizer->Add(0, 0);
    sizer->Add(kBorder, kBorder);
}

} // namespace

DeviceInterfacePanel::DeviceInterfacePanel(DeviceInterfaceTheme* theme, double lcdScale)
    : m_theme(theme), m_lcdScale(lcdScale)
{
}

// Picks the encoding by the window's DPI factor: 1.0 takes the 1x data, while 1.25 and 2.0 both
// take the 2x data. The choice is made per call, so bitmaps already handed out do not follow a
// later DPI change. Data that does not decode gives an invalid bitmap.
wxBitmap DeviceInterfacePanel::LoadImage(const unsigned char* png, std::size_t size,
                                         const unsigned char* png2x, std::size_t size2x)
{
    const bool twice = UsesDoubleResolution(GetDPIScaleFactor());
    wxMemoryInputStream stream(twice ? png2x : png, twice ? size2x : size);
    const wxImage image(stream, wxBITMAP_TYPE_PNG);
    if (!image.IsOk()) {
        return wxBitmap();
    }
    return KXDPIScaledPNGBitmap(this, wxBitmap(image));
}

DeviceButton* DeviceInterfacePanel::MakeButton(const wxString& label, long style, int code,
                                               const wxBitmap& normal, const wxBitmap& pressed)
{
    auto* button =
        new DeviceButton(this, wxID_ANY, label, wxDefaultPosition, KXBitmapPointSize(normal), style);
    button->SetButtonCode(code);
    button->SetDeviceImages(normal, pressed);
    return button;
}

// Starts again from the face images instead of tinting the current icons, so tints do not pile up
// over repeated theme changes. Without a valid theme background the tint is derived from the text
// colour.
void DeviceInterfacePanel::MakeVolumeIcons()
{
    const wxColour tint =
        (m_theme && m_theme->background.IsOk())
            ? kIconTint
            : KXColorWithEffect(m_theme ? m_theme->text : wxColour(), KXColorEffectSoftContrast);
    m_volumeIcon = KXTintBitmapWithColor(VLK_FACE_IMAGE(volume), tint);
    m_muteIcon = KXTintBitmapWithColor(VLK_FACE_IMAGE(volume_mute), tint);
}

// The main sizer has two columns and fills row by row: two empty panels as the top margin, then
// the screen box and the side column, then the bottom row and an empty panel. If the control
// itself cannot be created, it returns false before making any child.
bool DeviceInterfacePanel::Create(wxWindow* parent, const wxSize& lcdSize, long style)
{
    if (!wxControl::Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style | wxBORDER_NONE,
                           wxDefaultValidator, "control")) {
        return false;
    }
    const wxFont letterFont = LetterFont();
    const bool showCrank = (style & DIP_SHOW_CRANK) != 0;

    m_mainSizer = new wxFlexGridSizer(2, 0, 0);
    m_mainSizer->AddGrowableCol(0);
    m_mainSizer->Add(EmptyPanel(this, wxSize(0, kBorder)));
    m_mainSizer->Add(EmptyPanel(this, wxSize(0, kBorder)));

    m_screenBox = new VXLCDBox(this, wxID_ANY);
    m_mainSizer->Add(m_screenBox, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, kBorder);

    // The side column.
    m_sideSizer = new wxFlexGridSizer(4, 0, 0);
    m_sideSizer->AddGrowableCol(0);
    m_sideSizer->AddGrowableCol(2);
    m_lockButton =
        MakeButton("Lock", DEVICE_BUTTON_CLICK, 0, VLK_FACE_IMAGE(lock), VLK_FACE_IMAGE(lock_pressed));
    AddSideRow(m_sideSizer, m_lockButton, wxALIGN_CENTER, 0);
    m_lockText =
        new wxStaticText(this, wxID_ANY, "LOCK", wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    m_lockText->SetFont(letterFont);
    AddSideRow(m_sideSizer, m_lockText, wxALIGN_CENTER | wxBOTTOM, 6);
    m_menuButton = MakeButton("Menu", DEVICE_BUTTON_DEVICE, DeviceButtonMenu, VLK_FACE_IMAGE(menu),
                              VLK_FACE_IMAGE(menu_pressed));
    AddSideRow(m_sideSizer, m_menuButton, wxALIGN_CENTER, 0);
    m_menuText =
        new wxStaticText(this, wxID_ANY, "MENU", wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    m_menuText->SetFont(letterFont);
    AddSideRow(m_sideSizer, m_menuText, wxALIGN_CENTER | wxBOTTOM, 4);

    // UpdateTheme makes these again, but it returns early when there is no theme, so the slider
    // needs a first pair here.
    m_volumeIcon = KXTintBitmapWithColor(VLK_FACE_IMAGE(volume), kIconTint);
    m_muteIcon = KXTintBitmapWithColor(VLK_FACE_IMAGE(volume_mute), kIconTint);
    m_volumeSlider = new DeviceSlider(this, wxID_ANY, wxDefaultPosition, wxSize(20, 130), 0, wxString());
    m_volumeSlider->SetIconImage(m_volumeIcon);
    m_volumeSlider->SetToolTip(_("Volume"));
    m_volumeSlider->SetColors(wxColour(0, 0, 0, 75), wxColour(0, 0, 0, 120), wxColour(255, 255, 255),
                              wxColour(0, 0, 0, 25));
    AddSideRow(m_sideSizer, m_volumeSlider, wxALIGN_CENTER_HORIZONTAL, 0);
    m_mainSizer->Add(m_sideSizer, 0, wxTOP, 4);

    // The bottom row: D-pad, B and A, and the crank.
    m_bottomSizer = new wxBoxSizer(wxHORIZONTAL);
    m_bottomSizer->AddSpacer(8);

    auto* dpad = new wxFlexGridSizer(3, 0, 0);
    const wxFont dpadHint = HintFont(12);
    auto direction = [&](const wxString& label, int code, const wxBitmap& normal, const wxBitmap& pressed,
                         const wxBitmap& lightNormal, const wxBitmap& lightPressed) {
        DeviceButton* button = MakeButton(label, DEVICE_BUTTON_DEVICE, code, normal, pressed);
        button->SetAlternateDeviceImages(lightNormal, lightPressed);
        button->SetHintFont(dpadHint);
        return button;
    };
    m_upButton = direction("Up", DeviceButtonUp, VLK_FACE_IMAGE(d_up), VLK_FACE_IMAGE(d_up_pressed),
                           VLK_FACE_IMAGE(d_up_light), VLK_FACE_IMAGE(d_up_pressed_light));
    m_leftButton = direction("Left", DeviceButtonLeft, VLK_FACE_IMAGE(d_left), VLK_FACE_IMAGE(d_left_pressed),
                             VLK_FACE_IMAGE(d_left_light), VLK_FACE_IMAGE(d_left_pressed_light));
    const wxBitmap middle = VLK_FACE_IMAGE(d_middle);
    const wxBitmap middleLight = VLK_FACE_IMAGE(d_middle_light);
    // The centre piece only fills the middle cell: it shows one image in both states, is disabled,
    // and has code 0, which DeviceButtonCode does not use.
    m_middleButton = MakeButton("", DEVICE_BUTTON_DEVICE, 0, middle, middle);
    m_middleButton->SetAlternateDeviceImages(middleLight, middleLight);
    m_middleButton->Enable(false);
    m_rightButton =
        direction("Right", DeviceButtonRight, VLK_FACE_IMAGE(d_right), VLK_FACE_IMAGE(d_right_pressed),
                  VLK_FACE_IMAGE(d_right_light), VLK_FACE_IMAGE(d_right_pressed_light));
    m_downButton = direction("Down", DeviceButtonDown, VLK_FACE_IMAGE(d_down), VLK_FACE_IMAGE(d_down_pressed),
                             VLK_FACE_IMAGE(d_down_light), VLK_FACE_IMAGE(d_down_pressed_light));
    // Nine cells, three to a row, form the cross with empty corners; the order of these calls sets
    // the places, not the order in which the buttons were made.
    dpad->Add(0, 0);
    dpad->Add(m_upButton);
    dpad->Add(0, 0);
    dpad->Add(m_leftButton);
    dpad->Add(m_middleButton);
    dpad->Add(m_rightButton);
    dpad->Add(0, 0);
    dpad->Add(m_downButton);
    dpad->Add(0, 0);
    m_bottomSizer->Add(dpad);
    // With the crank, the row gives up 55 here and 19 in the gap between B and A, 74 in all,
    // towards the 96 taken by the crank and the space before it.
    m_bottomSizer->AddSpacer(showCrank ? 25 : 80);

    auto* ab = new wxFlexGridSizer(5, 0, 0);
    const bool separate = (style & DIP_SEPARATE_AB_IMAGES) != 0;
    const wxFont abHint = HintFont(23);
    m_bButton = separate ? MakeButton("B", DEVICE_BUTTON_DEVICE, DeviceButtonB, VLK_FACE_IMAGE(b_action),
                                      VLK_FACE_IMAGE(b_action_pressed))
                         : MakeButton("B", DEVICE_BUTTON_DEVICE, DeviceButtonB, VLK_FACE_IMAGE(action),
                                      VLK_FACE_IMAGE(action_pressed));
    m_aButton = separate ? MakeButton("A", DEVICE_BUTTON_DEVICE, DeviceButtonA, VLK_FACE_IMAGE(a_action),
                                      VLK_FACE_IMAGE(a_action_pressed))
                         : MakeButton("A", DEVICE_BUTTON_DEVICE, DeviceButtonA, VLK_FACE_IMAGE(action),
                                      VLK_FACE_IMAGE(action_pressed));
    m_bButton->SetHintFont(abHint);
    m_aButton->SetHintFont(abHint);
    m_bText = new wxStaticText(this, wxID_ANY, "B");
    m_bText->SetFont(letterFont);
    m_aText = new wxStaticText(this, wxID_ANY, "A");
    m_aText->SetFont(letterFont);
    const int gap = showCrank ? 11 : 30;
    ab->Add(m_bButton);
    ab->Add(m_bText, 0, wxALIGN_BOTTOM);
    ab->Add(gap, gap);
    ab->Add(m_aButton);
    ab->Add(m_aText, 0, wxALIGN_BOTTOM);
    m_bottomSizer->Add(ab, 0, wxTOP, 26);

    if (showCrank) {
        m_bottomSizer->AddSpacer(11);
        m_crank = new CrankInput(this, wxID_ANY, wxDefaultPosition, wxSize(85, 85));
        m_bottomSizer->Add(m_crank, 0, wxTOP, 20);
    }
    m_mainSizer->Add(m_bottomSizer, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, kBorder);
    m_mainSizer->Add(EmptyPanel(this, wxSize(0, 0)));

    // Reaches into the buttons, labels and slider without null checks, so it can run only once
    // they exist.
    UpdateTheme();
    // The panel has no sizer yet, so this only sets minimum sizes, which SetSizerAndFit below then
    // measures.
    SetDesiredLCDSize(lcdSize);
    m_screenBox->GetImageWindow()->resetFrameImage(lcdSize);
    SetSizerAndFit(m_mainSizer);
    // Fitting has just made the fitted size the panel's minimum; clearing it lets the owner make
    // the panel smaller than its contents.
    SetMinSize(wxSize(0, 0));
    m_mainSizer->SetMinSize(wxSize(0, 0));
    m_screenBox->SetFocus();
    return true;
}

// Compares codes for equality, so 4 finds Up, while a combination such as 5 (Left and Up) finds
// nothing. Lock and the middle piece both carry 0 and are left out of the list, so 0 gives null.
// Before Create the pointers are null and are skipped.
DeviceButton* DeviceInterfacePanel::GetButton(int code) const
{
    for (DeviceButton* button :
         {m_leftButton, m_rightButton, m_upButton, m_downButton, m_bButton, m_aButton, m_menuButton}) {
        if (button && button->GetButtonCode() == code) {
            return button;
        }
    }
    return nullptr;
}

// Reads the theme struct afresh, so changes the owner makes to it show after the next call. Does
// nothing without a theme or before Create has made the screen box.
void DeviceInterfacePanel::UpdateTheme()
{
    if (!m_theme || !m_screenBox) {
        return;
    }
    const DeviceInterfaceTheme& theme = *m_theme;
    SetBackgroundColour(theme.background);
    m_screenBox->SetBackgroundColour(theme.background);

    const wxColour border = KXColorByAdjustingLightness(theme.screenBorder, theme.screenBorderLightness, 0.0);
    m_screenBox->borderColour = border;
    m_screenBox->GetImageWindow()->SetBackgroundColour(border);

    for (DeviceButton* button : {m_lockButton, m_menuButton}) {
        button->SetBackgroundColour(theme.background);
        button->SetUseAlternateDeviceImage(theme.useLightImages);
    }
    m_lockText->SetForegroundColour(theme.text);
    m_menuText->SetForegroundColour(theme.text);

    MakeVolumeIcons();
    m_volumeSlider->SetBackgroundColour(theme.background);

    for (DeviceButton* button : {m_aButton, m_bButton}) {
        button->SetBackgroundColour(theme.background);
        button->SetForegroundColour(theme.text);
        button->SetUseAlternateDeviceImage(theme.useLightImages);
    }
    m_aText->SetForegroundColour(theme.text);
    m_bText->SetForegroundColour(theme.text);

    m_middleButton->SetBackgroundColour(theme.background);
    m_middleButton->SetUseAlternateDeviceImage(theme.useLightImages);
    for (DeviceButton* button : {m_upButton, m_rightButton, m_downButton, m_leftButton}) {
        button->SetBackgroundColour(theme.background);
        button->SetForegroundColour(theme.text);
        button->SetUseAlternateDeviceImage(theme.useLightImages);
    }
    // Full screen keeps its black surround until it is left.
    if (m_fullScreen) {
        // Has to come after the theme's colours, because it overwrites three of those set above.
        ApplyFullScreenColours();
    }
    Refresh(true);
    Update();
}

void DeviceInterfacePanel::ApplyFullScreenColours()
{
    m_screenBox->borderColour = *wxBLACK;
    m_screenBox->GetImageWindow()->SetBackgroundColour(*wxBLACK);
    SetBackgroundColour(*wxBLACK);
}

// A 400 x 240 screen at scale 1.5 gives 600 x 360 plus 9 on each side, so 618 x 378; in full
// screen it stays 400 x 240 and the scale is ignored. Each axis is rounded before the border is
// added.
wxSize DeviceInterfacePanel::ScreenBoxSize(const wxSize& lcdSize, double lcdScale, bool fullScreen)
{
    if (fullScreen) {
        return lcdSize;
    }
    // A scale that is NaN, infinite, zero or negative would give a nonsense box.
    const double scale = (std::isfinite(lcdScale) && lcdScale > 0.0) ? lcdScale : 1.0;
    return {static_cast<int>(std::round(lcdSize.x * scale)) + 2 * kBorder,
            static_cast<int>(std::round(lcdSize.y * scale)) + 2 * kBorder};
}

// Keeps the unscaled size and derives the box's size from it with the current scale and
// full-screen flag. SetFullScreen does not recompute the box's minimum size, so a change of mode
// reaches it through this method.
void DeviceInterfacePanel::SetDesiredLCDSize(const wxSize& lcdSize)
{
    m_desiredLCDSize = lcdSize;
    const wxSize size = ScreenBoxSize(lcdSize, m_lcdScale, m_fullScreen);
    m_screenBox->SetMinSize(size);
    m_screenBox->GetImageWindow()->SetMinSize(size);
    m_screenBox->GetErrorOverlay()->SetMinSize(size);
    m_screenBox->Layout();
    // Null during the call from Create; later calls refit the panel around the new minimum.
    if (GetSizer()) {
        GetSizer()->SetSizeHints(this);
    }
}

// Maps 0 to 255 onto the slider's 0 to 1, so 51 becomes 0.2. During a drag the slider ignores the
// new value, but the icon still follows it.
void DeviceInterfacePanel::UpdateVolume(unsigned char volume)
{
    m_volumeSlider->SetValue(volume / 255.0f);
    m_volumeSlider->SetIconImage(volume == 0 ? m_muteIcon : m_volumeIcon);
    m_volumeSlider->Refresh();
}

// The flag is set first because UpdateTheme reads it: on leaving, a flag still true would paint
// the surround black again. The showSideControls argument matters only on leaving; entering hides
// the side column either way.
void DeviceInterfacePanel::SetFullScreen(bool fullScreen, bool showSideControls)
{
    m_fullScreen = fullScreen;
    if (fullScreen) {
        m_mainSizer->Show(m_sideSizer, false);
        m_mainSizer->Show(m_bottomSizer, false);
        ApplyFullScreenColours();
    } else {
        m_mainSizer->Show(m_sideSizer, showSideControls);
        m_mainSizer->Show(m_bottomSizer, true);
        UpdateTheme();
    }
    m_mainSizer->SetSizeHints(this);
    m_screenBox->roundedCorners = !fullScreen;
    m_screenBox->Refresh();
}

// Hides the column's windows together through the sizer, then refits the panel so that the freed
// width is given up.
void DeviceInterfacePanel::HideSideControls()
{
    m_mainSizer->Show(m_sideSizer, false);
    m_mainSizer->SetSizeHints(this);
}

void DeviceInterfacePanel::ShowSideControls()
{
    m_mainSizer->Show(m_sideSizer, true);
    m_mainSizer->SetSizeHints(this);
}

// Runs no layout, so the buttons keep their places until the next one. Leaving full screen shows
// the bottom row with its windows, labels included.
void DeviceInterfacePanel::HideABLabels()
{
    m_aText->Hide();
    m_bText->Hide();
}

void DeviceInterfacePanel::ShowABLabels()
{
    m_aText->Show();
    m_bText->Show();
}

} // namespace VLK
