#include "MainFrame.h"

#include "BackupStore.h"
#include "KXWxAdditions.h"
#include "LineQueue.h"
#include "LogAccumulator.h"
#include "TerminationSignals.h"
#include "VXBox.h"

#include <wx/aboutdlg.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/clipbrd.h>
#include <wx/dcbuffer.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/graphics.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include <algorithm>

// clang-format off
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_CLOSE(MainFrame::OnClose)
    EVT_MENU(wxID_EXIT, MainFrame::OnQuit)
    EVT_MENU(wxID_ABOUT, MainFrame::OnAbout)
    EVT_MENU(MainFrame::ID_CopyLog, MainFrame::OnCopyLog)
    EVT_MENU(MainFrame::ID_BackUp, MainFrame::OnBackUp)
    EVT_MENU(MainFrame::ID_Restore, MainFrame::OnRestore)
wxEND_EVENT_TABLE();
// clang-format on

namespace {

/// The text shown under the step while a close request waits for the update.
wxString UpdateCloseNote()
{
    return _("The Vellamox Utility will close when the update has finished.");
}

/// The serial number of the device chosen, as its backups are filed.
wxString SerialOf(const DeviceIdentity& device, const DeviceConnection& connection)
{
    return device.serialNumber.empty() ? connection.GetSerialNumber() : device.serialNumber;
}

} // namespace

MainFrame::MainFrame(const wxString& title)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE & ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX))
{
    // Before anything logs: the records of the first connection and its
    // greeting belong in the copied log too. The chain becomes the active
    // target and hands every record first to the standard-output target, then
    // to the accumulator.
    auto accumulator = std::make_unique<LogAccumulator>();
    m_logAccumulator = accumulator.get();
    m_logChain = std::make_unique<wxLogChain>(accumulator.release());

    // First of the window's parts, so that everything below may rely on it.
    m_connection = std::make_unique<DeviceConnection>(this);
    m_closeNote = UpdateCloseNote();

    setupMenu();

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(16);
    auto* upgradeButton = new wxButton(this, wxID_ANY, _("Upgrade Firmware..."));
    upgradeButton->Bind(wxEVT_BUTTON, &MainFrame::OnUpgradeFirmware, this);
    sizer->Add(upgradeButton, wxSizerFlags(0).CentreHorizontal().Border(wxLEFT | wxRIGHT));
    sizer->AddSpacer(8);
    auto* resetButton = new wxButton(this, wxID_ANY, _("Reset Vellamox..."));
    resetButton->Bind(wxEVT_BUTTON, &MainFrame::OnReset, this);
    sizer->Add(resetButton, wxSizerFlags(0).CentreHorizontal().Border(wxLEFT | wxRIGHT));
    m_statusBox = new VLK::VXBox(this, VLK::VXBoxTypeCustom, 0, wxDefaultPosition, wxSize(16, 16));
    sizer->Add(m_statusBox, wxSizerFlags(0).Right().DoubleBorder(wxALL));

    sizer->SetMinSize(400, 50);
    SetSizerAndFit(sizer);
    Centre(wxBOTH);

    // Look now rather than at the first timer tick, so that the first paint of
    // the status light is already right.
    m_connection->RefreshDeviceConnections();
    EnableDeviceCommands();
    m_statusBox->paintCallback = [this](VLK::VXBox* box, const wxRect& rect) { PaintStatus(box, rect); };
}

MainFrame::~MainFrame()
{
    // Normally gone in OnClose already; a window deleted without a close event
    // must still stop the reader thread before the frame goes.
    m_connection.reset();
    // Restores the previous log target and deletes the accumulator.
    m_logChain.reset();
}

void MainFrame::setupMenu()
{
    auto* fileMenu = new wxMenu;
    // No handler in the window: the command travels on to the application,
    // which closes whichever of its windows is active.
    fileMenu->Append(ID_BackUp, _("&Back Up Games and Data...\tCtrl-B"));
    fileMenu->Append(ID_Restore, _("&Restore Games and Data...\tCtrl-R"));
    fileMenu->AppendSeparator();
    fileMenu->Append(wxID_CLOSE, _("Close &Window\tCtrl-W"));
    fileMenu->Append(wxID_EXIT, _("&Exit\tCtrl-Q"));
    fileMenu->Append(wxID_ABOUT, wxString::Format(_("About %s"), wxTheApp->GetAppDisplayName()));

    auto* menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, _("&File"));
    SetMenuBar(menuBar);

    auto* helpMenu = new wxMenu;
    helpMenu->Append(ID_CopyLog, _("Copy &Log Messages"));
    menuBar->Append(helpMenu, _("&Help"));
}

