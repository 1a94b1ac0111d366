// A firmware version text (2.6.1, 1.0b3, ...) parsed into a comparable value.
#pragma once

#include "vlk_core_base_export.h"

#include <wx/string.h>

#include <cstdint>
#include <vector>

namespace VLK VLK_CORE_BASE_EXPORT {

class SystemVersion
{
public:
    /// Parses leniently: never fails, logs malformed input and keeps what it could read.
    SystemVersion(const wxString& text = wxString());

    /// Returns the run of ASCII digits in `text` beginning at `start` (possibly empty);
    /// `end`, when given, receives the index just after the run.
    static wxString ReadComponentValue(const wxString& text, size_t start, size_t* end);

    /// -1 when this version is lower than `other`, 0 when equal, +1 when higher.
    int Compare(const SystemVersion& other) const;
    bool operator>(const SystemVersion& other) const { return Compare(other) > 0; }

    /// The numeric release components as written (never empty).
    const std::vector<wxString>& GetComponents() const { return m_components; }
    int32_t GetAlpha() const { return m_alpha; }
    int32_t GetBeta() const { return m_beta; }
    int32_t GetDevelopment() const { return m_development; }

    /// beta x 10000 + alpha x 1000 + development; 0 for a release. Computed in
    /// 64 bits so that large stage numbers cannot wrap into the wrong order.
    int64_t PreReleaseScore() const;

private:
    std::vector<wxString> m_components;
    int32_t m_alpha = 0;
    int32_t m_beta = 0;
    int32_t m_development = 0;
};

} // namespace VLK
