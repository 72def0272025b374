/*
 * Looks up environment variables without regard to case and gives the search path and a few system
 * names in Windows form. A lookup first asks the real environment, then converts the value if it
 * is the search path, or falls back to a computed value for names that are not set. Expansion of
 * "%name%" texts goes through the same lookup, so it sees the same converted and computed values.
 */
#include "platform/files/Environment.h"

#include "platform/base/Strings.h"
#include "platform/files/DriveMap.h"
#include "platform/files/SystemFolders.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
// The exact spelling wins over others. After that the first entry in environ order that matches
// without regard to case is taken.
std::optional<std::string> RawVariable(std::string_view name)
{
    const std::string exact(name);
    if (const char* v = std::getenv(exact.c_str()))
        return std::string(v);
    for (char** e = environ; e && *e; ++e)
    {
        const char* eq = std::strchr(*e, '=');
        if (eq && EqualNoCase(std::string_view(*e, static_cast<size_t>(eq - *e)), name))
            return std::string(eq + 1);
    }
    return std::nullopt;
}

std::string WindowsSearchPath(std::string_view linuxPath)
{
    std::string out;
    size_t start = 0;
    while (start <= linuxPath.size())
    {
        size_t end = linuxPath.find(':', start);
        if (end == std::string_view::npos)
            end = linuxPath.size();
        if (const auto win = LinuxPathToWindows(linuxPath.substr(start, end - start)))
        {
            if (!out.empty())
                out += ';';
            out += *win;
        }
        start = end + 1;
    }
    return out;
}
} // namespace

std::optional<std::string> GetEnvironmentVariable(std::string_view name)
{
    auto value = RawVariable(name);
    if (EqualNoCase(name, "PATH"))
        return value ? std::optional<std::string>(WindowsSearchPath(*value)) : std::nullopt;
    if (value)
        return value;
    if (EqualNoCase(name, "ComSpec"))
        return ProgramPathToWindows("/bin/sh");
    if (EqualNoCase(name, "SystemRoot") || EqualNoCase(name, "windir"))
        return GetWindowsFolder();
    return std::nullopt;
}

std::string ExpandEnvironmentStrings(std::string_view text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size())
    {
        const size_t open = text.find('%', i);
        if (open == std::string_view::npos)
            break;
        const size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos)
            break;
        // The text before the first '%' is copied as it is. Inserted values are not scanned again,
        // so a '%' inside a value stays.
        out.append(text.substr(i, open - i));
        const auto value = close > open + 1
                               ? GetEnvironmentVariable(text.substr(open + 1, close - open - 1))
                               : std::nullopt;
        if (value)
            out += *value;
        else
            out.append(text.substr(open, close - open + 1));
        // Goes on behind the closing '%' even when the name is undefined: in "%A%B%" with A unset,
        // "%A%" is copied and "B%" remains as plain text. "%%" is kept as both characters.
        i = close + 1;
    }
    out.append(text.substr(i));
    return out;
}