void MainFrame::EnableDeviceCommands()
{
    wxMenuBar* bar = GetMenuBar();
    if (!bar) {
        return;
    }
    const bool enable = m_connection && m_connection->ConnectionIsOpen() && !m_updateRunning;
    bar->Enable(ID_BackUp, enable);
    bar->Enable(ID_Restore, enable);
}

void MainFrame::HoldCloseUntilUpdateEnds()
{
    m_closePending = true;
    if (m_progress) {
        m_progress->Pulse(m_progressMessage + "\n\n" + m_closeNote);
    }
}

void MainFrame::OnTerminationSignal(int signal)
{
    if (m_closeSignal == 0) {
        m_closeSignal = signal;
        wxLogMessage("%s received: the Vellamox Utility will close when the update has finished.",
                     TerminationSignals::Name(signal));
    }
    HoldCloseUntilUpdateEnds();
}

void MainFrame::OnClose(wxCloseEvent&)
{
    if (m_updateRunning) {
        // The update is still using the connection from inside its handler;
        // the window closes as soon as that handler has returned. Until then
        // the progress dialog says so, or the request would seem ignored.
        HoldCloseUntilUpdateEnds();
        return;
    }
    if (m_closeSignal != 0) {
        wxLogMessage("The update has finished; closing as %s asked.",
                     TerminationSignals::Name(m_closeSignal));
    }
    // reset() clears the pointer before deleting, so the last state callback
    // already paints the light as disconnected.
    m_connection.reset();
    Destroy();
}

void MainFrame::OnQuit(wxCommandEvent&)
{
    Close(true);
}

void MainFrame::OnAbout(wxCommandEvent&)
{
    wxAboutDialogInfo info;
    info.SetName(wxTheApp->GetAppDisplayName());
    wxAboutBox(info, this);
}

void MainFrame::OnCopyLog(wxCommandEvent&)
{
    const wxString text = m_logAccumulator ? m_logAccumulator->GetText() : wxString();
    bool copied = false;
    if (wxTheClipboard->Open()) {
        if (!text.empty()) {
            wxTheClipboard->Clear();
            copied = wxTheClipboard->SetData(new wxTextDataObject(text));
            // Leave the text with the system so that it outlives the program.
            wxTheClipboard->Flush();
        }
        wxTheClipboard->Close();
    }
    if (!copied) {
        wxBell();
    }
}

void MainFrame::DeviceStateChanged(bool)
{
    EnableDeviceCommands();
    // The paint callback asks the connection itself.
    if (m_statusBox) {
        m_statusBox->Refresh(true);
    }
}

void MainFrame::PaintStatus(VLK::VXBox* box, const wxRect& rect)
{
    const bool connected = m_connection && m_connection->ConnectionIsOpen();
    const wxColour colour = connected ? wxColour(0, 255, 0, 255) : wxColour(255, 0, 0, 255);
    const wxString tip = connected ? _("Vellamox is connected") : _("Vellamox is disconnected");
    // Only on change: setting a tooltip from inside every paint would make GTK
    // rebuild it each time.
    if (box->GetToolTipText() != tip) {
        box->SetToolTip(tip);
    }

    wxAutoBufferedPaintDC dc(box);
    dc.SetBackground(*wxTRANSPARENT_BRUSH);
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (!gc) {
        return;
    }
    gc->SetPen(wxPen(VLK::KXColorWithEffect(colour, VLK::KXColorEffectContrast), 1, wxPENSTYLE_SOLID));
    gc->SetBrush(wxBrush(colour, wxBRUSHSTYLE_SOLID));
    const double width = rect.width - 2;
    const double height = rect.height - 2;
    gc->DrawRoundedRectangle(1, 1, width, height, height / 2);
}

int MainFrame::ShowMessage(const wxString& message, const wxString& caption, long style,
                           const wxString& yesLabel, const wxString& noLabel, const wxString& cancelLabel)
{
    wxMessageDialog dialog(this, message, caption, style);
    if (!cancelLabel.empty()) {
        dialog.SetYesNoCancelLabels(yesLabel, noLabel, cancelLabel);
    } else if (!yesLabel.empty() || !noLabel.empty()) {
        dialog.SetYesNoLabels(yesLabel, noLabel);
    }
    return dialog.ShowModal();
}

