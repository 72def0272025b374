// Registry export to a text file or to numbered subkeys of another key, and import from
// both. Values of any size go through; a key without values or subkeys is kept as a record
// of type REG_KEY_ONLY (no value), so that a tree comes back whole.
#include "libs/brennuk/Internal.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/DriveMap.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// The record of a key that holds nothing: older readers make the key and skip the value.
constexpr DWORD REG_KEY_ONLY = 0xFFFFFFFFu;

// One value on its way between the registry and either export form. The data is kept as raw bytes,
// so NULs inside it survive, and header lines absent from an import leave these defaults in place.
struct SRecord
{
    std::string root;
    std::string path;
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

bool IsStdout(const char* path)
{
    return EqualNoCase(path, "stdout");
}

// Each header field takes one line of the text form, so a CR or LF inside a path or name would end
// the field early and the rest would be read back as another line. Data is written as hex and
// needs no such check.
bool SplitsALine(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

// The type is printed as a signed number, so REG_KEY_ONLY appears as -1, which the import turns
// back into 0xFFFFFFFF.
std::string TextRecord(const SRecord& r)
{
    std::string out =
        "REG ROOT: " + r.root + "\r\nREG PATH: " + r.path + "\r\nREG NAME: " + r.name +
        "\r\nREG TYPE: " + std::to_string(static_cast<int>(r.type)) + "\r\nREG DATA:\r\n";
    // Two digits, a blank and the NUL fill the four bytes exactly. The unsigned cast keeps a byte
    // such as 0xFF from being sign-extended to eight digits.
    char pair[4];
    for (size_t i = 0; i < r.data.size(); ++i)
    {
        std::snprintf(pair, sizeof(pair), "%02x ", static_cast<unsigned char>(r.data[i]));
        out += pair;
        // The reader takes a line of fewer than ten bytes as the end of the data. Twelve bytes
        // give a line of ten and one of two; twenty give two full lines, and the empty line added
        // at the end then stops the reader.
        if (i % 10 == 9)
            out += "\r\n";
    }
    return out + "\r\n\r\n";
}

LONG SetString(HKEY key, const char* name, const std::string& text)
{
    // Without the terminator; an empty text is one NUL byte.
    const std::string bytes = text.empty() ? std::string(1, '\0') : text;
    return RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size()));
}

// ExportRegistryKeyToReg.
BOOL WriteToRegistry(const REG_EXPORT_INFO& info, const SRecord& r, BOOL addAdminEntry)
{
    HKEY dest = nullptr;
    LONG rc =
        RegCreateKeyEx(info.RootKey, info.DestPath ? info.DestPath : "", BK_FULL_KEY_RIGHTS, &dest);
    if (rc != ERROR_SUCCESS)
    {
        AppendError("ExportRegistryKeyToReg->RegCreateKeyEx(%s) #%d", info.DestPath,
                    static_cast<int>(rc));
        return 0;
    }
    CRegKey destination(dest);
    if (addAdminEntry)
    {
        // This is S-1-5-32-544, the built-in Administrators group. The entry is set before the
        // record's subkey is made and is marked for inheritance by subkeys.
        const SDM_SID_AUTH admins = {{0, 0, 0, 0, 0, 5}, 2, {32, 544, 0, 0}};
        RegAddAccessAllowedACE_AUTH(destination, &admins, BK_GRANT_MASK, CONTAINER_INHERIT_ACE, 1);
    }
    // The number of subkeys becomes the new record's name: with "0", "1" and "2" present, the
    // record goes to "3". This relies on the destination holding just records numbered from 0
    // without gaps.
    DWORD count = 0;
    if ((rc = RegQueryInfoKey(destination, &count, nullptr, nullptr, nullptr, nullptr)) !=
        ERROR_SUCCESS)
    {
        AppendError("ExportRegistryKeyToReg->RegSetValueEx #%d", static_cast<int>(rc));
        return 0;
    }
    CRegKey record;
    rc = record.Create(destination, std::to_string(count), BK_FULL_KEY_RIGHTS);
    const DWORD type = r.type;
    if (rc == ERROR_SUCCESS && (rc = SetString(record, "REG ROOT", r.root)) == ERROR_SUCCESS &&
        (rc = SetString(record, "REG PATH", r.path)) == ERROR_SUCCESS &&
        (rc = SetString(record, "REG NAME", r.name)) == ERROR_SUCCESS &&
        (rc = RegSetValueEx(record, "REG TYPE", REG_DWORD, reinterpret_cast<const BYTE*>(&type),
                            4)) == ERROR_SUCCESS)
        rc = RegSetValueEx(record, "REG DATA", REG_BINARY,
                           reinterpret_cast<const BYTE*>(r.data.data()),
                           static_cast<DWORD>(r.data.size()));
    if (rc != ERROR_SUCCESS)
    {
        AppendError("ExportRegistryKeyToReg->RegSetValueEx #%d", static_cast<int>(rc));
        return 0;
    }
    return 1;
}

