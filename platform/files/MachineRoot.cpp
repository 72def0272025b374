/*
 * Finds the machine root from the environment and reads and writes the settings kept in
 * machine.conf below it. Lookups share one parsed snapshot per process, rebuilt under a lock when
 * the path, the file's stat data or the write counter differs from what was recorded. A write
 * leaves the snapshot alone: it replaces the file by rename and bumps the counter, which makes the
 * next lookup parse again. Snapshots are handed out as shared pointers to const, so one a caller
 * still holds outlives a rebuild.
 */
#include "platform/files/MachineRoot.h"

#include "platform/base/Strings.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
std::string Trim(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::string SettingsFile()
{
    return MachinePath("machine.conf");
}
} // namespace

std::string GetMachineRoot()
{
    const char* env = std::getenv("QV_MACHINE");
    std::string root = (env && *env) ? env : QV_DEFAULT_MACHINE_ROOT;
    // Stops at one character, so a root of "/" stays as it is; "/srv/qv//" becomes "/srv/qv".
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

std::string MachinePath(std::string_view relative)
{
    std::string p = GetMachineRoot();
    if (!relative.empty())
    {
        p += '/';
        p += relative;
    }
    return p;
}

bool EnsureLinuxFolder(const std::string& path, unsigned mode)
{
    struct stat st{};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Missing parents are ordinary folders: only the last level gets the mode asked for.
    const auto slash = path.find_last_of('/');
    // The recursion ends at the first level that exists. Its result can be ignored, because mkdir
    // below fails when the parent is still missing.
    if (slash != std::string::npos && slash > 0)
        EnsureLinuxFolder(path.substr(0, slash), 0755);
    // EEXIST means someone else made the name after the first stat; the second stat tells a folder
    // from a file of that name.
    if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST)
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

namespace
{
// The parsed settings file, kept while the file stays the same (path, inode, size and
// modification time), so that hot paths such as path conversions read it only when it
// changed.
struct CSettingsCache
{
    std::mutex cs;
    std::string path;
    struct stat st{};
    bool present = false;
    std::shared_ptr<const CMachineSettings> entries;
    unsigned generation = 0;
};

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

CSettingsCache& Cache()
{
    static CSettingsCache* cache = new CSettingsCache; // outlives static destructors
    return *cache;
}

// Bumped by every write of this process, so its own changes are seen even when the file
// looks the same to stat.
std::atomic<unsigned> g_generation{0};
} // namespace

std::shared_ptr<const CMachineSettings> GetMachineSettings()
{
    CSettingsCache* cache = &Cache();
    const std::string path = SettingsFile();
    struct stat st{};
    // Taken before the file is read: if the file is replaced in between, the older stat data is
    // recorded and the next call finds the difference.
    const bool present = stat(path.c_str(), &st) == 0;
    std::lock_guard lock(cache->cs);
    const unsigned generation = g_generation.load();
    // A file missing then and now has no stat data to compare, so the snapshot is reused.
    if (cache->entries && cache->path == path && cache->present == present &&
        cache->generation == generation && (!present || SameFile(cache->st, st)))
        return cache->entries;
    auto entries = std::make_shared<CMachineSettings>();
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        const std::string t = Trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        // Only the first '=' splits, so "Path = a=b" gives the value "a=b".
        const auto eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        entries->m_entries.emplace_back(CaseFold(Trim(std::string_view(t).substr(0, eq))),
                              Trim(std::string_view(t).substr(eq + 1)));
    }
    cache->path = path;
    cache->st = st;
    cache->present = present;
    cache->generation = generation;
    cache->entries = std::move(entries);
    return cache->entries;
}

std::string CMachineSettings::Get(std::string_view name, std::string_view defaultValue) const
{
    const std::string folded = CaseFold(name);
    // The first line of a name wins, and an empty value is returned as such, not replaced by the
    // default.
    for (const auto& [key, value] : m_entries)
        if (key == folded)
            return value;
    return std::string(defaultValue);
}

std::string GetMachineSetting(std::string_view name, std::string_view defaultValue)
{
    return GetMachineSettings()->Get(name, defaultValue);
}

bool SetMachineSetting(std::string_view name, std::string_view value)
{
    std::vector<std::string> lines;
    {
        std::ifstream in(SettingsFile());
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
    }
    bool replaced = false;
    for (auto& line : lines)
    {
        const std::string t = Trim(line);
        const auto eq = t.find('=');
        if (t.empty() || t[0] == '#' || eq == std::string::npos)
            continue;
        // Rewrites every duplicate, so the one Get finds first has the new value too.
        if (EqualNoCase(Trim(std::string_view(t).substr(0, eq)), name))
        {
            line = std::string(name) + " = " + std::string(value);
            replaced = true;
        }
    }
    if (!replaced)
        lines.push_back(std::string(name) + " = " + std::string(value));
    if (!EnsureLinuxFolder(GetMachineRoot()))
        return false;
    // In the same folder as the target, so the rename stays on one file system and readers see
    // either the old file or the new one whole.
    const std::string tmp = SettingsFile() + ".tmp." + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& l : lines)
            out << l << '\n';
        // Pushes buffered data out first, so that a full disk shows in the stream state before the
        // old file is replaced.
        out.flush();
        if (!out)
        {
            std::remove(tmp.c_str());
            return false;
        }
    }
    const bool renamed = std::rename(tmp.c_str(), SettingsFile().c_str()) == 0;
    // Follows the rename, so that a lookup seeing the new count reads the new file.
    ++g_generation;
    return renamed;
}
