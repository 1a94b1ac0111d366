// Shared by the device link's fuzz targets: wx set up once, log records
// formatted as in the Utility but thrown away, and a failed wx assertion taken
// as a finding (the device's bytes must never trip one).
#pragma once

#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>

namespace linkfuzz {

class DiscardLog : public wxLog
{
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

inline void AbortOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg)
{
    std::fprintf(stderr, "wx assertion failed: %s:%d %s: %s %s\n", static_cast<const char*>(file.utf8_str()),
                 line, static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
                 static_cast<const char*>(msg.utf8_str()));
    std::abort();
}

inline void SetUp()
{
    wxInitialize();
    wxSetAssertHandler(AbortOnAssert);
    delete wxLog::SetActiveTarget(new DiscardLog);
}

} // namespace linkfuzz
