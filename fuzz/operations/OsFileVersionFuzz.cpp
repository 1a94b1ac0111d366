// libFuzzer target: any bytes offered as an OS file are read as a ZIP archive
// without crashing, hanging or tripping a wx assertion; a version found is
// never empty nor larger than the limit, and it compares as the update
// compares it.
#include "FirmwareFile.h"
#include "SystemVersion.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class DiscardLog : public wxLog
{
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

void AbortOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg)
{
    std::fprintf(stderr, "wx assertion failed: %s:%d %s: %s %s\n", static_cast<const char*>(file.utf8_str()),
                 line, static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
                 static_cast<const char*>(msg.utf8_str()));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    wxInitialize();
    wxSetAssertHandler(AbortOnAssert);
    // The ZIP reader reports damaged archives through the log.
    delete wxLog::SetActiveTarget(new DiscardLog);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string version;
    if (!ReadFirmwareVersionFromBytes(data, size, version)) {
        return 0;
    }
    if (version.empty() || version.size() > 64 * 1024) {
        std::abort();
    }
    const wxString text(version.data(), wxConvLibc, version.size());
    const VLK::SystemVersion parsed(ComparableVersion(text));
    if (parsed.GetComponents().empty() || parsed.Compare(parsed) != 0) {
        std::abort();
    }
    return 0;
}
