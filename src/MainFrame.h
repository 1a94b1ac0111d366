// The Utility's only window: the two maintenance buttons, the device status
// light, the menus, the in-memory log and the firmware update workflow.
#pragma once

#include "DataBackup.h"
#include "FirmwareUpdate.h"
#include "deviceconnection.h"

#include <wx/arrstr.h>
#include <wx/frame.h>
#include <wx/string.h>

#include <chrono>
#include <functional>
#include <memory>

class LogAccumulator;
class wxLogChain;
class wxProgressDialog;

namespace VLK {
class VXBox;
}

class MainFrame : public wxFrame, public DeviceInterface
{
public:
    static constexpr int ID_CopyLog = 6001;
    static constexpr int ID_BackUp = 6002;
    static constexpr int ID_Restore = 6003;

    /// Deadlines of the firmware update's waits and its two pauses.
    using UpdateTimings = FirmwareUpdate::Timings;

    explicit MainFrame(const wxString& title);
    ~MainFrame() override;

    void setupMenu();

    void DeviceStateChanged(bool connected) override;

    /// True when the serial port is open; otherwise asks the user to connect
    /// the device (or says that another program is using or updating it) and
    /// returns false.
    bool CheckForVellamox();

    /// Runs the whole update behind a progress dialog; returns the message
    /// shown to the user at the end. With `device`, the update is of that
    /// device and no other (as chosen before the files were asked for).
    wxString UpdateDeviceFirmware(const wxString& osPath, const wxString& keyPath, bool allowOlder,
                                  const DeviceIdentity& device = DeviceIdentity());

    /// The backup and restore commands: only with a device and while no
    /// update, backup or restore runs.
    void EnableDeviceCommands();

    LogAccumulator* GetLogAccumulator() const { return m_logAccumulator; }
    DeviceConnection* GetConnection() const { return m_connection.get(); }
    VLK::VXBox* GetStatusBox() const { return m_statusBox; }
    const UpdateTimings& GetUpdateTimings() const { return m_timings; }
    /// Tests only: shortens the update's deadlines.
    void SetUpdateTimings(const UpdateTimings& timings) { m_timings = timings; }

protected:
    /// Shows a modal message box and returns the button chosen (wxID_OK,
    /// wxID_YES, wxID_NO, wxID_CANCEL). Empty labels keep the buttons'
    /// standard texts.
    virtual int ShowMessage(const wxString& message, const wxString& caption, long style,
                            const wxString& yesLabel = wxString(), const wxString& noLabel = wxString(),
                            const wxString& cancelLabel = wxString());
    /// Asks for an existing file; false when the user cancels.
    virtual bool ChooseFile(const wxString& title, const wxString& wildcard, wxString& path);
    /// Asks for one of `choices`; its index, or -1 when the user cancels.
    virtual int ChooseBackup(const wxString& message, const wxString& caption, const wxArrayString& choices);
    /// The Alt key (Option on a Mac keyboard) unlocks the expert choices.
    virtual bool IsAltKeyDown() const;

    void OnClose(wxCloseEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnCopyLog(wxCommandEvent& event);
    void OnReset(wxCommandEvent& event);
    void OnUpgradeFirmware(wxCommandEvent& event);
    void OnBackUp(wxCommandEvent& event);
    void OnRestore(wxCommandEvent& event);

private:
    friend class WindowProgress;
    void PaintStatus(VLK::VXBox* box, const wxRect& rect);
    /// A close requested while the update runs waits for its end; the
    /// progress dialog says so.
    void HoldCloseUntilUpdateEnds();
    /// SIGINT, SIGTERM or SIGHUP during the update: held like the close box.
    void OnTerminationSignal(int signal);
    /// Backs up the data disk of `device` behind a progress dialog and shows
    /// how it ended; false when the window is to close meanwhile.
    bool BackUpDevice(const DeviceIdentity& device);
    /// Runs a backup or a restore behind the progress dialog the update uses.
    DataDiskResult RunOnDataDisk(const wxString& title, const wxString& closeNote,
                                 const std::function<DataDiskResult(ProgressObserver&)>& run);
    /// Aims `operation` at `device` with the window's deadlines; a close asked
    /// for meanwhile stops it at its next safe point.
    void Prepare(DataDiskOperation& operation, const DeviceIdentity& device);
    /// Says where the newest complete backup of the device with the serial
    /// number `serialNumber` is, or that there is none.
    wxString BackupNote(const wxString& serialNumber) const;

    std::unique_ptr<DeviceConnection> m_connection;
    VLK::VXBox* m_statusBox = nullptr;
    LogAccumulator* m_logAccumulator = nullptr; // owned by m_logChain
    std::unique_ptr<wxLogChain> m_logChain;
    UpdateTimings m_timings;
    // The update runs inside a button handler while events are processed; a
    // close that arrives meanwhile waits until the update has returned.
    bool m_updateRunning = false;
    bool m_closePending = false;
    // The signal that asked the program to end during the update; 0 if none.
    int m_closeSignal = 0;
    // The running update's progress dialog, told about a close held back.
    wxProgressDialog* m_progress = nullptr;
    wxString m_progressMessage;
    // What the progress dialog says once a close waits for the operation.
    wxString m_closeNote;
    // A close was asked for during the last backup or restore.
    bool m_closeRequested = false;

    wxDECLARE_EVENT_TABLE();
};

/// Shows the update's steps in the progress dialog: a moving bar where the
/// amount of work is unknown, a filling one while files are copied and
/// checked; and, once a close request waits, that the Utility will close when
/// the update has finished.
class WindowProgress : public ProgressObserver
{
public:
    WindowProgress(MainFrame& frame, wxProgressDialog& dialog);
    ~WindowProgress() override;
    WindowProgress(const WindowProgress&) = delete;
    WindowProgress& operator=(const WindowProgress&) = delete;

    void OnProgress(const OperationProgress& progress) override;

private:
    MainFrame& m_frame;
    wxProgressDialog& m_dialog;
};
