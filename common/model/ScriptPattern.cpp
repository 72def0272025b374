/*
 * Converts a script pattern to a flat record of tab-ended fields and back. Only the regex option
 * bit travels, so other option bits are lost in a round trip.
 */
#include "common/model/ScriptPattern.h"

#include "common/model/RecordText.h"

BOOL CScriptPattern::ToString(std::string& text) const
{
    // Tested before text is assigned, so a refusal leaves the caller's string as it was.
    if (HasRecordBreak(m_pattern))
        return FALSE;
    text = std::string("OPT=") + (IsRegex() ? "1" : "0") + "\tPAT=" + m_pattern + '\t';
    return TRUE;
}

BOOL CScriptPattern::FromString(std::string_view text)
{
    m_options = 0;
    m_pattern.clear();
    for (std::string_view field : SplitFields(text, '\t'))
    {
        // Cuts at the first equals sign only: "PAT=a=b" gives the value "a=b". Fields without a
        // key are skipped, and a repeated key overwrites the earlier value.
        const size_t eq = field.find('=');
        if (eq == std::string_view::npos || eq == 0)
            continue;
        const std::string_view key = field.substr(0, eq);
        const std::string_view value = field.substr(eq + 1);
        if (key == "OPT")
            m_options = static_cast<DWORD>(ReadDecimal(value)) & SCRIPT_PATTERN_REGEX;
        else if (key == "PAT")
            m_pattern = value;
    }
    return TRUE;
}

std::unique_ptr<CScriptPattern> NewScriptPattern(std::string_view text)
{
    auto pattern = std::make_unique<CScriptPattern>();
    if (!pattern->FromString(text))
        return nullptr;
    return pattern;
}
