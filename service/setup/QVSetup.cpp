/*
 * Finds programs through the registry: those of the suite, the one that opens a file extension,
 * the mail client and those started by a Run key. The helpers at the top read default values,
 * split and expand command lines and turn paths into their long form. EnumRunKey hands each REG_SZ
 * value to RunLine, which calls SearchExecutablePath for names without a valid path and
 * GetExtensionProgram for files that are not binaries. Results are tab-separated lines or a path
 * cut to the caller's size, and no state is kept between calls.
 */
#include "service/setup/QVSetup.h"

#include "common/log/Log.h"
#include "common/model/FullName.h"
#include "common/model/Process.h"
#include "common/model/SystemChecks.h"
#include "common/util/RegValue.h"
#include "common/util/StringUtil.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/crypto/BinaryType.h"
#include "platform/files/Environment.h"
#include "platform/files/FileOps.h"
#include "platform/files/SystemFolders.h"
#include "service/rules/ImageUtil.h"
#include "service/setup/UserHive.h"

namespace
{
// Room for 260 characters and the NUL; LongForm treats a returned length of 261 or more as an
// overflow.
constexpr DWORD LONG_PATH_CHARS = 261;
constexpr DWORD FOLDER_CHARS = 262; // a folder of up to 261 characters and its NUL

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// The default value of an open key as text, read into a buffer of maxBytes (0: any).
LONG QueryDefaultText(HKEY key, DWORD maxBytes, std::string& text)
{
    DWORD type = 0;
    std::string data;
    LONG rc = QueryRegValue(key, nullptr, type, data, maxBytes);
    // A value of another type is turned into an error, so text is set only on success and callers
    // have one code to test.
    if (rc == ERROR_SUCCESS && !IsStringType(type))
        rc = ERROR_INVALID_DATA;
    if (rc == ERROR_SUCCESS)
        text = RegDataToText(data);
    return rc;
}

// The long form of a path in a 261-character area; the path as it is when the long form
// does not fit (logged as an error) or cannot be had (a warning).
std::string LongForm(const std::string& path)
{
    const std::u16string wide = Utf8ToUtf16(path);
    char16_t buffer[LONG_PATH_CHARS];
    const DWORD n = GetLongPath(wide.c_str(), buffer, LONG_PATH_CHARS, TRUE);
    if (n >= LONG_PATH_CHARS)
    {
        LogError(__FILE__, __LINE__, "GetLongPathName, buffer overflow! '%s'", path.c_str());
        return path;
    }
    if (n == 0)
    {
        LogWarning(__FILE__, __LINE__, "GetLongPath failed. error=%lu, short_path='%s'",
                   static_cast<unsigned long>(GetLastError()), path.c_str());
        return path;
    }
    return Utf16ToUtf8(std::u16string_view(buffer, n));
}

// The text a caller's buffer of size bytes keeps: its last position is always the NUL.
void FitBuffer(std::string& text, size_t size)
{
    // Size 0 is handled apart because size - 1 would wrap. A size of 260 keeps at most 259
    // characters.
    if (size == 0)
        text.clear();
    else if (text.size() > size - 1)
        text.resize(size - 1);
}

// The program of a command line: split (probing for files), its variables expanded when the
// result fits in size.
std::string CommandProgram(const std::string& command, std::string& arguments, size_t size)
{
    std::string program;
    SplitCommandLine(command, program, arguments, TRUE);
    // Expanded after the split, so a space inside a variable's value cannot move the place where
    // the program ends. A result that does not fit is given up for the unexpanded text, not cut.
    const std::string expanded = ExpandEnvironmentStrings(program);
    return expanded.size() < size ? expanded : program;
}

bool HasExtension(const std::string& path)
{
    // Only the part after the last backslash counts: "C:\a.b\tool" has no extension, though its
    // folder has a dot.
    const size_t slash = path.rfind('\\');
    return path.find('.', slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
}

bool Exists(const std::string& path)
{
    return GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
}

// The folder of GetSystemDirectory or GetWindowsDirectory; nullopt (logged) on failure.
std::optional<std::string> QueryFolder(UINT (*query)(char*, UINT), const char* name)
{
    char folder[FOLDER_CHARS];
    const UINT n = query(folder, FOLDER_CHARS);
    if (n == 0 || n >= FOLDER_CHARS)
    {
        LogError(__FILE__, __LINE__, "%s failed! ret=%lu, error=%lu", name,
                 static_cast<unsigned long>(n), static_cast<unsigned long>(GetLastError()));
        return std::nullopt;
    }
    return std::string(folder, n);
}
} // namespace

std::optional<std::string> ReadInstallPath(const char* key, const char* value)
{
    DWORD type = 0;
    std::string data;
    if (QueryKeyValue(HKEY_LOCAL_MACHINE, key, value, type, data, MAX_PATH) != ERROR_SUCCESS ||
        !IsStringType(type))
        return std::nullopt;
    std::string path = RegDataToText(data);
    // Callers append a backslash and a name, so trailing ones are removed. A value of nothing but
    // backslashes gives an empty text, not nullopt.
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}

BOOL EnumSuitePrograms(std::vector<std::string>& list)
{
    const auto folder = ReadInstallPath(SUITE_KEY, SUITE_FOLDER_VALUE);
    // A suite that is not installed is no failure: the list just gets nothing.
    if (!folder)
        return TRUE;
    for (const char* name : SUITE_PROGRAMS)
    {
        const std::string path = *folder + "\\" + name;
        if (Exists(path))
            list.push_back(std::string(SUITE_PRODUCT_NAME) + "\t" + path);
    }
    return TRUE;
}

// Goes from the extension to its document class, and from there to the class's open command and
// its program. TRUE with an empty path means that the document runs by itself, so callers must
// look at the path too.
BOOL GetExtensionProgram(const std::string& extension, std::string& path, size_t size)
{
    path.clear();
    CRegKey extKey;
    LONG rc = extKey.Open(HKEY_CLASSES_ROOT, extension, KEY_READ);
    if (rc != ERROR_SUCCESS)
    {
        // An extension nobody has registered is an ordinary case and is not logged; the command
        // key below is treated the same way.
        if (rc != ERROR_FILE_NOT_FOUND)
            LogError(__FILE__, __LINE__, "Failed to open \"%s\" registry key. ret=%lu",
                     extension.c_str(), static_cast<unsigned long>(rc));
        return FALSE;
    }
    std::string documentClass;
    if ((rc = QueryDefaultText(extKey, SETUP_CLASS_BYTES, documentClass)) != ERROR_SUCCESS)
    {
        LogError(__FILE__, __LINE__, "Failed to open \"%s\" default value. ret=%lu",
                 extension.c_str(), static_cast<unsigned long>(rc));
        return FALSE;
    }
    const std::string commandKey = documentClass + "\\shell\\open\\command";
    CRegKey cmdKey;
    if ((rc = cmdKey.Open(HKEY_CLASSES_ROOT, commandKey, KEY_READ)) != ERROR_SUCCESS)
    {
        if (rc != ERROR_FILE_NOT_FOUND)
            LogError(__FILE__, __LINE__, "Failed to open \"%s\" registry key. ret=%lu, ext=%s",
                     commandKey.c_str(), static_cast<unsigned long>(rc), extension.c_str());
        return FALSE;
    }
    std::string command;
    if ((rc = QueryDefaultText(cmdKey, 0, command)) != ERROR_SUCCESS)
    {
        LogError(__FILE__, __LINE__, "Failed to open \"%s\" default value. ret=%lu",
                 commandKey.c_str(), static_cast<unsigned long>(rc));
        return FALSE;
    }
    std::string program;
    // The five characters are the quoted document and a space, so a command such as "%1" %* starts
    // the document itself instead of a program that opens it.
    if (command.compare(0, 5, "\"%1\" ") == 0)
    {
        // The document runs by itself: a program needs nothing, a script its interpreter.
        if (IsExecutableExtension(extension))
            return TRUE;
        const auto shell = GetEnvironmentVariable("ComSpec");
        if (!shell)
        {
            LogError(__FILE__, __LINE__, "'ComSpec' not found!");
            return FALSE;
        }
        program = *shell;
    }
    else
    {
        std::string arguments;
        const CFullName name(CommandProgram(command, arguments, size));
        program = name.GetPath();
        // The search works on a copy because SearchExecutablePath may append ".exe" even when it
        // finds nothing; program then keeps the text of the command.
        std::string found = program;
        if (!name.IsValidPath() && SearchExecutablePath(found))
            program = found;
    }
    // The long form comes before the cut, since it can be longer than the path it replaces.
    path = LongForm(program);
    FitBuffer(path, size);
    return TRUE;
}

BOOL GetMailClient(std::string& path, size_t size)
{
    path.clear();
    CRegKey clients;
    LONG rc = clients.Open(HKEY_LOCAL_MACHINE, MAIL_CLIENTS_KEY, KEY_READ);
    if (rc != ERROR_SUCCESS)
    {
        LogError(__FILE__, __LINE__, "RegOpenKeyEx failed. ret=%lu",
                 static_cast<unsigned long>(rc));
        return FALSE;
    }
    // The default value of the clients key names the subkey of the chosen client, whose open
    // command is read next.
    std::string name;
    if ((rc = QueryDefaultText(clients, SETUP_VALUE_BYTES, name)) != ERROR_SUCCESS)
    {
        LogError(__FILE__, __LINE__, "RegQueryValue failed. ret=%lu",
                 static_cast<unsigned long>(rc));
        return FALSE;
    }
    CRegKey cmdKey;
    rc = cmdKey.Open(HKEY_LOCAL_MACHINE,
                     std::string(MAIL_CLIENTS_KEY) + "\\" + name + "\\shell\\open\\command",
                     KEY_READ);
    if (rc != ERROR_SUCCESS)
    {
        LogError(__FILE__, __LINE__, "RegOpenKeyEx<2> failed. ret=%lu",
                 static_cast<unsigned long>(rc));
        return FALSE;
    }
    std::string command;
    if ((rc = QueryDefaultText(cmdKey, 0, command)) != ERROR_SUCCESS)
    {
        LogError(__FILE__, __LINE__, "RegQueryValue<2> failed. ret=%lu",
                 static_cast<unsigned long>(rc));
        return FALSE;
    }
    std::string arguments;
    // A bare program name is not searched for here, unlike in GetExtensionProgram.
    path = LongForm(CommandProgram(command, arguments, size));
    FitBuffer(path, size);
    return TRUE;
}

// Looks through folders first and the App Paths key last. The name is changed in place, and the
// added ".exe" stays even when FALSE is returned.
BOOL SearchExecutablePath(std::string& name)
{
    if (!HasExtension(name))
        name += ".exe";
    const auto system = QueryFolder(GetSystemDirectory, "GetSystemDirectory");
    if (!system)
        return FALSE;
    // The order of this list is the order of preference: system folder, System below the Windows
    // folder, the Windows folder, then the folders of PATH. The first existing file wins.
    std::vector<std::string> candidates = {*system + "\\" + name};
    const auto windows = QueryFolder(GetWindowsDirectory, "GetWindowsDirectory");
    if (!windows)
        return FALSE;
    candidates.push_back(*windows + "\\System\\" + name);
    candidates.push_back(*windows + "\\" + name);
    std::vector<std::string> folders;
    SplitString(GetEnvironmentVariable("PATH").value_or(""), folders, ';');
    for (const std::string& folder : folders)
        candidates.push_back(folder + "\\" + name);
    for (const std::string& candidate : candidates)
        if (Exists(candidate))
        {
            name = candidate;
            return TRUE;
        }
    DWORD type = 0;
    std::string data;
    // The name, by now with its extension, is the subkey, and its default value is the program's
    // path.
    const LONG rc = QueryKeyValue(HKEY_LOCAL_MACHINE, std::string(APP_PATHS_KEY) + "\\" + name,
                                  nullptr, type, data, SETUP_VALUE_BYTES);
    if (rc == ERROR_MORE_DATA)
        LogError(__FILE__, __LINE__, "Buffer too small!");
    else if (rc == ERROR_SUCCESS && type == REG_SZ)
    {
        // Taken as registered, without testing that the file exists; RunLine makes that test
        // itself.
        name = RegDataToText(data);
        return TRUE;
    }
    return FALSE;
}

namespace
{
// One string value of a Run key as a line of EnumRunKey; nothing for a program that cannot
// be found.
std::optional<std::string> RunLine(const std::string& location, const std::string& command)
{
    std::string arguments;
    std::string program;
    // Split before expanding, as in CommandProgram, but measured against the fixed length of a
    // long path.
    SplitCommandLine(command, program, arguments, TRUE);
    const std::string expanded = ExpandEnvironmentStrings(program);
    if (expanded.size() < LONG_PATH_CHARS)
        program = expanded;
    const CFullName name(program);
    program = name.GetPath();
    // A valid path is not searched for. For any other name the search replaces program with the
    // place found, or the value yields no line.
    if (!name.IsValidPath() && !SearchExecutablePath(program))
        return std::nullopt;
    // GetLastError must be read right after Exists, before another call can change it.
    // "C:\Tools\agent" becomes "C:\Tools\agent.exe" only if it was not found as written.
    if (!Exists(program) && GetLastError() == ERROR_FILE_NOT_FOUND && !HasExtension(program))
        program += ".exe";
    program = LongForm(program);
    // Tested again because the path may have come from App Paths or have just been given its
    // ".exe".
    if (!Exists(program))
    {
        LogWarning(__FILE__, __LINE__,
                   "Failed to get Run component file attributes. error=%lu, path=%s",
                   static_cast<unsigned long>(GetLastError()), program.c_str());
        return std::nullopt;
    }
    const size_t slash = program.rfind('\\');
    const size_t dot = program.rfind('.');
    DWORD binaryType = 0;
    std::string opener;
    // For a file that is no binary, the line names the program that opens it, and the file moves
    // to the front of the arguments: "C:\x\start.vbs" with "/q" gives the opener, a tab, then
    // "C:\x\start.vbs /q". The dot must follow the last backslash, or it belongs to a folder name.
    if (!GetBinaryType(program, &binaryType) && dot != std::string::npos &&
        (slash == std::string::npos || dot > slash) &&
        GetExtensionProgram(program.substr(dot), opener, MAX_PATH))
        return location + "\t" + opener + "\t" + program + " " + arguments;
    return location + "\t" + program + "\t" + arguments;
}
} // namespace

BOOL EnumRunKey(HKEY root, const char* rootName, const char* keyPath,
                std::vector<std::string>& list)
{
    const std::string location = std::string(rootName) + "\\" + keyPath;
    // Declared before key, so that key is destroyed first on every return and the hive scope
    // outlasts it.
    CUserHiveScope hive;
    CRegKey key;
    if (root == HKEY_CURRENT_USER)
    {
        // The interactive user's key, not the service's own.
        if (!hive.Open())
            return FALSE;
        const LONG rc = key.Open(HKEY_USERS, hive.Sid() + "\\" + keyPath, KEY_READ);
        if (rc != ERROR_SUCCESS)
        {
            LogError(nullptr, 0, "Failed to open user hive. ret=%lu",
                     static_cast<unsigned long>(rc));
            return FALSE;
        }
    }
    else if (const LONG rc = key.Open(root, keyPath, KEY_READ); rc != ERROR_SUCCESS)
    {
        LogError(__FILE__, __LINE__, "RegOpenKeyEx failed! error=%lu, key=%s\\%s",
                 static_cast<unsigned long>(rc), rootName, keyPath);
        return FALSE;
    }
    LONG rc = ERROR_SUCCESS;
    for (DWORD index = 0;; ++index)
    {
        char name[SETUP_VALUE_BYTES];
        BYTE data[SETUP_VALUE_BYTES];
        // Both sizes are set anew in each round, because RegEnumValue overwrites them with the
        // lengths of the value it returned.
        DWORD cchName = SETUP_VALUE_BYTES;
        DWORD cbData = SETUP_VALUE_BYTES;
        DWORD type = 0;
        rc = RegEnumValue(key, index, name, &cchName, &type, data, &cbData);
        if (rc != ERROR_SUCCESS)
            break;
        // Other types are passed over, REG_EXPAND_SZ among them; the index still moves on.
        if (type != REG_SZ)
            continue;
        // Built with the returned length, since registry text need not end with a NUL.
        const std::string command =
            RegDataToText(std::string(reinterpret_cast<const char*>(data), cbData));
        if (auto line = RunLine(location, command))
            list.push_back(std::move(*line));
    }
    key.Close();
    // Running out of values is the normal end. Another error ends the loop as well, but it is only
    // logged: the lines gathered so far stay and the result is still TRUE.
    if (rc != ERROR_NO_MORE_ITEMS)
        LogWarning(__FILE__, __LINE__, "RegEnumValue returned: %lu. Key=%s",
                   static_cast<unsigned long>(rc), location.c_str());
    return TRUE;
}
