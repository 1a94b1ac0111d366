#include "MainFrame.h"

#include "KXWxAdditions.h"
#include "LogAccumulator.h"
#include "Serial.h"
#include "SystemVersion.h"
#include "VXBox.h"

#include <wx/aboutdlg.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dcbuffer.h>
#include <wx/evtloop.h>
#include <wx/file.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/graphics.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <string>
#include <thread>
#include <vector>

// clang-format off
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_CLOSE(MainFrame::OnClose)
    EVT_MENU(wxID_EXIT, MainFrame::OnQuit)
    EVT_MENU(wxID_ABOUT, MainFrame::OnAbout)
    EVT_MENU(MainFrame::ID_CopyLog, MainFrame::OnCopyLog)
wxEND_EVENT_TABLE();
// clang-format on

namespace {

// The version text is a few bytes; anything this large is not a firmware file,
// and reading it whole could exhaust memory (a crafted archive can inflate to
// gigabytes).
constexpr size_t kMaxVersionBytes = 64 * 1024;

// The device answers in the update's own time; the waits measure it on a clock
// that a change of the system time cannot stretch or cut short.
class Deadline
{
public:
    explicit Deadline(std::chrono::milliseconds timeout) : m_end(std::chrono::steady_clock::now() + timeout)
    {
    }
    bool Passed() const { return std::chrono::steady_clock::now() >= m_end; }

private:
    std::chrono::steady_clock::time_point m_end;
};

/// Handles what is waiting (timers, the reader's notifications, repaints)
/// without blocking, so that the connection keeps polling during the waits.
void ProcessEventsNow()
{
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        loop->YieldFor(wxEVT_CATEGORY_ALL);
        return;
    }
    // Outside the main loop (before it starts) a temporary loop does the work.
    wxEventLoopGuarantor guarantor;
    wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
}

// Between two polls of a wait. Each poll runs a USB discovery; polling back to
// back would keep a core busy for the minutes an update can take, while the
// device changes state on a scale of seconds.
constexpr std::chrono::milliseconds kPollRest(20);

/// Handles what is waiting, then rests until the next poll.
void ProcessEventsAndRest()
{
    ProcessEventsNow();
    std::this_thread::sleep_for(kPollRest);
}

/// Waits for `duration` while the window stays responsive.
void PauseProcessingEvents(std::chrono::milliseconds duration)
{
    const Deadline deadline(duration);
    while (!deadline.Passed()) {
        ProcessEventsAndRest();
    }
}

void Pulse(wxProgressDialog* progress, const wxString& message)
{
    if (progress) {
        progress->Pulse(message);
    }
}

bool IsControlCharacter(wxUniChar c)
{
    const auto value = c.GetValue();
    return value < 0x20 || (value >= 0x7f && value <= 0x9f);
}

/// The name as it can be shown in a message box: control characters as "?".
wxString Printable(const wxString& name)
{
    wxString shown;
    for (wxUniChar c : name) {
        shown += IsControlCharacter(c) ? wxUniChar('?') : c;
    }
    return shown;
}