// ExportRegistryKey, the writer of RegExport.
BOOL WriteRecord(REG_EXPORT_INFO& info, SRecord r, BOOL addAdminEntry)
{
    // Callers leave the root empty, as it is filled in here for both destinations. It comes from
    // RootKey, not from the SourceRoot that was read, so an import writes below RootKey.
    r.root = RegRootToName(info.RootKey);
    if (info.Mode == REG_EXPORT_TO_FILE)
    {
        if (SplitsALine(r.path) || SplitsALine(r.name))
        {
            AppendError("ExportRegistryKey: a line break in [%s] cannot be written",
                        r.path.c_str());
            return 0;
        }
        const std::string text = TextRecord(r);
        return std::fwrite(text.data(), 1, text.size(), info.Output) == text.size() ? 1 : 0;
    }
    if (info.Mode == REG_EXPORT_TO_REGISTRY)
        return WriteToRegistry(info, r, addAdminEntry);
    return 1;
}

// RegTraverseTree: subkeys first, deepest first, then the key's own values.
bool TraverseTree(REG_EXPORT_INFO& info, HKEY root, const std::string& openPath,
                  const std::string& recordPath, const char* skipName, BOOL addAdminEntry)
{
    // Each level is opened from the root by its full path, and its handle stays open while the
    // levels below are walked. A failure at any depth ends the whole walk; records already written
    // stay.
    HKEY key = nullptr;
    if (RegOpenAllAccessKey(root, &key, openPath.c_str()) != 1)
    {
        AppendError("RegTraverseTree->RegOpenAllAccessKey");
        return false;
    }
    CRegKey k(key);
    std::vector<std::string> subkeys;
    k.EnumSubKeys(subkeys);
    for (const auto& sub : subkeys)
        if (!TraverseTree(info, root, openPath + '\\' + sub, recordPath + '\\' + sub, skipName,
                          addAdminEntry))
            return false;
    // The longest name and the largest data of this key size the buffers below. The name length
    // does not count the terminator, hence the extra character.
    DWORD values = 0, maxName = 0, maxData = 0;
    if (RegQueryInfoKey(k, nullptr, nullptr, &values, &maxName, &maxData) != ERROR_SUCCESS)
        return false;
    // A key with subkeys but no values needs no record of its own, because creating a subkey on
    // import also creates the keys above it.
    if (values == 0 && subkeys.empty())
    {
        SRecord empty;
        empty.path = recordPath;
        empty.type = REG_KEY_ONLY;
        return WriteRecord(info, empty, addAdminEntry) != 0;
    }
    for (DWORD i = 0; i < values; ++i)
    {
        std::vector<char> name(maxName + 1);
        SRecord r;
        r.path = recordPath;
        r.data.assign(maxData, '\0');
        // Both lengths go in as buffer sizes and come back as real lengths, so they are set afresh
        // for each value. If the largest data is 100 bytes and this value has 4, the data is cut
        // from 100 to 4 below.
        DWORD cch = static_cast<DWORD>(name.size()), cb = maxData;
        if (RegEnumValue(k, i, name.data(), &cch, &r.type, reinterpret_cast<BYTE*>(r.data.data()),
                         &cb) != ERROR_SUCCESS)
        {
            AppendError("RegTraverseTree: value #%u of %s cannot be read", i, recordPath.c_str());
            return false;
        }
        r.name.assign(name.data(), cch);
        r.data.resize(cb);
        if (skipName && EqualNoCase(r.name, skipName))
            continue;
        if (!WriteRecord(info, std::move(r), addAdminEntry))
            return false;
    }
    return true;
}

