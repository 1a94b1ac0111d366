/*
 * Lets the user pick which connected controller is current and edit a controller's bindings and
 * dead zones in a modeless dialog. The panel lists pads by name and looks the name up in the
 * shared manager when it acts on it, since pads come and go while the page is open. The dialog
 * turns a pad's configuration into rows of choices and sliders, each carrying an identifier as its
 * window name; saving walks these controls and routes each value back by that name. Both windows
 * listen to the manager and unbind in their destructors. The panel keeps one dialog at a time and
 * forgets it on close.
 */
#include "vxgamepadpreferencepanel.h"

#include "OSXAdditions.h"
#include "vxgamepadconfiguration.h"
#include "vxgamepadcontrolmanager.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/translation.h>

namespace VLK {

// ---------------------------------------------------------------------------
// Configure dialog

GamePadConfigureDialog::GamePadConfigureDialog(GamePad* pad, wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title), _gamePad(pad)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(4, 0, 0);
    // The grid has four columns: margin, label, control, margin. These spacers fill the first row
    // completely, so the rows from AddRow start in the first column.
    for (int column = 0; column < 4; ++column) {
        grid->AddSpacer(8);
    }
    // A null pad or one without a configuration gives a dialog with its buttons but no rows.
    GamePadConfiguration* configuration = pad ? pad->Configuration() : nullptr;
    if (pad && configuration) {
        if (pad->HasLeftStick()) {
            AddAxisMenuRowWithLabel(grid, _("Left Stick:"), configuration->LeftStickAction(),
                                    GamePadButtonLeftStick);
            AddSliderRowWithLabel(grid, _("Left Dead Zone:"), configuration->LeftDeadZone(),
                                  GamePadLeftDeadZone);
        }
        if (pad->HasRightStick()) {
            AddAxisMenuRowWithLabel(grid, _("Right Stick:"), configuration->RightStickAction(),
                                    GamePadButtonRightStick);
            AddSliderRowWithLabel(grid, _("Right Dead Zone:"), configuration->RightDeadZone(),
                                  GamePadRightDeadZone);
        }
        if (pad->HasDPad()) {
            AddDPadMenuRowWithLabel(grid, _("D-Pad:"), configuration->DPadAction());
        }
        // The identifier becomes the control's name, and saving turns it back into the button
        // through ButtonForIdentifier.
        for (SDL_GameControllerButton button : pad->Buttons()) {
            AddButtonMenuRowWithLabel(grid, pad->LabelForButtonType(button) + _(":"),
                                      configuration->GetButtonAction(button),
                                      pad->IdentifierForButtonType(button));
        }
    }
    sizer->Add(grid);
    sizer->AddSpacer(8);
    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxALIGN_RIGHT | wxRIGHT, 8);
    sizer->AddSpacer(16);
    SetSizerAndFit(sizer);

    GamePadControlManager::sharedInstance()->Bind(vxEVENT_CONTROLLER_DISCONNECTED,
                                                  &GamePadConfigureDialog::OnControllerDisconnect, this);
    // These handlers take over from wxDialog's own, which would just hide a modeless dialog on OK
    // or Cancel. They do not skip their events, so the base class handling stays out.
    Bind(wxEVT_BUTTON, &GamePadConfigureDialog::OnSaveConfigurationAction, this, wxID_OK);
    Bind(wxEVT_BUTTON, &GamePadConfigureDialog::OnConfigureFrameCancel, this, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, &GamePadConfigureDialog::OnClose, this);
}

GamePadConfigureDialog::~GamePadConfigureDialog()
{
    // Event type, method and handler must be the same as in the constructor's Bind, or the entry
    // is not found.
    GamePadControlManager::sharedInstance()->Unbind(vxEVENT_CONTROLLER_DISCONNECTED,
                                                    &GamePadConfigureDialog::OnControllerDisconnect, this);
}

// Adds exactly four cells, one grid row. A cell more or less would shift all the rows after it.
void GamePadConfigureDialog::AddRow(wxFlexGridSizer* sizer, const wxString& label, wxControl* control)
{
    sizer->AddSpacer(20);
    auto* text = new wxStaticText(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT);
    sizer->Add(text, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxTOP | wxRIGHT, 8);
    sizer->Add(control, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxTOP, 8);
    sizer->AddSpacer(20);
    _controls.push_back(control);
}

