// The "Controllers" preferences page: which connected controller drives the
// device, and a dialog that edits that controller's bindings and dead zones.
// Everything goes through the GamePadControlManager.
#pragma once

#include "vlk_gamepad_export.h"

#include "vxgamepad.h"
#include "vxgamepadaction.h"

#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/preferences.h>

#include <vector>

class wxButton;
class wxChoice;
class wxFlexGridSizer;
class wxSlider;

namespace VLK VLK_GAMEPAD_EXPORT {

// Modeless editor for one pad. Edits stay in the controls until OK; Cancel, closing the window or
// losing the controller drops them. It destroys itself on close unless an outside handler deals
// with the close event first, so it must be created with new.
class GamePadConfigureDialog : public wxDialog
{
public:
    GamePadConfigureDialog(GamePad* pad, wxWindow* parent, const wxString& title);
    ~GamePadConfigureDialog() override;

    /// The pad being edited; null once its controller has gone.
    GamePad* GetGamePad() const { return _gamePad; }
    /// The editing controls (choices and sliders) in row order.
    const std::vector<wxControl*>& GetControls() const { return _controls; }

    // The row builders return the new control, already placed in the grid and recorded for saving.
    // `name` must be an identifier that OnSaveConfigurationAction recognises, since it decides
    // where the value goes.
    wxChoice* AddAxisMenuRowWithLabel(wxFlexGridSizer* sizer, const wxString& label, GamePadAction* current,
                                      const wxString& name);
    wxSlider* AddSliderRowWithLabel(wxFlexGridSizer* sizer, const wxString& label, float deadZone,
                                    const wxString& name);
    wxChoice* AddDPadMenuRowWithLabel(wxFlexGridSizer* sizer, const wxString& label, GamePadAction* current);
    wxChoice* AddButtonMenuRowWithLabel(wxFlexGridSizer* sizer, const wxString& label, GamePadAction* current,
                                        const wxString& name);

    void OnSaveConfigurationAction(wxCommandEvent& event);
    void OnConfigureFrameCancel(wxCommandEvent& event);
    void OnControllerDisconnect(wxCommandEvent& event);

private:
    // Takes over `actions` and hands each one to the choice. A `minimumWidth` of 0 leaves the
    // width to the control.
    wxChoice* AddMenuRow(wxFlexGridSizer* sizer, const wxString& label,
                         std::vector<std::unique_ptr<GamePadAction>> actions, GamePadAction* current,
                         const wxString& name, int minimumWidth);
    void AddRow(wxFlexGridSizer* sizer, const wxString& label, wxControl* control);
    void OnClose(wxCloseEvent& event);

    // Not owned. Compared by address with the object of a disconnect event.
    GamePad* _gamePad;
    // Child windows of the dialog, deleted by wxWidgets along with it.
    std::vector<wxControl*> _controls;
};

// The page's content. Choosing a controller applies at once through SaveChanges, without waiting
// for the preferences window to transfer its data.
class GamePadPreferencePanel : public wxPanel
{
public:
    explicit GamePadPreferencePanel(wxWindow* parent);
    ~GamePadPreferencePanel() override;

    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;

    void OnControllerChoiceUpdate(wxCommandEvent& event);
    void OnControllerChoiceAction(wxCommandEvent& event);
    void OnEditController(wxCommandEvent& event);
    void OnConfigureDialogClose(wxCloseEvent& event);

    // Changes what is shown and leaves the manager's current pad alone; SaveChanges goes the other
    // way.
    void UpdateWithSelection(const wxString& text);
    void SaveChanges();

    wxChoice* GetControllerChoice() const { return _controllerChoice; }
    wxButton* GetConfigureButton() const { return _configureButton; }
    GamePadConfigureDialog* GetConfigureDialog() const { return _configureDialog; }

private:
    wxChoice* _controllerChoice = nullptr;
    wxButton* _configureButton = nullptr;
    // Null while no dialog is open. Reset as soon as the dialog closes, ahead of its delayed
    // deletion, so a new one can be opened right away.
    GamePadConfigureDialog* _configureDialog = nullptr;
};

class GamePadPreferencePage : public wxPreferencesPage
{
public:
    wxString GetName() const override;
    wxBitmapBundle GetIcon() const override;
    wxWindow* CreateWindow(wxWindow* parent) override;
};

} // namespace VLK