// WriteRegistryRecord.
BOOL WriteRegistryRecord(const SRecord& r, BOOL addEntries)
{
    const HKEY root = RegRootFromName(r.root);
    HKEY key = nullptr;
    LONG rc = RegCreateKeyEx(root, r.path, BK_FULL_KEY_RIGHTS, &key);
    // Access denied is the one error that gets a second attempt. RegCreateAllAccessKey reports
    // success as 1, unlike RegCreateKeyEx, which returns ERROR_SUCCESS.
    if (rc == ERROR_ACCESS_DENIED)
    {
        if (RegCreateAllAccessKey(root, &key, r.path.c_str(), nullptr) != 1)
        {
            AppendError("WriteRegistryRecord->RegOpenAllAccessKey");
            return 0;
        }
    }
    else if (rc != ERROR_SUCCESS)
    {
        AppendError("CopyDataFromFileToReg->RegCreateKeyEx(%s), #%d", r.path.c_str(),
                    static_cast<int>(rc));
        return 0;
    }
    CRegKey k(key);
    if (addEntries)
        GrantAdministratorsAndSystem(k);
    // The key now exists, and that is all such a record stands for. Its type is a marker and must
    // not reach RegSetValueEx.
    if (r.type == REG_KEY_ONLY)
        return 1;
    if ((rc = RegSetValueEx(k, r.name.c_str(), r.type, reinterpret_cast<const BYTE*>(r.data.data()),
                            static_cast<DWORD>(r.data.size()))) != ERROR_SUCCESS)
    {
        AppendError("CopyDataFromFileToReg->RegSetValueEx(%s), #%d", r.path.c_str(),
                    static_cast<int>(rc));
        return 0;
    }
    return 1;
}

std::string StripLineEnd(std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// Up to ten hexadecimal bytes separated by blanks; false on anything else.
bool ParseDataLine(const std::string& line, std::string& data, int& count)
{
    // The count is for this line alone, while the bytes are appended to those of earlier lines.
    // After a failure the data may hold bytes from before the bad one, so the caller drops the
    // record.
    count = 0;
    size_t i = 0;
    while (i < line.size())
    {
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i >= line.size())
            break;
        const size_t end = line.find(' ', i);
        const std::string_view token(line.data() + i,
                                     (end == std::string::npos ? line.size() : end) - i);
        unsigned value = 0;
        const auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), value, 16);
        // The token must be used up to its end and fit one byte: "7f" gives 127 and "7" gives 7,
        // but "1g" stops before the g and "100" is 256. An eleventh byte fails before it is added.
        if (ec != std::errc() || p != token.data() + token.size() || value > 0xFF || count == 10)
            return false;
        data += static_cast<char>(value);
        ++count;
        i += token.size();
    }
    return true;
}

// The line end stays in the text, so an empty line returns true and differs from the end of the
// file. A last line without a line end is still returned.
bool ReadLine(FILE* file, std::string& line)
{
    line.clear();
    int c;
    while ((c = std::fgetc(file)) != EOF)
    {
        line += static_cast<char>(c);
        if (c == '\n')
            return true;
    }
    return !line.empty();
}

// Subkey names in their numeric order ("10" after "9"); other names after them.
std::vector<std::string> RecordOrder(std::vector<std::string> names)
{
    auto number = [](const std::string& n, unsigned long long& v)
    {
        // The whole name must be digits that fit the type; "12a" or a number out of range counts
        // as another name.
        const auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
        return !n.empty() && ec == std::errc() && p == n.data() + n.size();
    };
    // Records must be replayed in the order they were written, since a later one may set the same
    // value again. Names that compare equal, such as "1" and "01" or two non-numbers, keep their
    // enumerated order: "b", "10", "9", "a" becomes "9", "10", "b", "a".
    std::stable_sort(names.begin(), names.end(),
                     [&](const std::string& a, const std::string& b)
                     {
                         unsigned long long x = 0, y = 0;
                         const bool na = number(a, x), nb = number(b, y);
                         if (na != nb)
                             return na;
                         return na && x < y;
                     });
    return names;
}

