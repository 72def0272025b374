// List texts, names, the scrambler, icons and folders.
#include "libs/sdmextend/SolvendaUtil.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/ui/Resources.h"

#include <QIcon>
#include <QPixmap>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    // The second search can't fail, because a character other than a blank was found above. For "
    // a b " first is 1 and last is 3, so three characters remain. Tabs are kept.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Removes the folder's entries below the open descriptor without following links: a link
// is deleted as itself, never what it points at.
bool RemoveTree(int parent, const char* name)
{
    // The flags make a link or a plain file fail to open as a folder, and the entry is then
    // deleted by name. Working from the parent's descriptor keeps each step inside the folder that
    // was really opened.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return ::unlinkat(parent, name, 0) == 0;
    // On success the stream takes over the descriptor and closedir closes it; only after a failure
    // must it be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir)
    {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (dirent* entry = ::readdir(dir))
    {
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
            continue;
        struct stat st
        {
        };
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // The deletion stands before "&& ok", so it is still tried after an earlier failure. The
        // other order would skip the remaining entries.
        if (S_ISDIR(st.st_mode))
            ok = RemoveTree(fd, entry->d_name) && ok;
        else
            ok = ::unlinkat(fd, entry->d_name, 0) == 0 && ok;
    }
    ::closedir(dir);
    // The folder goes last, because it can only be removed when empty.
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}
} // namespace

void CSolvendaUtil::ArrayToCSList(const std::vector<std::string>& entries, std::string& text)
{
    text.clear();
    // The index, not the text so far, decides on the comma, so an empty entry keeps its place: a,
    // empty, b gives "a,,b". Nothing is quoted, and an entry with a comma would be read back as
    // two.
    for (size_t i = 0; i < entries.size(); ++i)
        text += (i ? "," : "") + entries[i];
}

