#include "SerialAccessNotice.h"

#include "Serial.h"

#include <wx/app.h>
#include <wx/log.h>

wxDEFINE_EVENT(EVT_SERIAL_ACCESS_PROBLEM, wxThreadEvent);

namespace {

// The node the user was last told about; cleared when the device goes, so
// that the next plug-in is explained again. Main thread only, like the poll.
wxString g_explained_path;

} // namespace

void UpdateSerialAccessNotice(const wxString& portPath, bool portOpen)
{
    if (portPath.empty() || portOpen) {
        g_explained_path.clear();
        return;
    }
    if (portPath == g_explained_path) {
        return;
    }
    const wxString problem = VLK::VellamoxSerialPermissionProblem(portPath);
    if (problem.empty()) {
        return;
    }
    g_explained_path = portPath;
    wxLogMessage("%s", problem);
    // The console instance, not wxTheApp: this library serves the command line
    // too, and wxTheApp's cast to the GUI application needs the GUI library's
    // type information (a sanitized build fails to link without it).
    if (wxAppConsole* app = wxAppConsole::GetInstance()) {
        auto* event = new wxThreadEvent(EVT_SERIAL_ACCESS_PROBLEM);
        event->SetString(problem);
        wxQueueEvent(app, event);
    }
}