int MainFrame::ChooseBackup(const wxString& message, const wxString& caption, const wxArrayString& choices)
{
    wxSingleChoiceDialog dialog(this, message, caption, choices);
    return dialog.ShowModal() == wxID_OK ? dialog.GetSelection() : -1;
}

bool MainFrame::ChooseFile(const wxString& title, const wxString& wildcard, wxString& path)
{
    wxFileDialog dialog(this, title, wxEmptyString, wxEmptyString, wildcard,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) {
        return false;
    }
    path = dialog.GetPath();
    return true;
}

bool MainFrame::IsAltKeyDown() const
{
    return wxGetKeyState(WXK_ALT);
}

bool MainFrame::CheckForVellamox()
{
    if (m_connection && m_connection->ConnectionIsOpen()) {
        return true;
    }
    // Connected, but taken: plugging it in again would not help.
    if (m_connection && m_connection->DeviceUpdatedElsewhere()) {
        ShowMessage(_("The Vellamox is being updated by another program. Wait until the update has finished "
                      "and try again."),
                    _("Vellamox in Use"), wxOK | wxICON_INFORMATION);
    } else if (m_connection && m_connection->PortInUseElsewhere()) {
        ShowMessage(_("Another program is using the Vellamox. Close that program and try again."),
                    _("Vellamox in Use"), wxOK | wxICON_INFORMATION);
    } else {
        ShowMessage("Please plug-in and unlock your Vellamox and try again.", "Connect a Vellamox",
                    wxOK | wxICON_INFORMATION);
    }
    return false;
}

void MainFrame::OnReset(wxCommandEvent&)
{
    if (!CheckForVellamox()) {
        return;
    }
    // The device is the one connected now, before the question: device
    // events go on meanwhile, and the window may move on to another one.
    const DeviceIdentity chosen = m_connection->ChosenDevice();
    wxString question = FactoryResetWarning();
    if (m_connection->OtherDevicesConnected()) {
        question += "\n\n" + wxString::Format(_("Vellamox: %s"), chosen.Describe());
    }
    for (;;) {
        const int answer =
            ShowMessage(question, "Reset Vellamox", wxYES_NO | wxCANCEL | wxYES_DEFAULT | wxICON_WARNING,
                        _("Reset"), _("Back Up First"), _("Cancel"));
        if (answer == wxID_YES) {
            break;
        }
        // Whatever the backup's end, the owner decides again with its
        // message in mind; a window about to close asks nothing more.
        if (answer != wxID_NO || m_updateRunning || !BackUpDevice(chosen)) {
            return;
        }
    }
    // The device answers nothing either way; what happened goes to the log.
    const ResetResult result = SendFactoryReset(*m_connection, chosen);
    if (result.code == ResetCode::Sent) {
        wxLogMessage("%s", result.message);
    } else {
        wxLogMessage("The factory reset was not sent: %s.", result.message);
    }
}

namespace {

/// Marks the update as running for the lifetime of the scope; a close that was
/// held back meanwhile is carried out once the outermost scope has ended.
class UpdateScope
{
public:
    UpdateScope(MainFrame& frame, bool& running, bool& closePending)
        : m_frame(frame), m_running(running), m_closePending(closePending), m_wasRunning(running)
    {
        m_running = true;
        m_frame.EnableDeviceCommands();
    }
    ~UpdateScope()
    {
        m_running = m_wasRunning;
        m_frame.EnableDeviceCommands();
        if (!m_running && m_closePending) {
            m_closePending = false;
            MainFrame* frame = &m_frame;
            frame->CallAfter([frame] { frame->Close(true); });
        }
    }
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

private:
    MainFrame& m_frame;
    bool& m_running;
    bool& m_closePending;
    bool m_wasRunning;
};

} // namespace

