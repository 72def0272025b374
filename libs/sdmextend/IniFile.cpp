/*
 * Keeps a profile file as a list of raw lines and interprets them afresh on each lookup, which is
 * why comments, blank lines and unknown text survive a rewrite. The profile functions each load
 * the file, look up or change one value and, for writes, save the whole text again. Nothing is
 * cached between calls and no lock is taken here, so of two overlapping writers the later rename
 * decides the content.
 */
#include "libs/sdmextend/IniFile.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/DriveMap.h"
#include "platform/files/SystemFolders.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Set passes section, name and value through here, because a line break inside one of them would
// be read back as a separate line.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return text;
}

bool IsSectionLine(const std::string& line, std::string* name = nullptr)
{
    const std::string t = Trim(line);
    // The size test also shields front and back from an empty text. "[]" passes and gives an empty
    // name.
    if (t.size() < 2 || t.front() != '[' || t.back() != ']')
        return false;
    if (name)
        *name = Trim(t.substr(1, t.size() - 2));
    return true;
}

// The name of a "name=value" line; false for other lines.
bool SplitEntry(const std::string& line, std::string& name, std::string& value)
{
    // The first '=' divides the line, so a value may hold more of them: "a = b=c" gives "a" and
    // "b=c". A section line is refused even if its name contains '='.
    const size_t eq = line.find('=');
    if (eq == std::string::npos || IsSectionLine(line))
        return false;
    name = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    // Both outputs are already filled when this returns false, so callers use them only after
    // true. A leading ';' marks a comment, which is not an entry.
    return !name.empty() && name[0] != ';';
}
} // namespace

bool CIniFile::Load(const std::string& windowsPath)
{
    m_lines.clear();
    const auto path = WindowsPathToLinux(windowsPath);
    if (!path)
        return false;
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line))
    {
        // getline removes only the LF; the CR goes here, since Save adds both again.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        m_lines.push_back(line);
    }
    return true;
}

bool CIniFile::Save(const std::string& windowsPath) const
{
    const auto path = WindowsPathToLinux(windowsPath);
    if (!path)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::string text;
    for (const std::string& line : m_lines)
        text += line + "\r\n";
    // The temporary file sits in the same folder because rename can replace a file only within one
    // file system.
    const std::string temporary = *path + ".qvtmp";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    // The data is flushed before the rename, so the old file is given up only once the new text is
    // complete. A short write counts as a failure.
    const bool written =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path->c_str()) != 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

size_t CIniFile::FindSection(const std::string& section) const
{
    // The first matching header wins; entries under a repeated header further down are not reached
    // by Get or Set.
    for (size_t i = 0; i < m_lines.size(); ++i)
    {
        std::string name;
        if (IsSectionLine(m_lines[i], &name) && EqualNoCase(name, section))
            return i;
    }
    return std::string::npos;
}

bool CIniFile::Get(const std::string& section, const std::string& name, std::string& value) const
{
    const size_t start = FindSection(section);
    if (start == std::string::npos)
        return false;
    // The section ends at the next header or at the end of the file. Value is assigned only on a
    // match, so a miss leaves the caller's text alone.
    for (size_t i = start + 1; i < m_lines.size() && !IsSectionLine(m_lines[i]); ++i)
    {
        std::string n, v;
        if (SplitEntry(m_lines[i], n, v) && EqualNoCase(n, name))
        {
            value = v;
            return true;
        }
    }
    return false;
}

void CIniFile::Set(const std::string& section, const std::string& name, const std::string& value)
{
    const std::string entry = OneLine(name) + "=" + OneLine(value);
    size_t start = FindSection(section);
    if (start == std::string::npos)
    {
        m_lines.push_back("[" + OneLine(section) + "]");
        m_lines.push_back(entry);
        return;
    }
    size_t end = start + 1;
    for (; end < m_lines.size() && !IsSectionLine(m_lines[end]); ++end)
    {
        std::string n, v;
        if (SplitEntry(m_lines[end], n, v) && EqualNoCase(n, name))
        {
            // The whole line is replaced, so the spelling of the name and the blanks around '='
            // become those of the new entry.
            m_lines[end] = entry;
            return;
        }
    }
    // After the section's last entry, before the blank lines that part it from the next.
    size_t at = end;
    // With a header at 0, entries at 1 and 2, a blank line at 3 and the next header at 4, end is 4
    // and at becomes 3. The bound keeps the entry below its header when the section has only blank
    // lines.
    while (at > start + 1 && Trim(m_lines[at - 1]).empty())
        --at;
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
}

DWORD GetPrivateProfileString(const char* section, const char* name, const char* defaultValue,
                              std::string& value, const std::string& windowsPath)
{
    CIniFile file;
    // The tests run in order, so a null section or name gives the default without opening the
    // file.
    if (!section || !name || !file.Load(windowsPath) || !file.Get(section, name, value))
        value = defaultValue ? defaultValue : "";
    return static_cast<DWORD>(value.size());
}

BOOL WritePrivateProfileString(const char* section, const char* name, const char* value,
                               const std::string& windowsPath)
{
    if (!section || !name)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CIniFile file;
    // The result is not needed: a file that does not exist yet gives no lines, and Save then
    // creates it.
    file.Load(windowsPath);
    file.Set(section, name, value ? value : "");
    return file.Save(windowsPath) ? TRUE : FALSE;
}

std::string GetSystemIniPath()
{
    return GetWindowsFolder() + "\\system.ini";
}

std::string GetWinIniPath()
{
    return GetWindowsFolder() + "\\win.ini";
}

BOOL WriteProfileString(const char* section, const char* name, const char* value)
{
    return WritePrivateProfileString(section, name, value, GetWinIniPath());
}