// Fills a choice with one entry per action and preselects the one that bears the current action's
// name. Names are compared because the offered actions are separate objects from the configured
// one, so their addresses differ.
wxChoice* GamePadConfigureDialog::AddMenuRow(wxFlexGridSizer* sizer, const wxString& label,
                                             std::vector<std::unique_ptr<GamePadAction>> actions,
                                             GamePadAction* current, const wxString& name, int minimumWidth)
{
    auto* choice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                wxDefaultValidator, name);
    if (minimumWidth > 0) {
        choice->SetMinSize(wxSize(minimumWidth, -1));
    }
    const wxString currentName = current ? current->Name() : wxString();
    // Entry 0 is the fallback when there is no current action or no entry has its name.
    int selection = 0;
    for (auto& action : actions) {
        // The name is read before the action is released, since `action` is null afterwards.
        const wxString text = action->Name();
        // The menu owns the action until saving takes it out.
        const int index = choice->Append(text, action.release());
        // The index is still 0 until a later entry matches; from then on further entries of the
        // same name are passed over. With A, B, B and current B, index 1 stays selected.
        if (current && text == currentName && selection == 0) {
            selection = index;
        }
    }
    choice->SetSelection(selection);
    AddRow(sizer, label, choice);
    return choice;
}

wxChoice* GamePadConfigureDialog::AddAxisMenuRowWithLabel(wxFlexGridSizer* sizer, const wxString& label,
                                                          GamePadAction* current, const wxString& name)
{
    // Each row asks for its own set of actions, because each choice deletes the client objects it
    // holds and two rows could not share them.
    return AddMenuRow(sizer, label, GamePadControlManager::StickActions(), current, name, 250);
}

wxSlider* GamePadConfigureDialog::AddSliderRowWithLabel(wxFlexGridSizer* sizer, const wxString& label,
                                                        float deadZone, const wxString& name)
{
    // The slider works in whole hundredths: a dead zone of 0.25 is shown as 25, and saving divides
    // by 100 to get 0.25 back.
    auto* slider = new wxSlider(this, wxID_ANY, static_cast<int>(deadZone * 100.0f), 0, 100,
                                wxDefaultPosition, wxDefaultSize, wxSL_HORIZONTAL, wxDefaultValidator, name);
    AddRow(sizer, label, slider);
    return slider;
}

wxChoice* GamePadConfigureDialog::AddDPadMenuRowWithLabel(wxFlexGridSizer* sizer, const wxString& label,
                                                          GamePadAction* current)
{
    return AddMenuRow(sizer, label, GamePadControlManager::DPadActions(), current, GamePadDPad, 0);
}

wxChoice* GamePadConfigureDialog::AddButtonMenuRowWithLabel(wxFlexGridSizer* sizer, const wxString& label,
                                                            GamePadAction* current, const wxString& name)
{
    return AddMenuRow(sizer, label, GamePadControlManager::ButtonActions(), current, name, 0);
}

// Moves the edited values into the configuration, has the manager save it, then closes. Closing is
// part of the job: the chosen entries have given up their actions, so a second pass over the same
// controls would find none there.
void GamePadConfigureDialog::OnSaveConfigurationAction(wxCommandEvent&)
{
    GamePadControlManager* manager = GamePadControlManager::sharedInstance();
    // Never through a pad that has gone, even if its event is still on its way.
    GamePad* pad = _gamePad ? manager->GamePadForController(_gamePad->Controller()) : nullptr;
    // The manager must still answer with this very object. If it has no pad for the controller, or
    // another one, nothing is written and the dialog closes.
    if (pad != _gamePad || !pad || !pad->Configuration()) {
        _gamePad = nullptr;
        Close(true);
        return;
    }
    if (pad == manager->CurrentGamePad()) {
        // Released through the bindings that pressed them, before they are replaced.
        manager->ReleaseHeldInput();
    }
    GamePadConfiguration* configuration = pad->Configuration();
    for (wxControl* control : _controls) {
        const wxString name = control->GetName();
        // Sliders are told from choices by type; the name then says which stick the value belongs
        // to.
        if (auto* slider = dynamic_cast<wxSlider*>(control)) {
            const float deadZone = static_cast<float>(slider->GetValue()) / 100.0f;
            if (name == GamePadLeftDeadZone) {
                configuration->SetLeftDeadZone(deadZone);
            } else if (name == GamePadRightDeadZone) {
                configuration->SetRightDeadZone(deadZone);
            }
            continue;
        }
        auto* choice = dynamic_cast<wxChoice*>(control);
        if (!choice) {
            continue;
        }
        const int selection = choice->GetSelection();
        // Stays null when nothing is selected, and the setter below then receives a null action.
        std::unique_ptr<GamePadAction> action;
        if (selection != wxNOT_FOUND) {
            // Detaching takes the action out of the choice, which would otherwise delete it along
            // with its entries. The entries not chosen remain the choice's to delete.
            action.reset(
                static_cast<GamePadAction*>(choice->DetachClientObject(static_cast<unsigned>(selection))));
        }
        if (name == GamePadButtonLeftStick) {
            configuration->SetLeftStickAction(std::move(action));
        } else if (name == GamePadButtonRightStick) {
            configuration->SetRightStickAction(std::move(action));
        } else if (name == GamePadDPad) {
            configuration->SetDPadAction(std::move(action));
        } else {
            // A name that is neither a stick nor the D-pad is a button identifier, as given by
            // IdentifierForButtonType when the row was built.
            configuration->SetButtonAction(std::move(action), pad->ButtonForIdentifier(name));
        }
    }
    // Comes after the loop so that the manager sees the complete set of new values.
    manager->SaveConfigurationForGamePad(pad);
    Close(true);
}