// The first call passes no buffer and learns the size, the second reads the data. Unless the
// result is ERROR_SUCCESS, the data must not be used.
LONG QueryWhole(HKEY key, const char* name, DWORD& type, std::string& data)
{
    DWORD size = 0;
    LONG rc = RegQueryValueEx(key, name, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    data.assign(size, '\0');
    rc = RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    data.resize(size);
    return rc;
}
} // namespace

const char* RegRootToName(HKEY root)
{
    if (root == HKEY_CLASSES_ROOT)
        return "CLASSES_ROOT";
    if (root == HKEY_CURRENT_USER)
        return "CURRENT_USER";
    if (root == HKEY_USERS)
        return "USERS";
    return "MACHINE";
}

// The comparison is case-sensitive. An empty or unknown name gives HKEY_LOCAL_MACHINE, so a record
// without a root line is imported there.
HKEY RegRootFromName(const std::string& name)
{
    if (name == "CLASSES_ROOT")
        return HKEY_CLASSES_ROOT;
    if (name == "CURRENT_USER")
        return HKEY_CURRENT_USER;
    if (name == "USERS")
        return HKEY_USERS;
    return HKEY_LOCAL_MACHINE;
}

extern "C" BOOL RegExport(REG_EXPORT_INFO* info, BOOL wholeTree, BOOL addAdminEntry,
                          const char* skipName)
{
    if (!info)
        return 0;
    info->Output = nullptr;
    const bool toFile = info->Mode == REG_EXPORT_TO_FILE;
    if (toFile)
    {
        info->FilePath[MAX_PATH - 1] = '\0';
        if (IsStdout(info->FilePath))
            info->Output = stdout;
        else
        {
            const auto path = WindowsPathToLinux(info->FilePath);
            // Old content is gone as soon as the file opens, even if the export then fails.
            // O_NOFOLLOW refuses a path whose last part is a symbolic link.
            const int fd = path ? open(path->c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)
                                : -1;
            info->Output = fd >= 0 ? fdopen(fd, "wb") : nullptr;
            if (!info->Output)
            {
                // fdopen takes over the descriptor on success alone, so after its failure the
                // descriptor is closed here.
                if (fd >= 0)
                    close(fd);
                AppendError("RegExport->Can't open file <%s>\n", info->FilePath);
                return 0;
            }
        }
    }
    const std::string source = info->SourcePath ? info->SourcePath : "";
    BOOL result = 1;
    if (wholeTree)
    {
        if (!TraverseTree(*info, info->SourceRoot, source, source, skipName, addAdminEntry))
        {
            AppendError("RegExport->RegTraverseTree");
            result = 0;
        }
    }
    else
    {
        HKEY key = nullptr;
        if (RegOpenAllAccessKey(info->SourceRoot, &key, source.c_str()) != 1)
        {
            AppendError("RegExport->RegOpenAllAccessKey");
            result = 0;
        }
        else
        {
            CRegKey k(key);
            SRecord r;
            r.path = source;
            r.name = info->ValueName ? info->ValueName : "";
            // A null ValueName reads the key's default value, which is recorded under an empty
            // name. skipName plays no part for a single value.
            const LONG rc = QueryWhole(k, info->ValueName, r.type, r.data);
            if (rc != ERROR_SUCCESS)
            {
                AppendError("RegExport->RegQueryValueEx(%s, %s) #%d", source.c_str(),
                            r.name.c_str(), static_cast<int>(rc));
                result = 0;
            }
            else if (!WriteRecord(*info, r, addAdminEntry))
            {
                AppendError("RegExport->ExportRegistryKey");
                result = 0;
            }
        }
    }
    if (toFile)
    {
        // Writes are buffered, so a full disk may show up no earlier than here, and a failed flush
        // or close turns the result into 0. stdout is flushed but left open for the rest of the
        // process.
        const bool flushed = std::fflush(info->Output) == 0;
        if (info->Output != stdout && std::fclose(info->Output) != 0)
            result = 0;
        if (!flushed)
            result = 0;
        info->Output = nullptr;
    }
    return result;
}