void MainFrame::OnUpgradeFirmware(wxCommandEvent&)
{
    if (!CheckForVellamox()) {
        return;
    }
    // Chosen before the file dialogs, during which the window may move on.
    const DeviceIdentity chosen = m_connection->ChosenDevice();
    // Firmware files (.vxfw) are for people who know what they are doing.
    const wxString osFiles = _("Vellamox OS files (*.vxos)|*.vxos");
    const wxString wildcard =
        IsAltKeyDown() ? osFiles + "|" + _("Vellamox vxfw files (*.vxfw)|*.vxfw") : osFiles;
    wxString osPath;
    if (!ChooseFile(_("Select a Vellamox OS file"), wildcard, osPath)) {
        return;
    }
    wxString keyPath;
    if (!ChooseFile(_("Select a Vellamox OS key file"), _("Vellamox OS Key files (*.vxkey)|*.vxkey"),
                    keyPath)) {
        keyPath.clear(); // the update goes on without a key
    }
    // Holding Alt as the key dialog closes allows going back to an older version.
    const bool allowOlder = IsAltKeyDown();

    const UpdateScope scope(*this, m_updateRunning, m_closePending);
    const wxString result = UpdateDeviceFirmware(osPath, keyPath, allowOlder, chosen);
    if (m_closeSignal != 0) {
        // The program was asked to end: nobody may be there to answer a
        // message box (a logout, say).
        wxLogMessage("%s", result);
        return;
    }
    ShowMessage(result, _("Firmware Update"), wxOK);
}

WindowProgress::WindowProgress(MainFrame& frame, wxProgressDialog& dialog) : m_frame(frame), m_dialog(dialog)
{
    m_frame.m_progress = &m_dialog;
}

WindowProgress::~WindowProgress()
{
    m_frame.m_progress = nullptr;
}

void WindowProgress::OnProgress(const OperationProgress& progress)
{
    m_frame.m_progressMessage = progress.message;
    wxString text = progress.message;
    if (m_frame.m_closePending) {
        text += "\n\n" + m_frame.m_closeNote;
    }
    if (progress.fraction >= 0) {
        // The maximum itself would hide the dialog (auto-hide).
        const int value = std::min(99, static_cast<int>(progress.fraction * 100));
        m_dialog.Update(value, text);
    } else {
        m_dialog.Pulse(text);
    }
}

wxString MainFrame::UpdateDeviceFirmware(const wxString& osPath, const wxString& keyPath, bool allowOlder,
                                         const DeviceIdentity& device)
{
    const UpdateScope scope(*this, m_updateRunning, m_closePending);
    // The trailing spaces widen the dialog so that the longer step texts fit.
    wxProgressDialog progress(_("Updating Vellamox"), _("Updating firmware...") + wxString(' ', 70), 100,
                              this, wxPD_AUTO_HIDE | wxPD_SMOOTH);
    m_closeNote = UpdateCloseNote();
    WindowProgress observer(*this, progress);
    FirmwareUpdate update(*m_connection, &observer);
    update.SetTimings(m_timings);
    if (device.IsKnown()) {
        update.SetDevice(device);
    }
    // Taken now: after a failure the device may be gone.
    const wxString serial = SerialOf(device, *m_connection);
    // Ending the program half way would leave the device a disk with the copy
    // on it: a request to end waits, like the close box, for the update's end.
    const TerminationSignals signals([this](int signal) { OnTerminationSignal(signal); });
    const UpdateResult result = update.Run(osPath, keyPath, allowOlder);
    // Once the device has been asked to become a disk, its games and data may
    // be at stake: the owner learns whether a backup can bring them back.
    if (result.code == UpdateCode::Success || result.step < UpdateStep::OpenDataDisk) {
        return result.message;
    }
    return result.message + "\n\n" + BackupNote(serial);
}

wxString MainFrame::BackupNote(const wxString& serialNumber) const
{
    if (!serialNumber.empty()) {
        // Newest first.
        for (const backupstore::Listed& backup :
             backupstore::List(backupstore::DefaultRoot(), backupstore::FolderNameOf(serialNumber))) {
            if (backup.complete) {
                return wxString::Format(_("The newest backup of this Vellamox's games and data is in %s."),
                                        backup.folder);
            }
        }
    }
    return _("There is no backup of this Vellamox's games and data.");
}

void MainFrame::Prepare(DataDiskOperation& operation, const DeviceIdentity& device)
{
    operation.SetTimings(
        {m_timings.diskEject, m_timings.dataDisk, m_timings.device, m_timings.ejectRetryPause});
    operation.SetDevice(device);
    // Unlike an update, a backup or restore may stop early and still leave
    // the device as it was: a close need not wait for the whole copy.
    operation.SetStopRequest([this] { return m_closePending; });
}