void CSolvendaUtil::CSListToArray(const std::string& text, std::vector<std::string>& entries)
{
    // The text must not be an element of entries, since it would be destroyed here before it is
    // read.
    entries.clear();
    size_t start = 0;
    for (;;)
    {
        const size_t comma = text.find(',', start);
        const std::string entry = Trim(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // Blank entries are dropped: " a, ,b," gives a and b, and an empty text gives no entries.
        if (!entry.empty())
            entries.push_back(entry);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

void CSolvendaUtil::RemoveDuplicateCsEntries(std::string& list, const std::string& other)
{
    std::vector<std::string> mine, theirs;
    CSListToArray(list, mine);
    CSListToArray(other, theirs);
    // Entries are compared exactly, including case. Repeats within the list itself stay. The list
    // is written anew in any case, so "a, b,c" without "b" becomes "a,c" and loses its blanks.
    mine.erase(std::remove_if(mine.begin(), mine.end(),
                              [&](const std::string& e) {
                                  return std::find(theirs.begin(), theirs.end(), e) != theirs.end();
                              }),
               mine.end());
    ArrayToCSList(mine, list);
}

BOOL CSolvendaUtil::RemoveAllBlanks(std::string& text)
{
    // Blanks inside an entry go too: "a b, c," becomes "ab,c". Only one trailing comma is removed.
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    if (!text.empty() && text.back() == ',')
        text.pop_back();
    return 1;
}

BOOL CSolvendaUtil::IsOKDomainWkgName(const char* name)
{
    if (!name)
        return 0;
    // The comma is not among these characters, so an accepted name can stand in a comma-separated
    // list. An empty name passes.
    static const char allowed[] = " !#$%&()-.@_{}";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
    {
        if (std::isalnum(*p) || (*p && std::strchr(allowed, *p)) || *p == 0xA3)
            continue;
        return 0;
    }
    return 1;
}

char* CSolvendaUtil::GetUniqueName(char* buffer, DWORD size)
{
    if (!buffer || size == 0)
        return buffer;
    // The node part of a random (version 4) UUID.
    unsigned char node[6] = {};
    // A failed or short read yields an empty name rather than a predictable one, so the caller has
    // to test for it.
    if (::getrandom(node, sizeof node, 0) != static_cast<ssize_t>(sizeof node))
    {
        buffer[0] = '\0';
        return buffer;
    }
    // The name needs 15 bytes: two letters, twelve hex digits and the terminator. A smaller buffer
    // cuts it and makes equal names more likely.
    std::snprintf(buffer, size, "CN%02X%02X%02X%02X%02X%02X", node[0], node[1], node[2], node[3],
                  node[4], node[5]);
    return buffer;
}

void CSolvendaUtil::MakeSelectionName(char* buffer, DWORD size, const BYTE* message,
                                      DWORD messageSize)
{
    constexpr DWORD NAME_OFFSET = 259;
    if (!buffer || size == 0)
        return;
    buffer[0] = '\0';
    if (!message || messageSize <= NAME_OFFSET)
        return;
    const char* name = reinterpret_cast<const char*>(message + NAME_OFFSET);
    // The name may have no terminator inside the message, so the search stops at the message's
    // end: with 300 bytes it reads at most 41.
    const size_t length = strnlen(name, messageSize - NAME_OFFSET);
    // One byte is kept for the terminator. The size is at least 1 here, so the subtraction can't
    // wrap.
    const size_t copied = std::min<size_t>(length, size - 1);
    std::memcpy(buffer, name, copied);
    buffer[copied] = '\0';
}

QIcon CSolvendaUtil::MakeIconFromResource(UINT iconGroupId, UINT offset)
{
    const QIcon group = LoadIcon(iconGroupId + offset);
    if (group.isNull())
        return group;
    // The new icon holds just the small picture, so other sizes of the group can't be chosen from
    // it.
    return QIcon(group.pixmap(16, 16));
}

void CSolvendaUtil::ScrambleString(char* buffer, DWORD length, BOOL scramble)
{
    if (!buffer)
        return;
    // Each byte moves by an amount of its position; the other direction moves it back.
    for (DWORD i = 0; i < length && buffer[i]; ++i)
    {
        // The shift lies between 1 and 29 and depends on the position alone. Skipped characters
        // still use up their position, so both directions must start at the same byte.
        const int shift = static_cast<int>((i * 7 + 3) % 29) + 1;
        const unsigned char c = static_cast<unsigned char>(buffer[i]);
        // Printable ASCII stays printable and never becomes a NUL.
        if (c < 32 || c > 126)
            continue;
        // At position 0 the shift is 4: "A" has offset 33, moves to 37 and becomes "E", and the
        // way back gives 33 again. Adding 190 keeps the left side from going negative before the
        // remainder is taken.
        const int moved = scramble ? (c - 32 + shift) % 95 : (c - 32 - shift + 95 * 2) % 95;
        buffer[i] = static_cast<char>(moved + 32);
    }
}

BOOL CSolvendaUtil::SDMCreateDirectory(const char* path)
{
    const auto linux = path ? WindowsPathToLinux(path) : std::nullopt;
    if (!linux)
        return 0;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos)
    {
        // Searching from pos + 1 steps over a leading slash. "/a/b" gives "/a" and then, when no
        // slash is left, the whole path.
        pos = linux->find('/', pos + 1);
        partial = linux->substr(0, pos);
        if (partial.empty())
            continue;
        // Upper levels usually exist already, so that error is accepted.
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
        {
            SetLastError(Win32ErrorFromErrno(errno));
            return 0;
        }
    }
    struct stat st
    {
    };
    // A plain file of the same name also reports that it exists, so only this test proves that the
    // result is a folder.
    return ::stat(linux->c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

BOOL CSolvendaUtil::SDMRemoveDirectory(const char* path)
{
    const auto linux = path ? WindowsPathToLinux(path) : std::nullopt;
    // An empty path and the root are refused, because RemoveTree deletes everything below what it
    // is given.
    if (!linux || linux->empty() || *linux == "/")
        return 0;
    return RemoveTree(AT_FDCWD, linux->c_str()) ? 1 : 0;
}

BOOL CSolvendaUtil::CreateTempSDMDirectory(char* path, DWORD size)
{
    if (!path || size == 0)
        return 0;
    path[0] = '\0';
    char application[MAX_PATH];
    GetApplicationPath(sizeof application, application);
    const std::string exportFolder = std::string(application) + "\\Export";
    if (!SDMCreateDirectory(exportFolder.c_str()))
        return 0;
    const auto linux = WindowsPathToLinux(exportFolder);
    if (!linux)
        return 0;
    // mkdtemp replaces the six X characters in place and creates the folder under that name, so
    // two callers can't get the same one.
    std::string pattern = *linux + "/mxpXXXXXX";
    if (!::mkdtemp(pattern.data()))
        return 0;
    const auto windows = LinuxPathToWindows(pattern);
    // The terminator needs a byte of its own: a path of 40 characters needs a size of 41. If it
    // doesn't fit, the new folder is removed again, since the caller couldn't learn its name.
    if (!windows || windows->size() >= size)
    {
        ::rmdir(pattern.c_str());
        return 0;
    }
    std::snprintf(path, size, "%s", windows->c_str());
    return 1;
}
