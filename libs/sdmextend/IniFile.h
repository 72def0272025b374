// Profile-string files ("system.ini", "win.ini" and the proxy client's own) as text:
// "[section]" lines and "name=value" lines, names compared without regard to case. A file
// is read whole and written back through a temporary file and a rename, keeping every line
// it does not change.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <vector>

class CIniFile
{
  public:
    // Reads a file given by its Windows path; a missing file is an empty one (false).
    bool Load(const std::string& windowsPath);
    // Writes the text back (CR LF line ends); false with the last error when it cannot.
    bool Save(const std::string& windowsPath) const;

    // The value of a name in a section; false when there is none.
    bool Get(const std::string& section, const std::string& name, std::string& value) const;
    // Sets a value, adding the section at the end and the name at the end of its section
    // when missing. Line breaks in names and values become blanks, so that no value can
    // add lines of its own.
    void Set(const std::string& section, const std::string& name, const std::string& value);

  private:
    // The line index of the section header, or npos.
    size_t FindSection(const std::string& section) const;

    std::vector<std::string> m_lines; // without their line ends
};

// GetPrivateProfileString: the value, or the default when the file, section or name is
// missing; the result is the value's length.
DWORD GetPrivateProfileString(const char* section, const char* name, const char* defaultValue,
                              std::string& value, const std::string& windowsPath);
// WritePrivateProfileString of one value; FALSE when the file cannot be written.
BOOL WritePrivateProfileString(const char* section, const char* name, const char* value,
                               const std::string& windowsPath);
// The Windows folder's "system.ini" and "win.ini".
std::string GetSystemIniPath();
std::string GetWinIniPath();
// WriteProfileString: win.ini.
BOOL WriteProfileString(const char* section, const char* name, const char* value);
