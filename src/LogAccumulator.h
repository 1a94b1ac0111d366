// Keeps every log record of the session in memory so that the user can put the
// whole log on the clipboard ("Copy Log Messages").
#pragma once

#include <wx/log.h>
#include <wx/string.h>

class LogAccumulator : public wxLog
{
public:
    /// Every message received so far, each followed by a line feed.
    const wxString& GetText() const { return m_text; }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

private:
    wxString m_text;
};
