// The desktop's MIME associations stand in for the shell's file associations: the default
// application of a MIME type from the mimeapps.list files, its desktop entry's program.
#include "console/panes/setup/SetupScans.h"

#include "common/log/Log.h"
#include "platform/files/DriveMap.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
std::vector<std::string> SplitList(const char* value, const char* fallback)
{
    const std::string text = value && *value ? value : fallback;
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ':');)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

std::string Home()
{
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

std::vector<std::string> ConfigDirs()
{
    std::vector<std::string> dirs =
        SplitList(std::getenv("XDG_CONFIG_HOME"), (Home() + "/.config").c_str());
    for (const std::string& dir : SplitList(std::getenv("XDG_CONFIG_DIRS"), "/etc/xdg"))
        dirs.push_back(dir);
    return dirs;
}

std::vector<std::string> DataDirs()
{
    std::vector<std::string> dirs =
        SplitList(std::getenv("XDG_DATA_HOME"), (Home() + "/.local/share").c_str());
    for (const std::string& dir :
         SplitList(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share"))
        dirs.push_back(dir);
    return dirs;
}

// The first desktop entry that a [Default Applications] line names for the type.
std::string DefaultDesktopEntry(const std::string& mimeType)
{
    std::vector<std::string> lists;
    for (const std::string& dir : ConfigDirs())
        lists.push_back(dir + "/mimeapps.list");
    for (const std::string& dir : DataDirs())
        lists.push_back(dir + "/applications/mimeapps.list");
    for (const std::string& path : lists)
    {
        std::ifstream in(path);
        bool defaults = false;
        for (std::string line; std::getline(in, line);)
        {
            if (!line.empty() && line[0] == '[')
            {
                defaults = line == "[Default Applications]";
                continue;
            }
            if (!defaults || line.compare(0, mimeType.size() + 1, mimeType + "=") != 0)
                continue;
            std::stringstream entries(line.substr(mimeType.size() + 1));
            for (std::string entry; std::getline(entries, entry, ';');)
                if (!entry.empty())
                    return entry;
        }
    }
    return {};
}

// The program of a desktop entry's Exec line: a full path as it stands, a bare name from
// the folders of PATH.
std::string EntryProgram(const std::string& entry)
{
    for (const std::string& dir : DataDirs())
    {
        std::ifstream in(dir + "/applications/" + entry);
        for (std::string line; in && std::getline(in, line);)
        {
            if (line.compare(0, 5, "Exec=") != 0)
                continue;
            std::string program = line.substr(5, line.find(' ', 5) - 5);
            if (program.find('/') != std::string::npos)
                return program;
            for (const std::string& folder : SplitList(std::getenv("PATH"), "/usr/bin:/bin"))
                if (std::filesystem::is_regular_file(folder + "/" + program))
                    return folder + "/" + program;
            return {};
        }
    }
    return {};
}

// The Windows path of the program the type's default application runs; empty (logged)
// when there is none or its file is missing.
std::string AssociatedProgram(const std::string& mimeType, const char* name)
{
    const std::string entry = DefaultDesktopEntry(mimeType);
    const std::string program = entry.empty() ? std::string() : EntryProgram(entry);
    if (program.empty())
    {
        LogUser(nullptr, 0, "%s not found. ret=%lu", name, 0ul);
        return {};
    }
    LogUser(nullptr, 0, "%s found! AssocQueryString output: count=%lu, path=%s", name,
            static_cast<unsigned long>(program.size() + 1), program.c_str());
    const std::optional<std::string> windows = LinuxPathToWindows(program);
    if (!windows || !std::filesystem::is_regular_file(program))
    {
        LogError(nullptr, 0, "Invalid RTF reader program! error=%lu", 2ul);
        return {};
    }
    return *windows;
}
} // namespace

std::string FindReadmeReader()
{
    // The association of the Readme's own type first.
    const std::string entry = DefaultDesktopEntry("application/rtf");
    const std::string program = entry.empty() ? std::string() : EntryProgram(entry);
    if (program.empty())
        LogUser(nullptr, 0, "No registered RTF reader program! ret=%lu", 2ul);
    else
    {
        LogUser(nullptr, 0, "User has the following registered RTF reader program (ret=%lu): %s",
                33ul, program.c_str());
        const std::optional<std::string> windows = LinuxPathToWindows(program);
        if (windows && std::filesystem::is_regular_file(program))
            return *windows;
        LogError(nullptr, 0, "Invalid RTF reader program! error=%lu", 2ul);
    }
    // Then the word processors that open text documents.
    for (const auto& [type, name] :
         {std::pair{"application/vnd.oasis.opendocument.text", "WordPad"},
          std::pair{"application/msword", "WinWord"}})
    {
        std::string found = AssociatedProgram(type, name);
        if (!found.empty())
            return found;
    }
    return {};
}
