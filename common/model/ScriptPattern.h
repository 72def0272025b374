// A script file-name pattern: a plain file-name pattern or (option bit 0) a regular
// expression.
#pragma once

#include "platform/base/Types.h"

#include <memory>
#include <string>
#include <string_view>

constexpr DWORD SCRIPT_PATTERN_REGEX = 0x1;

class CScriptPattern
{
  public:
    CScriptPattern() = default;
    CScriptPattern(std::string_view pattern, DWORD options) : m_pattern(pattern), m_options(options)
    {
    }

    const std::string& GetPattern() const { return m_pattern; }
    void SetPattern(std::string_view pattern) { m_pattern = pattern; }
    DWORD GetOptions() const { return m_options; }
    void SetOptions(DWORD options) { m_options = options; }
    bool IsRegex() const { return (m_options & SCRIPT_PATTERN_REGEX) != 0; }

    // "OPT=<0|1>" TAB "PAT=<pattern>" TAB; FALSE (no text) when the pattern holds a
    // record break.
    BOOL ToString(std::string& text) const;
    // Starts from options 0 and an empty pattern; reads the fields OPT (bit 0 of its
    // value) and PAT (everything after the first equals sign). Always TRUE.
    BOOL FromString(std::string_view text);

  private:
    std::string m_pattern;
    DWORD m_options = 0;
};

// A new pattern read from its record text; nullptr when the text does not read.
std::unique_ptr<CScriptPattern> NewScriptPattern(std::string_view text);
