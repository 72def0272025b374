// Script patterns against command lines: regular expressions, plain texts and wildcard
// patterns, the list's order, and the host's enabled flag.
#include "console/shell/ScriptPatternMatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr DWORD PLAIN = 0;
constexpr DWORD REGEX = SCRIPT_PATTERN_REGEX;

TEST(ScriptPatternMatchTest, WildcardPatternsBecomeExpressions)
{
    struct Case
    {
        const char* pattern;
        const char* expression;
    };
    const Case cases[] = {
        {"*.vbs", ".*\\.vbs"},
        {"a?c", "a.?c"},
        {"^$.+()[]", "\\^\\$\\.\\+\\(\\)\\[\\]"},
        // "|" and "\" are taken literally too: a Windows path and a bar stay what they are.
        {"a|b*", "a\\|b.*"},
        {"C:\\Scripts\\*", "C:\\\\Scripts\\\\.*"},
        {"\xC3\xA9t\xC3\xA9?", "\xC3\xA9t\xC3\xA9.?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WildcardToRegExp(c.pattern), c.expression) << c.pattern;
}

TEST(ScriptPatternMatchTest, EachKindOfPattern)
{
    struct Case
    {
        const char* pattern;
        DWORD options;
        const char* commandLine;
        int position;
    };
    const Case cases[] = {
        // Wildcards: the match starts where ".*" starts, at the beginning.
        {"*.vbs", PLAIN, "wscript.exe x.vbs", 0},
        {"*.vbs", PLAIN, "wscript.exe x.js", -1},
        {"*.vbs", PLAIN, "wscript.exe xvbs", -1}, // the dot is literal
        {"a?c", PLAIN, "ac", 0},
        {"a?c", PLAIN, "xabc", 1},
        {"a?c", PLAIN, "abbc", -1},
        {"C:\\Scripts\\*.vbs", PLAIN, "wscript.exe C:\\Scripts\\run.vbs", 12},
        {"C:\\Scripts\\*.vbs", PLAIN, "wscript.exe C:Scripts\\run.vbs", -1},
        {"a|b*", PLAIN, "b only", -1},
        {"a|b*", PLAIN, "x a|b y", 2},
        {"(x)*", PLAIN, "(x)yz", 0},
        {"(x)*", PLAIN, "xyz", -1},
        {"a+b*", PLAIN, "a+bc", 0},
        {"a+b*", PLAIN, "aab", -1},
        {"[a]*", PLAIN, "[a] x", 0},
        {"[a]*", PLAIN, "a x", -1},
        {"^x?", PLAIN, "a^x", 1},
        // Plain texts: found anywhere, with case, metacharacters taken as they stand.
        {"cscript", PLAIN, "C:\\Windows\\cscript.exe x.js", 11},
        {"CSCRIPT", PLAIN, "C:\\Windows\\cscript.exe x.js", -1},
        {"a|b", PLAIN, "xa|b", 1},
        {"a|b", PLAIN, "b", -1},
        {"a.c", PLAIN, "abc", -1},
        {"a.c", PLAIN, "xa.c", 1},
        // Regular expressions.
        {"^wscript\\.exe .*\\.(vbs|js)$", REGEX, "wscript.exe a.js", 0},
        {"^wscript\\.exe .*\\.(vbs|js)$", REGEX, "xwscript.exe a.js", -1},
        {"(vbs|js)$", REGEX, "run a.vbs", 6},
        {"a|b*", REGEX, "xxb", 0}, // an alternation: b* matches the empty text at 0
        {"(a", REGEX, "(a", -1},   // does not compile: matches nothing
        // A pattern without text names nothing.
        {"", PLAIN, "wscript.exe a.vbs", -1},
        {"", REGEX, "wscript.exe a.vbs", -1},
    };
    for (const auto& c : cases)
    {
        const std::vector<CScriptPattern> patterns = {CScriptPattern(c.pattern, c.options)};
        EXPECT_EQ(FindScriptPattern(c.commandLine, TRUE, patterns), c.position)
            << "'" << c.pattern << "' (" << c.options << ") on '" << c.commandLine << "'";
    }
}

TEST(ScriptPatternMatchTest, FirstMatchingPatternInTheListWins)
{
    const std::vector<CScriptPattern> patterns = {
        {"*.js", PLAIN},    // no match
        {"(", REGEX},       // does not compile: passed over
        {"", PLAIN},        // empty: passed over
        {"x.vbs", PLAIN},   // matches at 12
        {"*.vbs", PLAIN},   // would match at 0, but comes later
        {"^wscript", REGEX} // would match at 0
    };
    EXPECT_EQ(FindScriptPattern("wscript.exe x.vbs", TRUE, patterns), 12);
    EXPECT_EQ(FindScriptPattern("wscript.exe y.vbs", TRUE, patterns), 0);
    EXPECT_EQ(FindScriptPattern("wscript.exe", TRUE, patterns), 0);
    EXPECT_EQ(FindScriptPattern("cscript.exe", TRUE, patterns), -1);
    EXPECT_EQ(FindScriptPattern("wscript.exe x.vbs", TRUE, {}), -1);
}

TEST(ScriptPatternMatchTest, DisabledPatternsMatchNothing)
{
    const std::vector<CScriptPattern> patterns = {
        {"*.vbs", PLAIN}, {"wscript", PLAIN}, {".*", REGEX}};
    struct Case
    {
        BOOL enabled;
        int position;
    };
    const Case cases[] = {{TRUE, 0}, {FALSE, -1}, {2, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(FindScriptPattern("wscript.exe x.vbs", c.enabled, patterns), c.position)
            << c.enabled;
}

} // namespace