DataDiskResult MainFrame::RunOnDataDisk(const wxString& title, const wxString& closeNote,
                                        const std::function<DataDiskResult(ProgressObserver&)>& run)
{
    const UpdateScope scope(*this, m_updateRunning, m_closePending);
    wxProgressDialog progress(title, title + wxString(' ', 70), 100, this, wxPD_AUTO_HIDE | wxPD_SMOOTH);
    m_closeNote = closeNote;
    WindowProgress observer(*this, progress);
    const TerminationSignals signals([this](int signal) { OnTerminationSignal(signal); });
    const DataDiskResult result = run(observer);
    // The scope carries the close out once it ends; the caller asks nothing
    // more of the user then.
    m_closeRequested = m_closePending;
    return result;
}

bool MainFrame::BackUpDevice(const DeviceIdentity& device)
{
    const DataDiskResult result = RunOnDataDisk(
        _("Backing Up Vellamox"), _("The Vellamox Utility will close when the backup has stopped."),
        [&](ProgressObserver& observer) {
            DataDiskBackup backup(*m_connection, &observer);
            Prepare(backup, device);
            return backup.Run();
        });
    if (m_closeSignal != 0) {
        // Nobody may be there to answer a message box (a logout, say).
        wxLogMessage("%s", result.message);
        return false;
    }
    ShowMessage(result.message, _("Back Up Games and Data"),
                wxOK | (result.code == DataDiskCode::Success ? wxICON_INFORMATION : wxICON_ERROR));
    return !m_closeRequested;
}

void MainFrame::OnBackUp(wxCommandEvent&)
{
    if (m_updateRunning || !CheckForVellamox()) {
        return;
    }
    BackUpDevice(m_connection->ChosenDevice());
}

void MainFrame::OnRestore(wxCommandEvent&)
{
    if (m_updateRunning || !CheckForVellamox()) {
        return;
    }
    // Chosen before the questions, during which the window may move on.
    const DeviceIdentity chosen = m_connection->ChosenDevice();
    const wxString serial = SerialOf(chosen, *m_connection);
    const wxString caption = _("Restore Games and Data");
    const wxString root = backupstore::DefaultRoot();
    std::vector<backupstore::Listed> backups;
    if (!serial.empty()) {
        for (backupstore::Listed& backup : backupstore::List(root, backupstore::FolderNameOf(serial))) {
            if (backup.complete) {
                backups.push_back(std::move(backup));
            }
        }
    }
    if (backups.empty()) {
        ShowMessage(
            wxString::Format(_("There is no complete backup of this Vellamox (%s) in %s."), serial, root),
            caption, wxOK | wxICON_INFORMATION);
        return;
    }
    wxArrayString choices;
    for (const backupstore::Listed& backup : backups) {
        choices.Add(wxString::Format(_("%s: %llu files, %s"), wxString::FromUTF8(backup.manifest.created),
                                     static_cast<unsigned long long>(backup.files),
                                     wxFileName::GetHumanReadableSize(wxULongLong(backup.bytes))));
    }
    const int index =
        ChooseBackup(_("Which backup should be written back onto the Vellamox?"), caption, choices);
    if (index < 0 || static_cast<size_t>(index) >= backups.size()) {
        return;
    }
    const backupstore::Listed& backup = backups[index];
    const wxString madeOf =
        TextFromBytes(backup.manifest.serialNumber.data(), backup.manifest.serialNumber.size());
    bool otherDevice = false;
    if (madeOf != serial) {
        const int answer = ShowMessage(
            wxString::Format(
                _("This backup was made of the Vellamox %s, not of this one (%s). Restore it onto "
                  "this Vellamox all the same?"),
                madeOf, serial),
            caption, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, _("Restore"), _("Cancel"));
        if (answer != wxID_YES) {
            return;
        }
        otherDevice = true;
    }
    const DataDiskResult result = RunOnDataDisk(
        _("Restoring Vellamox"), _("The Vellamox Utility will close when the restore has stopped."),
        [&](ProgressObserver& observer) {
            DataDiskRestore restore(*m_connection, &observer);
            Prepare(restore, chosen);
            restore.SetAllowOtherDevice(otherDevice);
            return restore.Run(backup.folder);
        });
    if (m_closeSignal != 0) {
        wxLogMessage("%s", result.message);
        return;
    }
    ShowMessage(result.message, caption,
                wxOK | (result.code == DataDiskCode::Success ? wxICON_INFORMATION : wxICON_ERROR));
}
