/*
 * Converts between an argument vector and a single command line, the quoting functions being the
 * inverse of the splitting loop. The first token follows simpler rules than the rest, so it has
 * its own code on both sides. A change to the backslash or quote handling on one side needs the
 * matching change on the other.
 */
#include "platform/process/CommandLine.h"

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}
} // namespace

std::string QuoteCommandLineArgument(std::string_view argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : argument)
    {
        if (c == '\\')
        {
            ++backslashes;
            continue;
        }
        // Backslashes are counted until the next character shows whether they need escaping. One
        // backslash before a quote becomes three and the quote, which split back into one
        // backslash and a literal quote.
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows: the backslashes before it are doubled.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string QuoteCommandLineProgram(std::string_view program)
{
    std::string clean;
    for (const char c : program)
        if (c != '"')
            clean += c;
    // An empty name must still leave a pair of quotes, or the next argument would be read as the
    // program.
    if (clean.empty() || clean.find_first_of(" \t") != std::string::npos)
        return "\"" + clean + "\"";
    return clean;
}

std::string BuildCommandLine(const std::vector<std::string>& argv)
{
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i)
    {
        if (i > 0)
            line += ' ';
        line += i == 0 ? QuoteCommandLineProgram(argv[i]) : QuoteCommandLineArgument(argv[i]);
    }
    return line;
}

std::vector<std::string> CommandLineToArgv(std::string_view line)
{
    std::vector<std::string> argv;
    if (line.empty())
        return argv;
    size_t i = 0;
    // The program token.
    std::string program;
    if (line[0] == '"')
    {
        ++i;
        while (i < line.size() && line[i] != '"')
            program += line[i++];
        if (i < line.size())
            ++i;
    }
    else
    {
        // A line that starts with a blank therefore gets an empty program token.
        while (i < line.size() && !IsBlank(line[i]))
            program += line[i++];
    }
    argv.push_back(std::move(program));
    // The arguments.
    for (;;)
    {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i >= line.size())
            break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !IsBlank(line[i])))
        {
            const char c = line[i];
            if (c == '\\')
            {
                size_t n = 0;
                while (i < line.size() && line[i] == '\\')
                {
                    ++n;
                    ++i;
                }
                if (i < line.size() && line[i] == '"')
                {
                    // After an even run the quote is left unread, and the next pass treats it as
                    // opening or closing.
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1)
                    {
                        arg += '"';
                        ++i;
                    }
                }
                else
                    arg.append(n, '\\');
                // The index may now stand at the end of the line or on a blank, so the loop
                // condition must be tested again.
                continue;
            }
            if (c == '"')
            {
                // The argument text "a""b c" gives a"b and then c, because the pair ends the
                // quoting and the blank separates.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"')
                {
                    arg += '"';
                    i += 2;
                    quoted = false;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        argv.push_back(std::move(arg));
    }
    return argv;
}
