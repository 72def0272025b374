/*
 * Turns the "Drive.<letter>" settings into a drive table and answers drive queries and path
 * conversions from it. The parsed table is kept in one process-wide cache guarded by a mutex, and
 * callers work on their own copy of it. Both directions of path conversion look up the table, then
 * rewrite the part of the path below the drive's folder. The watch follows the machine root
 * through inotify, reads the table again when its settings file is touched, and moves its count
 * when the table differs or when it had to start watching anew.
 */
#include "platform/files/DriveMap.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/MachineRoot.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// Strips spaces and tabs. A text of blanks alone gives an empty string; the test on b matters
// because substr would throw for npos.
std::string Trimmed(const std::string& f)
{
    const auto b = f.find_first_not_of(" \t");
    const auto e = f.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : f.substr(b, e - b + 1);
}

bool IsTypeName(const std::string& name)
{
    static const char* names[] = {"fixed", "removable", "remote", "cdrom", "ramdisk", "unknown"};
    for (const char* n : names)
        if (EqualNoCase(name, n))
            return true;
    return false;
}

// An empty name counts as fixed, and a name outside the list gives DRIVE_UNKNOWN. ReadDriveMap
// calls this after IsTypeName has accepted the name.
UINT TypeFromName(const std::string& name)
{
    const std::string n = CaseFold(name);
    if (n.empty() || n == "fixed")
        return DRIVE_FIXED;
    if (n == "removable")
        return DRIVE_REMOVABLE;
    if (n == "remote")
        return DRIVE_REMOTE;
    if (n == "cdrom")
        return DRIVE_CDROM;
    if (n == "ramdisk")
        return DRIVE_RAMDISK;
    return DRIVE_UNKNOWN;
}

// True for whatever stat can reach, folders included, which GetDriveType relies on. Links are
// followed, so a dangling one gives false.
bool IsFile(const std::string& p)
{
    struct stat st
    {
    };
    return stat(p.c_str(), &st) == 0;
}
} // namespace

namespace
{
// For "/mnt/n/;\Device\Redir\;N:1\srv;remote" the folder is "/mnt/n", the type remote and the
// device "\Device\Redir\;N:1\srv". Without ";remote" the last piece, "N:1\srv", names no type, so
// the device comes out the same and the type stays DRIVE_FIXED.
std::vector<CDrive> ReadDriveMap(const CMachineSettings& settings)
{
    std::vector<CDrive> drives;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
    {
        const std::string value = settings.Get(std::string("Drive.") + letter);
        if (value.empty())
            continue;
        // "<folder>;<device>;<type>": the device name may itself hold ';' (network
        // redirector names do), so the folder ends at the first ';' and the type is the
        // last field only when it names a type.
        CDrive d;
        d.letter = letter;
        const auto first = value.find(';');
        d.folder = Trimmed(value.substr(0, first));
        // LinuxPathToWindows expects a '/' right after the folder's length, so a trailing one kept
        // here would stop paths below the folder from matching. The root "/" itself is kept.
        while (d.folder.size() > 1 && d.folder.back() == '/')
            d.folder.pop_back();
        if (first != std::string::npos)
        {
            std::string rest = value.substr(first + 1);
            const auto last = rest.rfind(';');
            if (last != std::string::npos && IsTypeName(Trimmed(rest.substr(last + 1))))
            {
                d.type = TypeFromName(Trimmed(rest.substr(last + 1)));
                rest.resize(last);
            }
            d.device = Trimmed(rest);
        }
        drives.push_back(std::move(d));
    }
    if (drives.empty())
        drives.push_back(CDrive{'C', "/", "\\Device\\HarddiskVolume1", DRIVE_FIXED});
    return drives;
}
} // namespace

std::vector<CDrive> GetDriveMap()
{
    // Path conversions sit on hot paths; the map is parsed again only when the settings
    // file changed.
    static std::mutex cs;
    // Holding the pointer keeps the parsed settings object alive, so a newer one cannot get the
    // same address and be mistaken for it in the comparison below.
    static std::shared_ptr<const CMachineSettings> from;
    static std::vector<CDrive> drives;
    auto settings = GetMachineSettings();
    std::lock_guard lock(cs);
    if (settings != from)
    {
        drives = ReadDriveMap(*settings);
        from = std::move(settings);
    }
    // Copied while the lock is held, so a later reload in another thread does not touch what the
    // caller got.
    return drives;
}

namespace
{
constexpr const char* SETTINGS_FILE_NAME = "machine.conf";
constexpr uint32_t WATCHED_CHANGES = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE |
                                     IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF;
} // namespace