/// Path of `name` in the root of the device disk mounted at `diskPath`.
wxString DiskFilePath(const wxString& diskPath, const wxString& name)
{
    return diskPath + wxFileName::GetPathSeparator() + name;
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

void MainFrame::OnClose(wxCloseEvent&)
{
    if (m_updateRunning) {
        // The update is still using the connection from inside its handler;
        // the window closes as soon as that handler has returned.
        m_closePending = true;
        return;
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
                           const wxString& yesLabel, const wxString& noLabel)
{
    wxMessageDialog dialog(this, message, caption, style);
    if (!yesLabel.empty() || !noLabel.empty()) {
        dialog.SetYesNoLabels(yesLabel, noLabel);
    }
    return dialog.ShowModal();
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
    ShowMessage("Please plug-in and unlock your Vellamox and try again.", "Connect a Vellamox",
                wxOK | wxICON_INFORMATION);
    return false;
}

void MainFrame::OnReset(wxCommandEvent&)
{
    if (!CheckForVellamox()) {
        return;
    }
    const int answer = ShowMessage(
        "This will perminately erase all games and data on the device, are you sure you want to continue?",
        "Reset Vellamox", wxYES_NO | wxYES_DEFAULT | wxICON_WARNING, _("Reset"), _("Cancel"));
    if (answer == wxID_YES) {
        // Straight to the port: the device erases itself and answers nothing.
        VLK::VellamoxSerialWriteLine("factoryreset");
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
    }
    ~UpdateScope()
    {
        m_running = m_wasRunning;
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
    const wxString result = UpdateDeviceFirmware(osPath, keyPath, allowOlder);
    ShowMessage(result, _("Firmware Update"), wxOK);
}

bool MainFrame::IsSendableFileName(const wxString& name)
{
    for (wxUniChar c : name) {
        if (IsControlCharacter(c)) {
            return false;
        }
    }
    return true;
}

wxString MainFrame::ReadFirmwareFileVersion(const wxString& osPath, wxString& version)
{
    wxFileInputStream file(osPath);
    if (!file.IsOk()) {
        return wxString::Format(_("Update Error: Couldn't open the file '%s'."), osPath);
    }
    const wxString invalid = _("Update Error: Invalid firmware file.");

    wxZipInputStream zip(file);
    std::unique_ptr<wxZipEntry> entry;
    for (entry.reset(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry())) {
        // Top level only, compared case-sensitively: "Version" or "os/version"
        // are some other file's business.
        if (entry->IsDir() || entry->GetInternalName() != "version") {
            continue;
        }
        std::string bytes;
        std::vector<char> buffer(4096);
        while (bytes.size() <= kMaxVersionBytes) {
            zip.Read(buffer.data(), buffer.size());
            const size_t got = zip.LastRead();
            if (got == 0) {
                break;
            }
            bytes.append(buffer.data(), got);
        }
        // A damaged entry (bad CRC, truncated archive) does not count as read.
        if (bytes.size() > kMaxVersionBytes || (!zip.Eof() && zip.GetLastError() != wxSTREAM_NO_ERROR)) {
            return invalid;
        }
        // The version text is kept exactly as stored (not trimmed).
        version = wxString(bytes.data(), wxConvLibc, bytes.size());
        return version.empty() ? invalid : wxString();
    }
    return invalid;
}

bool MainFrame::CopyFileDurably(const wxString& from, const wxString& to)
{
    wxFile source(from, wxFile::read);
    if (!source.IsOpened()) {
        return false;
    }
    wxFile target;
    if (!target.Create(to, true)) {
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(1024 * 1024);
    while (ok) {
        const ssize_t got = source.Read(buffer.data(), buffer.size());
        if (got == wxInvalidOffset) {
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        // A write may take only part of the buffer; a full disk shows as 0.
        for (size_t done = 0; done < static_cast<size_t>(got);) {
            const size_t written = target.Write(buffer.data() + done, static_cast<size_t>(got) - done);
            if (written == 0) {
                ok = false;
                break;
            }
            done += written;
        }
    }
    // The disk is ejected (and the device restarted) right after the copy:
    // the bytes must be on the medium, not in the page cache, and a failed
    // flush or close means they may not be.
    ok = ok && target.Flush();
    ok = target.Close() && ok;
    // A truncated image must not stay on the device under the real name. Only
    // a regular file is ours to remove.
    if (!ok && wxFileExists(to)) {
        wxLogNull quiet;
        wxRemoveFile(to);
    }
    return ok;
}

wxString MainFrame::UpdateDeviceFirmware(const wxString& osPath, const wxString& keyPath, bool allowOlder)
{
    const UpdateScope scope(*this, m_updateRunning, m_closePending);
    // The trailing spaces widen the dialog so that the longer step texts fit.
    wxProgressDialog progress(_("Updating Vellamox"), _("Updating firmware...") + wxString(' ', 70), 100,
                              this, wxPD_AUTO_HIDE | wxPD_SMOOTH);
    const wxString osName = wxFileName(osPath).GetFullName();
    const wxString keyName = keyPath.empty() ? wxString() : wxFileName(keyPath).GetFullName();

    // The names travel inside a one-line command: a line feed in a name would
    // end it early and send the rest of the name as a command of its own.
    for (const wxString& name : {osName, keyName}) {
        if (!IsSendableFileName(name)) {
            return wxString::Format(_("Update Error: The file name '%s' cannot be sent to the device."),
                                    Printable(name));
        }
    }

    Pulse(&progress, _("Comparing firmware versions..."));
    wxString deviceVersion;
    m_connection->GetDeviceInfo(nullptr, nullptr, &deviceVersion);
    if (deviceVersion.empty()) {
        return _("Update Error: Device version could not be determined.");
    }

    wxString osVersion;
    const wxString fileError = ReadFirmwareFileVersion(osPath, osVersion);
    if (!fileError.empty()) {
        return fileError;
    }
    if (!allowOlder && VLK::SystemVersion(deviceVersion) > VLK::SystemVersion(osVersion)) {
        return _("Update Error: Firmware file is too old.");
    }

    Pulse(&progress, _("Restarting Vellamox..."));
    ProcessEventsNow();
    if (!WaitForDiskEject(&progress)) {
        return _("Update Error: Vellamox could not be unmounted.");
    }
    if (!WaitForDataDisk(&progress)) {
        return _("Update Error: Vellamox disk not found.");
    }

    Pulse(&progress, _("Copying files to Vellamox..."));
    ProcessEventsNow();
    {
        // The disk can vanish between the check and here; an empty mount path
        // would put the files into the computer's own root directory.
        const wxString diskPath = m_connection->DeviceDisk();
        if (diskPath.empty()) {
            return _("Update Error: Vellamox disk not found.");
        }
        if (!CopyFileDurably(osPath, DiskFilePath(diskPath, osName)) ||
            (!keyPath.empty() && !CopyFileDurably(keyPath, DiskFilePath(diskPath, keyName)))) {
            return _("Update Error: Copy file failed.");
        }
    }
    if (!WaitForDiskEject(&progress)) {
        return _("Update Error: Vellamox could not be unmounted.");
    }
    if (!WaitForDevice(&progress)) {
        return _("Update Error: Vellamox could not be found.");
    }

    bool success = WaitForFirmwareUpdate(osName, keyName, &progress);
    if (success) {
        if (!WaitForDeviceDisconnect(&progress, m_timings.deviceRestart)) {
            return _("Update Error: Vellamox is still connected.");
        }
        if (!WaitForDevice(&progress)) {
            return _("Update Error: Vellamox could not be found.");
        }
        success = WaitForFirmwareUpdateSuccess(&progress);
        if (success && !WaitForDeviceDisconnect(&progress, m_timings.deviceRestart)) {
            return _("Update Error: Vellamox is still connected.");
        }
        if (!WaitForDevice(&progress)) {
            return _("Update Error: Vellamox could not be found.");
        }
    }

    // Clean-up, also after a failed install: the copies must not stay on the disk.
    Pulse(&progress, _("Cleaning Up..."));
    ProcessEventsNow();
    PauseProcessingEvents(m_timings.cleanupPause);
    if (!WaitForDataDisk(&progress)) {
        return _("Update Error: Vellamox disk not found.");
    }
    {
        // Never delete relative to the computer's root directory.
        const wxString diskPath = m_connection->DeviceDisk();
        if (diskPath.empty()) {
            return _("Update Error: Vellamox disk not found.");
        }
        if (!wxRemoveFile(DiskFilePath(diskPath, osName)) ||
            (!keyPath.empty() && !wxRemoveFile(DiskFilePath(diskPath, keyName)))) {
            return _("Update Error: Remove file failed.");
        }
    }
    if (!WaitForDiskEject(&progress)) {
        return _("Update Error: Vellamox could not be unmounted.");
    }
    if (!WaitForDevice(&progress)) {
        return _("Update Error: Vellamox could not be found.");
    }

    // Read into a fresh string: the version from before the update must never
    // be reported as the new one.
    wxString newVersion;
    m_connection->GetDeviceInfo(nullptr, nullptr, &newVersion);
    if (success && newVersion == osVersion) {
        return wxString::Format(_("Update Successful: Device firmware version is: %s."), newVersion);
    }
    return wxString::Format(_("Update Failed: Device firmware version is: %s."), newVersion);
}

bool MainFrame::WaitForDiskEject(wxProgressDialog* progress)
{
    const Deadline deadline(m_timings.diskEject);
    bool ejected = !m_connection->HasDataDisk();
    while (!ejected && !deadline.Passed()) {
        Pulse(progress, "Ejecting Vellamox...");
        m_connection->EjectDeviceDisk();
        std::this_thread::sleep_for(m_timings.ejectRetryPause);
        ProcessEventsNow();
        ejected = !m_connection->HasDataDisk();
    }
    return ejected;
}

bool MainFrame::WaitForDataDisk(wxProgressDialog* progress)
{
    const Deadline deadline(m_timings.dataDisk);
    if (m_connection->HasDataDisk()) {
        return true;
    }
    m_connection->RebootToDataDisk();
    while (!deadline.Passed()) {
        Pulse(progress, "Waiting for Vellamox disk...");
        ProcessEventsAndRest();
        if (m_connection->HasDataDisk()) {
            return true;
        }
    }
    return false;
}

bool MainFrame::WaitForDevice(wxProgressDialog* progress)
{
    const Deadline deadline(m_timings.device);
    while (!deadline.Passed()) {
        Pulse(progress, "Waiting for Vellamox...");
        ProcessEventsAndRest();
        if (m_connection->HasDevice()) {
            return true;
        }
    }
    return false;
}

bool MainFrame::WaitForDeviceDisconnect(wxProgressDialog* progress, std::chrono::milliseconds timeout)
{
    const Deadline deadline(timeout);
    while (!deadline.Passed()) {
        Pulse(progress, "Waiting for Vellamox to restart...");
        ProcessEventsAndRest();
        if (!m_connection->HasDevice()) {
            return true;
        }
    }
    return false;
}

bool MainFrame::WaitForFirmwareUpdate(const wxString& osName, const wxString& keyName,
                                      wxProgressDialog* progress)
{
    const Deadline deadline(m_timings.install);
    // The progress lines are ours to read; the connection must not consume them.
    m_connection->SetReadMode(DeviceReadModeManual);
    m_connection->UpdateFirmware(osName, keyName);
    Pulse(progress, "Installing firmware...");

    bool success = false;
    bool finished = false;
    while (!finished && !deadline.Passed()) {
        const wxString line = m_connection->ReadSerialLine();
        wxString text;
        if (line.StartsWith("fwup:", &text)) {
            // The device writes a space after the colon ("fwup: Update ready,
            // restarting"); taken literally, the ready message would never
            // match and every good install would end as a failure.
            wxString report = text;
            report.Trim(false).Trim(true);
            if (text.Contains("failed")) {
                wxLogMessage("%s", EscapeDeviceText(text));
                finished = true;
            } else if (report == "Update ready, restarting") {
                success = true;
                finished = true;
            } else {
                Pulse(progress, wxString::Format("Unpacking firmware: %s.", report));
            }
        } else if (line.StartsWith("fwup_error:")) {
            wxLogMessage("%s", EscapeDeviceText(line));
            finished = true;
        } else if (line.empty()) {
            ProcessEventsAndRest();
        }
    }

    Pulse(progress, "Firmware installed...");
    m_connection->SetReadMode(DeviceReadModeAutomatic);
    if (!success) {
        wxLogMessage("Firmware unpacking error.");
    }
    return success;
}

bool MainFrame::WaitForFirmwareUpdateSuccess(wxProgressDialog* progress)
{
    const Deadline deadline(m_timings.flashComplete);
    m_connection->SetReadMode(DeviceReadModeManual);
    bool success = false;
    while (!deadline.Passed()) {
        Pulse(progress, _("Applying Update..."));
        const wxString line = m_connection->ReadSerialLine();
        // The report may already have been taken by the connection while it
        // consumed lines on its own (with the version reply, before this wait).
        if (m_connection->TakeFlashComplete() || line.Contains("flash complete")) {
            success = true;
            break;
        }
        if (line.empty()) {
            ProcessEventsAndRest();
        }
    }
    if (!success) {
        wxLogMessage("Waiting for flash complete timeout.");
    }
    m_connection->SetReadMode(DeviceReadModeAutomatic);
    return success;
}
