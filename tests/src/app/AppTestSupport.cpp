/*
 * Answers the main window's dialogs from values a test has set, and runs that window with its log
 * going to a string. Each dialog call records what was asked, then runs the one-shot `whileAsked`
 * action, and only then looks up its answer, so the action can still change it. The fixture puts
 * its log target in place before the window is built and takes it away after the window is gone.
 */
#include "AppTestSupport.h"

#include "LogAccumulator.h"
#include "WxTestSupport.h"

#include <wx/app.h>
#include <wx/log.h>

namespace apptest {

int TestFrame::ShowMessage(const wxString& message, const wxString& caption, long style,
                           const wxString& yesLabel, const wxString& noLabel, const wxString& cancelLabel)
{
    messages.push_back({message, caption, style, yesLabel, noLabel, cancelLabel});
    RunWhileAsked();
    if (answers.empty()) {
        return answer;
    }
    const int next = answers.front();
    answers.pop_front();
    return next;
}

int TestFrame::ChooseBackup(const wxString&, const wxString&, const wxArrayString& choices)
{
    backupChoices.push_back(choices);
    RunWhileAsked();
    return backupChoice;
}

void TestFrame::RunWhileAsked()
{
    if (whileAsked) {
        const std::function<void()> action = std::move(whileAsked);
        // Cleared before the call, so a dialog opened by the action does not run it again.
        whileAsked = nullptr;
        action();
    }
}

bool TestFrame::ChooseFile(const wxString& title, const wxString& wildcard, wxString& path)
{
    fileRequests.push_back({title, wildcard});
    RunWhileAsked();
    if (files.empty()) {
        return false;
    }
    // An empty entry is used up too, and then counts as Cancel.
    path = files.front();
    files.pop_front();
    return !path.empty();
}

void MainFrameTest::SetUp()
{
    // As in the application: a stream target is active before the window
    // chains its accumulator in front of it.
    m_previousLog = wxLog::SetActiveTarget(new wxLogStream(&m_stdout));
    m_frame = new TestFrame("Vellamox Utility");
    m_frame->Show();
    vlktest::PumpEvents(50);
}

void MainFrameTest::TearDown()
{
    DestroyFrame();
    delete wxLog::SetActiveTarget(m_previousLog);
}

void MainFrameTest::DestroyFrame()
{
    if (m_frame) {
        m_frame->Close(true);
    }
    // Top-level windows are deleted at idle time.
    for (int i = 0; m_frame && i < 100; ++i) {
        // m_frame is a weak reference: it turns null when the window is deleted, which ends the
        // loop early.
        wxTheApp->ProcessIdle();
        vlktest::PumpEvents(5);
    }
    ASSERT_FALSE(m_frame) << "the window was not deleted";
}

wxString MainFrameTest::LogText() const
{
    wxLog::FlushActive();
    return m_frame && m_frame->GetLogAccumulator() ? m_frame->GetLogAccumulator()->GetText() : wxString();
}

} // namespace apptest