CDriveMapWatch::CDriveMapWatch()
{
    // Non-blocking, because Update reads until nothing is left and would otherwise hang on the
    // last read.
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    Watch();
}

CDriveMapWatch::~CDriveMapWatch()
{
    if (m_fd >= 0)
        close(m_fd);
}

// Starts watching the current machine root and takes the map as the new basis for comparison.
// Called at construction and again by Update when the root has changed or the watch is gone. If
// the watch cannot be made, m_watch is negative and the next Update tries again.
void CDriveMapWatch::Watch()
{
    m_root = GetMachineRoot();
    if (m_fd >= 0)
    {
        if (m_watch >= 0)
            inotify_rm_watch(m_fd, m_watch);
        // The folder, not the file: the file is replaced by a rename on every change.
        m_watch = inotify_add_watch(m_fd, m_root.c_str(), WATCHED_CHANGES | IN_ONLYDIR);
    }
    // Read once watched: a change in between is reported.
    m_drives = GetDriveMap();
}

ULONGLONG CDriveMapWatch::Update()
{
    // The count moves here without comparing maps, since changes made while nothing was watched
    // were not reported.
    if (GetMachineRoot() != m_root || m_watch < 0)
    {
        // Another machine root, or no watch: whatever was kept may be stale.
        Watch();
        return ++m_count;
    }
    // Aligned because the events are read in place through a cast pointer. One read can return
    // several events.
    alignas(inotify_event) char buf[4096];
    bool changed = false;
    for (;;)
    {
        // Ends when the queue is empty (EAGAIN) or on an error. Draining it fully keeps the
        // descriptor from staying readable for old events.
        const ssize_t n = read(m_fd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;)
        {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            // An overflow means events were lost, and the other three mean the watch no longer
            // stands for this folder, so each counts as a possible change. Otherwise just events
            // naming the settings file matter.
            if ((ev->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) ||
                (ev->len > 0 && std::strcmp(ev->name, SETTINGS_FILE_NAME) == 0))
                changed = true;
            // Marks the watch as lost, so the next Update sets up a new one by path.
            if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
                m_watch = -1;
            // An event is its fixed header followed by len bytes of padded name; len is 0 for
            // events about the folder itself.
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    if (!changed)
        return m_count;
    // The file holds other settings too: only a map that differs is a change.
    std::vector<CDrive> drives = GetDriveMap();
    if (drives != m_drives)
    {
        m_drives = std::move(drives);
        ++m_count;
    }
    return m_count;
}

std::optional<CDrive> FindDrive(char letter)
{
    // The map holds upper-case letters. The cast to unsigned char is needed because toupper is
    // undefined for negative values.
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (auto& d : GetDriveMap())
        if (d.letter == letter)
            return d;
    return std::nullopt;
}

// With drives C and D the list is 8 characters, a NUL after each root included. The size needed is
// then 9, and a successful call returns 8. A result larger than the buffer therefore means nothing
// was written.
DWORD GetLogicalDriveStrings(DWORD cchBuffer, char* buffer)
{
    std::string all;
    for (const auto& d : GetDriveMap())
    {
        all += d.letter;
        all += ":\\";
        all += '\0';
    }
    const DWORD needed = static_cast<DWORD>(all.size()) + 1; // with the final NUL
    if (cchBuffer < needed || !buffer)
        return needed;
    std::memcpy(buffer, all.data(), all.size());
    buffer[all.size()] = '\0';
    return static_cast<DWORD>(all.size());
}

DWORD QueryDosDevice(const char* deviceName, char* targetPath, DWORD cchMax)
{
    if (!deviceName || std::strlen(deviceName) != 2 || deviceName[1] != ':')
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const auto d = FindDrive(deviceName[0]);
    if (!d || d->device.empty())
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // Room for the name and two NULs, both counted in the result: "\Device\HarddiskVolume1" has 23
    // characters, so 25 are needed and returned.
    const DWORD needed = static_cast<DWORD>(d->device.size()) + 2;
    if (cchMax < needed || !targetPath)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(targetPath, d->device.data(), d->device.size());
    targetPath[d->device.size()] = '\0';
    targetPath[d->device.size() + 1] = '\0';
    return needed;
}

UINT GetDriveType(const char* rootPath)
{
    // The tests run left to right, so an empty string or a single letter stops at its NUL before
    // anything behind it is read.
    if (!rootPath || !std::isalpha(static_cast<unsigned char>(rootPath[0])) || rootPath[1] != ':')
        return DRIVE_NO_ROOT_DIR;
    const auto d = FindDrive(rootPath[0]);
    if (!d)
        return DRIVE_NO_ROOT_DIR;
    // A configured letter whose folder is missing, such as an unmounted one, reports no root
    // instead of its configured type.
    if (!IsFile(d->folder))
        return DRIVE_NO_ROOT_DIR;
    return d->type;
}

std::optional<std::string> WindowsPathToLinux(std::string_view path)
{
    if (path.size() < 2 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':')
        return std::nullopt;
    if (path.size() > 2 && path[2] != '\\' && path[2] != '/')
        return std::nullopt; // drive-relative paths name no fixed place
    const auto d = FindDrive(path[0]);
    if (!d)
        return std::nullopt;
    // The names after the drive, read as the system reads them: repeated separators are one,
    // "." names the folder itself and ".." its parent, never above the drive's root ("C:\\..\\x"
    // is "C:\\x"), so no path of a drive leads outside the folder the drive stands for.
    std::vector<std::string_view> names;
    // Skips the letter, colon and separator. The min covers a bare "C:", which has two characters
    // and leaves an empty rest.
    const std::string_view rest = path.substr(std::min<size_t>(path.size(), 3));
    // Without a further separator, end becomes rest.size() and the next at lies past it, which
    // ends the loop. For "C:\a\..\b\\.\c" the names left are "b" and "c".
    for (size_t at = 0; at <= rest.size();)
    {
        const size_t end = std::min(rest.find_first_of("\\/", at), rest.size());
        const std::string_view name = rest.substr(at, end - at);
        if (name == "..")
        {
            if (!names.empty())
                names.pop_back();
        }
        else if (!name.empty() && name != ".")
            names.push_back(name);
        at = end + 1;
    }
    // The root folder becomes empty because each name brings its own '/': "C:\x" on "/" gives
    // "/x", not "//x". The root alone is restored below.
    std::string out = d->folder == "/" ? std::string() : d->folder;
    for (const std::string_view name : names)
        (out += '/') += name;
    if (out.empty())
        out = "/";
    // An existing file with the full name wins, and if neither file exists the extension stays, so
    // a path about to be created keeps its name.
    if (out.size() > 4 && EqualNoCase(std::string_view(out).substr(out.size() - 4), ".exe") &&
        !IsFile(out) && IsFile(out.substr(0, out.size() - 4)))
        out.resize(out.size() - 4);
    return out;
}

std::optional<std::string> LinuxPathToWindows(std::string_view linuxPath)
{
    if (linuxPath.empty() || linuxPath[0] != '/')
        return std::nullopt;
    const CDrive* best = nullptr;
    const auto drives = GetDriveMap();
    for (const auto& d : drives)
    {
        const std::string_view f = d.folder;
        // The folder must match whole names: "/srv" holds "/srv" and "/srv/a" but not "/srvx".
        const bool inside =
            f == "/" || (linuxPath.substr(0, f.size()) == f &&
                         (linuxPath.size() == f.size() || linuxPath[f.size()] == '/'));
        // Among nested folders the longest wins; for equal folders the first letter does. best
        // points into the local copy of the map, which has to outlive it.
        if (inside && (!best || d.folder.size() > best->folder.size()))
            best = &d;
    }
    if (!best)
        return std::nullopt;
    // With D: on "/mnt/data", "/mnt/data/a/b" leaves "\a\b" and gives "D:\a\b". The folder itself
    // leaves nothing and gives "D:\".
    std::string rest(best->folder == "/" ? linuxPath : linuxPath.substr(best->folder.size()));
    std::replace(rest.begin(), rest.end(), '/', '\\');
    std::string out;
    out += best->letter;
    out += ':';
    out += rest.empty() ? "\\" : rest;
    return out;
}

std::optional<std::string> ProgramPathToWindows(std::string_view linuxPath)
{
    auto win = LinuxPathToWindows(linuxPath);
    if (!win)
        return win;
    const auto slash = win->find_last_of('\\');
    const std::string name = win->substr(slash + 1);
    struct stat st
    {
    };
    const std::string lp(linuxPath);
    // Folders often have the execute bit as well, so the regular-file test keeps them from getting
    // ".exe". A name with a dot anywhere stays as it is.
    if (name.find('.') == std::string::npos && stat(lp.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(lp.c_str(), X_OK) == 0)
        *win += ".exe";
    return win;
}

BOOL PathIsUNC(std::string_view path)
{
    // Tested first, because the check for '?' further down would refuse this long form of a UNC
    // path.
    if (path.substr(0, 8) == "\\\\?\\UNC\\")
        return TRUE;
    if (path.size() < 3 || path[0] != '\\' || path[1] != '\\')
        return FALSE;
    if (path[2] == '?' || path[2] == '.')
        return FALSE;
    return TRUE;
}