// Nothing needs undoing: edits live in the controls until OK, and the offered actions are deleted
// with their choices.
void GamePadConfigureDialog::OnConfigureFrameCancel(wxCommandEvent&)
{
    Close(true);
}

void GamePadConfigureDialog::OnControllerDisconnect(wxCommandEvent& event)
{
    // Handlers bound with Bind run newest first, so an open dialog gets this event before the
    // panel that created it. Without Skip the panel would not refresh its list.
    event.Skip();
    // The address alone is compared, so events for other pads leave the dialog open.
    if (_gamePad && event.GetEventObject() == _gamePad) {
        // Closed for good: a hidden dialog would keep a pad that is gone.
        _gamePad = nullptr;
        Close(true);
    }
}

// Destroy puts off the deletion of a top-level window until idle time, so the handler that called
// Close can still return through this object.
void GamePadConfigureDialog::OnClose(wxCloseEvent&)
{
    // A dialog that nobody else closes (the panel destroys its own).
    Destroy();
}

// ---------------------------------------------------------------------------
// Preferences panel

GamePadPreferencePanel::GamePadPreferencePanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(16);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, _("Controller:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    _controllerChoice = new wxChoice(this, wxID_ANY);
    _controllerChoice->SetMinSize(wxSize(300, _controllerChoice->GetBestSize().y));
    row->Add(_controllerChoice, 1, wxEXPAND | wxRIGHT, 0);
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, 20);
    sizer->AddSpacer(12);
    _configureButton = new wxButton(this, wxID_ANY, _("Configure..."));
    sizer->Add(_configureButton, 0, wxALIGN_RIGHT | wxRIGHT, 20);
    sizer->AddSpacer(20);
    SetSizerAndFit(sizer);

    GamePadControlManager* manager = GamePadControlManager::sharedInstance();
    // Both events lead to the same handler, which rebuilds the whole list instead of adding or
    // removing one entry.
    manager->Bind(vxEVENT_CONTROLLER_CONNECTED, &GamePadPreferencePanel::OnControllerChoiceUpdate, this);
    manager->Bind(vxEVENT_CONTROLLER_DISCONNECTED, &GamePadPreferencePanel::OnControllerChoiceUpdate, this);
    _controllerChoice->Bind(wxEVT_CHOICE, &GamePadPreferencePanel::OnControllerChoiceAction, this);
    _configureButton->Bind(wxEVT_BUTTON, &GamePadPreferencePanel::OnEditController, this);
    // Starts on "None"; TransferDataToWindow brings in the current pad later.
    UpdateWithSelection(wxString());
}

GamePadPreferencePanel::~GamePadPreferencePanel()
{
    GamePadControlManager* manager = GamePadControlManager::sharedInstance();
    manager->Unbind(vxEVENT_CONTROLLER_CONNECTED, &GamePadPreferencePanel::OnControllerChoiceUpdate, this);
    manager->Unbind(vxEVENT_CONTROLLER_DISCONNECTED, &GamePadPreferencePanel::OnControllerChoiceUpdate, this);
}

// Rebuilds the list from the manager's pads and selects the one named `text`; if no pad has that
// name, "None" stays selected. SetSelection sends no wxEVT_CHOICE, so calling this neither saves
// anything nor re-enters OnControllerChoiceAction.
void GamePadPreferencePanel::UpdateWithSelection(const wxString& text)
{
    _controllerChoice->Clear();
    _controllerChoice->Append(_("None"));
    _controllerChoice->SetSelection(0);
    for (const auto& pad : GamePadControlManager::sharedInstance()->GamePads()) {
        const int index = _controllerChoice->Append(pad->Name());
        if (pad->Name() == text) {
            _controllerChoice->SetSelection(index);
        }
    }
    // Entry 0 is "None", which has nothing to configure.
    _configureButton->Enable(_controllerChoice->GetSelection() > 0);
}

// wxWidgets calls this to fill the page, so the selection starts from the manager's current pad
// and not from an earlier state of the list.
bool GamePadPreferencePanel::TransferDataToWindow()
{
    GamePad* current = GamePadControlManager::sharedInstance()->CurrentGamePad();
    UpdateWithSelection(current ? current->Name() : wxString());
    return true;
}

