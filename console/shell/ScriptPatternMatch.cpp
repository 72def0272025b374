/*
 * Finds where a command line first meets a list of script patterns. A regular expression runs as
 * it stands, a text without wildcards is searched for directly, and a wildcard pattern is first
 * turned into an expression. The list is walked in order and the first hit ends the search, so an
 * earlier pattern wins even when a later one would match further left.
 */
#include "console/shell/ScriptPatternMatch.h"

#include "console/shell/RegExp.h"

namespace
{
// The engine's metacharacters other than the two wildcards.
constexpr std::string_view LITERAL_IN_WILDCARDS = "^$.+()[]|\\";

int SearchExpression(const std::string& expression, const char* commandLine)
{
    CRegExp regExp;
    // A pattern that does not compile counts as no match, so the caller goes on to the next one.
    if (!regExp.Compile(expression.c_str()))
        return -1;
    return regExp.Exec(commandLine);
}
} // namespace

std::string WildcardToRegExp(std::string_view pattern)
{
    std::string expression;
    expression.reserve(pattern.size() * 2);
    for (const char c : pattern)
    {
        if (c == '*')
            expression += ".*";
        else if (c == '?')
            expression += ".?";
        else
        {
            // The backslash goes in first: "a.b*" becomes "a\.b.*", where the first dot matches
            // only a dot.
            if (LITERAL_IN_WILDCARDS.find(c) != std::string_view::npos)
                expression += '\\';
            expression += c;
        }
    }
    return expression;
}

int FindScriptPattern(const std::string& commandLine, BOOL enabled,
                      const std::vector<CScriptPattern>& patterns)
{
    if (!enabled)
        return -1;
    // The engine reads a text up to its first NUL; the plain search reads the same text.
    const char* text = commandLine.c_str();
    const std::string_view line(text);
    for (const CScriptPattern& pattern : patterns)
    {
        const std::string& p = pattern.GetPattern();
        if (p.empty())
            continue;
        int position = -1;
        if (pattern.IsRegex())
            position = SearchExpression(p, text);
        else if (p.find_first_of("*?") == std::string::npos)
        {
            const size_t found = line.find(p);
            position = found == std::string_view::npos ? -1 : static_cast<int>(found);
        }
        else
            position = SearchExpression(WildcardToRegExp(p), text);
        if (position != -1)
            return position;
    }
    return -1;
}
