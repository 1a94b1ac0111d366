#include "LogAccumulator.h"

void LogAccumulator::DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&)
{
    // Only the text: the clipboard copy is meant to be pasted into a report,
    // where time stamps and levels are noise. Records from other threads arrive
    // here on the main thread, so no lock is needed.
    m_text += message;
    m_text += '\n';
}