bool GamePadPreferencePanel::TransferDataFromWindow()
{
    SaveChanges();
    return true;
}

// The text is passed on before the list is cleared, and the refill selects the entry again by
// name. SaveChanges then reads the selection from the fresh list.
void GamePadPreferencePanel::OnControllerChoiceAction(wxCommandEvent& event)
{
    UpdateWithSelection(event.GetString());
    SaveChanges();
}

void GamePadPreferencePanel::SaveChanges()
{
    GamePadControlManager* manager = GamePadControlManager::sharedInstance();
    const int selection = _controllerChoice->GetSelection();
    // Covers both "None" (0) and no selection at all (wxNOT_FOUND, -1).
    if (selection <= 0) {
        manager->SetCurrentGamePad(nullptr, true);
        return;
    }
    // By name: the list may have changed since the choice was filled.
    if (GamePad* pad =
            manager->GamePadNamed(_controllerChoice->GetString(static_cast<unsigned>(selection)))) {
        manager->SetCurrentGamePad(pad, true);
    } else {
        // The pad went before the page heard of it: show what is there and
        // leave the stored choice alone.
        UpdateWithSelection(wxString());
    }
}

// Refreshes the list after a pad came or went while keeping the user's selection. The old names
// and selection have to be collected first, because UpdateWithSelection clears them.
void GamePadPreferencePanel::OnControllerChoiceUpdate(wxCommandEvent& event)
{
    wxString text;
    const int selection = _controllerChoice->GetSelection();
    wxArrayString kept;
    // Starts at 1 to leave out "None".
    for (unsigned index = 1; index < _controllerChoice->GetCount(); ++index) {
        kept.Add(_controllerChoice->GetString(index));
    }
    // A selected pad is kept by name, as its index may change. If it is the one that left, the
    // refill falls back to "None".
    if (selection > 0) {
        text = _controllerChoice->GetString(static_cast<unsigned>(selection));
    } else if (GamePad* current = GamePadControlManager::sharedInstance()->CurrentGamePad()) {
        // With "None" selected, the current pad is taken up just when it is new to the list. If A
        // was listed and B arrives as current, B gets selected; if A is current, it was already on
        // offer, so "None" stands.
        if (kept.Index(current->Name()) == wxNOT_FOUND) {
            text = current->Name();
        }
    }
    UpdateWithSelection(text);
    event.Skip();
}

// Opens the dialog for the selected pad, or raises the one already open, so two dialogs never edit
// from the same panel at once.
void GamePadPreferencePanel::OnEditController(wxCommandEvent&)
{
    if (_configureDialog) {
        _configureDialog->Raise();
        return;
    }
    const int selection = _controllerChoice->GetSelection();
    if (selection <= 0 || static_cast<unsigned>(selection) >= _controllerChoice->GetCount()) {
        return;
    }
    GamePad* pad = GamePadControlManager::sharedInstance()->GamePadNamed(
        _controllerChoice->GetString(static_cast<unsigned>(selection)));
    // The pad has left since the list was filled: the list is rebuilt and no dialog opens.
    if (!pad) {
        UpdateWithSelection(wxString());
        return;
    }
    _configureDialog = new GamePadConfigureDialog(pad, this, _("Configure") + " " + pad->Name());
    // Bound after the dialog's own close handler and therefore called before it, which lets the
    // panel clear its pointer first.
    _configureDialog->Bind(wxEVT_CLOSE_WINDOW, &GamePadPreferencePanel::OnConfigureDialogClose, this);
    _configureDialog->Centre(wxBOTH);
    _configureDialog->Show();
}

// Returning without Skip keeps the dialog's OnClose from running, so Destroy is called once. A
// close event from a window other than the current dialog is passed on.
void GamePadPreferencePanel::OnConfigureDialogClose(wxCloseEvent& event)
{
    if (_configureDialog && event.GetEventObject() == _configureDialog) {
        _configureDialog->Destroy();
        _configureDialog = nullptr;
        return;
    }
    event.Skip();
}

// ---------------------------------------------------------------------------
// Preferences page

wxString GamePadPreferencePage::GetName() const
{
    return _("Controllers");
}

wxBitmapBundle GamePadPreferencePage::GetIcon() const
{
    return OSXBitmapBundleFromImage("toolbar-prefs-controller", true);
}

// The parent window owns the panel and deletes it, as usual for wxWidgets children.
wxWindow* GamePadPreferencePage::CreateWindow(wxWindow* parent)
{
    return new GamePadPreferencePanel(parent);
}

} // namespace VLK
