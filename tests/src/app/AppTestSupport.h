// A main window whose dialogs are answered by the test, and a fixture that runs
// one in a real wx application with the log going to a string (standing in for
// standard output).
#pragma once

#include "MainFrame.h"

#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/weakref.h>

#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

namespace apptest {

class TestFrame : public MainFrame
{
public:
    struct Message
    {
        wxString message;
        wxString caption;
        long style = 0;
        wxString yesLabel;
        wxString noLabel;
        wxString cancelLabel;
    };
    struct FileRequest
    {
        wxString title;
        wxString wildcard;
    };

    using MainFrame::MainFrame;
    using MainFrame::OnClose;

    std::vector<Message> messages;
    int answer = wxID_OK;
    /// Answers of the next message boxes in order; `answer` once used up.
    std::deque<int> answers;
    std::vector<FileRequest> fileRequests;
    /// Answers of the file dialogs in order; an empty path means Cancel.
    std::deque<wxString> files;
    bool altDown = false;
    /// What each backup chooser offered, and the index it answers (-1: Cancel).
    std::vector<wxArrayString> backupChoices;
    int backupChoice = 0;
    /// Run once, inside the next message box or file dialog, as if it
    /// happened while the user looked at it (device events keep coming).
    std::function<void()> whileAsked;

protected:
    int ShowMessage(const wxString& message, const wxString& caption, long style, const wxString& yesLabel,
                    const wxString& noLabel, const wxString& cancelLabel) override;
    bool ChooseFile(const wxString& title, const wxString& wildcard, wxString& path) override;
    int ChooseBackup(const wxString& message, const wxString& caption, const wxArrayString& choices) override;
    bool IsAltKeyDown() const override { return altDown; }

private:
    void RunWhileAsked();
};

class MainFrameTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /// Closes and deletes the window as the toolkit does at idle time.
    void DestroyFrame();
    /// What the window's log accumulator holds.
    wxString LogText() const;

    std::ostringstream m_stdout;
    wxWeakRef<TestFrame> m_frame;

private:
    wxLog* m_previousLog = nullptr;
};

} // namespace apptest
