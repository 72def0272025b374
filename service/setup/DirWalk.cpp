/*
 * Lists sub-folders and files into vectors passed by the caller, appending to them and returning
 * how many were added. The flat listings share ForEachEntry, whose callback takes, skips or stops
 * at an entry. The tree listing opens the top folder, notes its device and inode, and hands it to
 * Walk, which calls itself for the sub-folders. File paths all go through Append, which counts
 * them in the object, so the limits and the folders seen add up over calls on one CDirWalk; the
 * free functions use a fresh one each time.
 */
#include "service/setup/DirWalk.h"

#include "common/log/Log.h"
#include "platform/base/Strings.h"

#include <new>

bool MatchesExtensionPatterns(std::string_view name, const std::vector<std::string>& patterns)
{
    if (patterns.size() == 1 && patterns[0] == "*.*")
        return true;
    for (const std::string& pattern : patterns)
    {
        std::string_view ext = pattern;
        // Only the star goes: "*.exe" becomes ".exe", the same as a pattern written that way.
        if (ext.substr(0, 2) == "*.")
            ext.remove_prefix(1);
        // Drops a lone ".", a text without a dot in front, and wildcards that are left: "*.*" has
        // become ".*" by now.
        if (ext.size() < 2 || ext[0] != '.' || ext.find_first_of("*?") != std::string_view::npos)
            continue;
        // The length test comes first, or the subtraction would wrap for short names. For "A.EXE"
        // and ".exe" the compared part starts at 5 - 4 = 1.
        if (name.size() >= ext.size() && EqualNoCase(name.substr(name.size() - ext.size()), ext))
            return true;
    }
    return false;
}

std::string JoinFolderPath(const std::string& folder, std::string_view name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '\\')
        path += '\\';
    path += name;
    return path;
}

bool CDirWalk::Append(const std::string& path, std::vector<std::string>& list)
{
    if (m_paths >= m_limits.maxPaths)
    {
        // The flag also keeps the warning to one per object.
        if (!m_countCut)
            LogWarning(__FILE__, __LINE__, "Folder walk stopped at %lu paths: '%s'",
                       static_cast<unsigned long>(m_paths), path.c_str());
        m_countCut = true;
        return false;
    }
    list.push_back(path);
    ++m_paths;
    return true;
}

template <class Take>
DWORD CDirWalk::ForEachEntry(const std::string& folder, bool followLinks, Take take)
{
    if (folder.empty())
        return 0;
    DWORD count = 0;
    try
    {
        CFolderSearch search;
        if (!search.Open(folder))
            return 0;
        CFolderEntry entry;
        while (search.Next(entry, followLinks))
        {
            const int taken = take(entry);
            if (taken < 0)
                break;
            count += static_cast<DWORD>(taken);
        }
    }
    catch (const std::bad_alloc&)
    {
        LogError(__FILE__, __LINE__, "Out of memory!");
        return 0;
    }
    return count;
}

DWORD CDirWalk::SubFolders(const std::string& folder, std::vector<std::string>& list)
{
    return ForEachEntry(folder, true,
                        [&](const CFolderEntry& entry)
                        {
                            if (!entry.IsFolder())
                                return 0;
                            // Pushed directly and not through Append, so names are not counted
                            // against the path limit.
                            list.push_back(entry.name);
                            return 1;
                        });
}

DWORD CDirWalk::Files(const std::string& folder, const std::vector<std::string>& patterns,
                      std::vector<std::string>& list)
{
    return ForEachEntry(folder, false,
                        [&](const CFolderEntry& entry)
                        {
                            if (entry.IsFolder() || entry.IsLink() ||
                                !MatchesExtensionPatterns(entry.name, patterns))
                                return 0;
                            // At the limit, -1 ends the search, as no later entry could be
                            // appended.
                            return Append(JoinFolderPath(folder, entry.name), list) ? 1 : -1;
                        });
}

DWORD CDirWalk::FilesRecursive(const std::string& folder, const std::vector<std::string>& patterns,
                               std::vector<std::string>& list)
{
    if (folder.empty())
        return 0;
    try
    {
        CFolderSearch search;
        if (!search.Open(folder))
            return 0;
        // The top folder is noted before the walk, so a mount that leads back to it is recognised.
        m_seen.insert({search.Identity().device, search.Identity().inode});
        return Walk(folder, search, patterns, list, 0, false);
    }
    catch (const std::bad_alloc&)
    {
        LogError(__FILE__, __LINE__, "Out of memory!");
        return 0;
    }
}

DWORD CDirWalk::Walk(const std::string& folder, CFolderSearch& search,
                     const std::vector<std::string>& patterns, std::vector<std::string>& list,
                     int depth, bool ownFiles)
{
    DWORD count = 0;
    // Sub-folders are only gathered while the folder is read and are entered after it is closed.
    // Files are appended at once, so they come before those of deeper folders.
    std::vector<std::string> folders;
    CFolderEntry entry;
    while (search.Next(entry))
    {
        if (entry.IsLink())
            continue; // never followed
        if (entry.IsFolder())
            folders.push_back(entry.name);
        else if (ownFiles && !m_countCut && MatchesExtensionPatterns(entry.name, patterns) &&
                 Append(JoinFolderPath(folder, entry.name), list))
            ++count;
    }
    // Deep trees would otherwise hold a descriptor per level.
    search.Close();
    for (const std::string& name : folders)
    {
        if (m_countCut)
            break;
        const std::string sub = JoinFolderPath(folder, name);
        // With a limit of 64, folders at depth 64 are still walked and their sub-folders are not.
        // The siblings lie equally deep, so the loop ends.
        if (depth + 1 > m_limits.maxDepth)
        {
            if (!m_depthCut)
                LogWarning(__FILE__, __LINE__, "Folder walk stopped at depth %d: '%s'",
                           m_limits.maxDepth, sub.c_str());
            m_depthCut = true;
            break;
        }
        CFolderSearch child;
        if (!child.Open(sub, false))
            continue;
        // The insert reports false for a device and inode already in the set, whatever path led
        // there.
        if (!m_seen.insert({child.Identity().device, child.Identity().inode}).second)
        {
            LogWarning(__FILE__, __LINE__, "Folder walked before, skipped: '%s'", sub.c_str());
            continue;
        }
        // The child is passed open; the called Walk closes it before going deeper.
        count += Walk(sub, child, patterns, list, depth + 1, true);
    }
    return count;
}

DWORD EnumSubFolders(const std::string& folder, std::vector<std::string>& list)
{
    return CDirWalk().SubFolders(folder, list);
}

DWORD EnumFiles(const std::string& folder, const std::vector<std::string>& patterns,
                std::vector<std::string>& list)
{
    return CDirWalk().Files(folder, patterns, list);
}

DWORD EnumFilesRecursive(const std::string& folder, const std::vector<std::string>& patterns,
                         std::vector<std::string>& list)
{
    return CDirWalk().FilesRecursive(folder, patterns, list);
}