extern "C" BOOL RegImportFromFile(const char* path, BOOL addEntries)
{
    const auto linuxPath = path ? WindowsPathToLinux(path) : std::nullopt;
    const int fd = linuxPath ? open(linuxPath->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!file)
    {
        if (fd >= 0)
            close(fd);
        AppendError("%s in data file not found\n", path ? path : "");
        return 0;
    }
    BOOL result = 1;
    std::string line;
    while (true)
    {
        SRecord r;
        bool header = false;
        // Header lines may come in any order before the data line, and unknown lines are passed
        // over. That also skips the blank lines after a record and the remains of one with bad
        // data. The four labels are ten characters long, so their values start at offset 10.
        while (ReadLine(file, line))
        {
            const std::string text = StripLineEnd(line);
            // The root ends at the first blank after the label. Without one, find gives npos, and
            // npos - 10 is still large enough to take the rest of the line.
            if (text.rfind("REG ROOT: ", 0) == 0)
                r.root = text.substr(10, text.find(' ', 10) - 10);
            else if (text.find("REG PATH: ") != std::string::npos)
                r.path = text.size() > 10 ? text.substr(10) : "";
            else if (text.find("REG NAME: ") != std::string::npos)
                r.name = text.size() > 10 ? text.substr(10) : "";
            else if (text.rfind("REG TYPE: ", 0) == 0)
                r.type = static_cast<DWORD>(std::strtol(text.c_str() + 10, nullptr, 10));
            else if (text.rfind("REG DATA", 0) == 0)
            {
                header = true;
                break;
            }
        }
        // Header lines without a data line write nothing, and an empty file counts as success.
        if (!header)
            break;
        bool good = true;
        while (ReadLine(file, line))
        {
            int count = 0;
            if (!ParseDataLine(StripLineEnd(line), r.data, count))
            {
                AppendError("RegImportFromFile: bad data line in the record of %s", r.path.c_str());
                good = false;
                break;
            }
            if (count < 10)
                break;
        }
        if (!good || !WriteRegistryRecord(r, addEntries))
        {
            AppendError("RegImportFromFile->CopyDataFromFileToReg");
            result = 0; // the import goes on, but does not report success
        }
    }
    std::fclose(file);
    return result;
}

// Unlike the file import, this one stops at the first record that fails; the records written
// before it stay.
extern "C" BOOL RegImportFromRegistry(HKEY root, const char* path, BOOL addEntries)
{
    CRegKey key;
    LONG rc = key.Open(root, path ? path : "", BK_FULL_KEY_RIGHTS);
    if (rc != ERROR_SUCCESS)
    {
        AppendError("RegImportFromRegistry->RegOpenKeyEx(%s), #%d", path ? path : "",
                    static_cast<int>(rc));
        return 0;
    }
    std::vector<std::string> names;
    key.EnumSubKeys(names);
    for (const std::string& n : RecordOrder(names))
    {
        CRegKey sub;
        if ((rc = sub.Open(key, n, KEY_READ)) != ERROR_SUCCESS)
        {
            AppendError("CopyDataFromRegToReg->RegOpenKeyEx(%s), #%d", n.c_str(),
                        static_cast<int>(rc));
            return 0;
        }
        SRecord r;
        DWORD type = 0;
        std::string typeBytes;
        // The position in this table, counted from 1, is what the error message reports. REG TYPE
        // must stay last, as the size check below singles out index 4.
        struct
        {
            const char* name;
            std::string* into;
        } const reads[] = {{"REG ROOT", &r.root},
                           {"REG NAME", &r.name},
                           {"REG PATH", &r.path},
                           {"REG DATA", &r.data},
                           {"REG TYPE", &typeBytes}};
        for (int i = 0; i < 5; ++i)
            if ((rc = QueryWhole(sub, reads[i].name, type, *reads[i].into)) != ERROR_SUCCESS ||
                (i == 4 && reads[i].into->size() != 4))
            {
                AppendError("CopyDataFromRegToReg->RegQueryValueEx(%d), #%d", i + 1,
                            static_cast<int>(rc != ERROR_SUCCESS ? rc : ERROR_INVALID_DATA));
                return 0;
            }
        // Strings read with their terminator.
        for (std::string* s : {&r.root, &r.name, &r.path})
            *s = s->substr(0, s->find('\0'));
        // The loop above made sure of four bytes. They are in the machine's own byte order, as
        // WriteToRegistry stored them.
        std::memcpy(&r.type, typeBytes.data(), 4);
        if (!WriteRegistryRecord(r, addEntries))
            return 0;
    }
    return 1;
}
