// Folder listings of the setup scans and the host browser: the sub-folders of a folder,
// its files whose names match extension patterns, and the matching files of a whole tree.
// Names are Windows names (platform/files/FolderSearch.h): a Linux program without
// extension answers to ".exe".
//
// The walk over a tree follows no symbolic links, walks no folder twice (a bind mount can
// make a tree its own descendant), and stops at a depth and a number of paths, saying so
// in the log.
#pragma once

#include "platform/base/Types.h"
#include "platform/files/FolderSearch.h"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr int DIRWALK_MAX_DEPTH = 64;
constexpr size_t DIRWALK_MAX_PATHS = 200000;

struct CDirWalkLimits
{
    int maxDepth = DIRWALK_MAX_DEPTH;    // folder levels below the one walked
    size_t maxPaths = DIRWALK_MAX_PATHS; // paths one walk appends
};

// Whether a file name matches an extension pattern list: the one pattern "*.*" matches
// every name; otherwise a pattern "*.ext" or ".ext" matches a name that ends with ".ext"
// without regard to case. Patterns of any other form, and "*.*" among others, match none.
bool MatchesExtensionPatterns(std::string_view name, const std::vector<std::string>& patterns);

class CDirWalk
{
  public:
    explicit CDirWalk(CDirWalkLimits limits = {}) : m_limits(limits) {}

    // EnumSubFolders: the names of the folder's sub-folders, links to folders included (a
    // browser steps through them one level at a time). The number appended.
    DWORD SubFolders(const std::string& folder, std::vector<std::string>& list);
    // EnumFiles: the full paths of the folder's files that match, links left out. The
    // number appended.
    DWORD Files(const std::string& folder, const std::vector<std::string>& patterns,
                std::vector<std::string>& list);
    // EnumFilesRecursive: for each sub-folder in the order of the search, its matching
    // files, then those of its own tree; the folder's own files are not included. The
    // number appended.
    DWORD FilesRecursive(const std::string& folder, const std::vector<std::string>& patterns,
                         std::vector<std::string>& list);

    // The walk stopped at the depth or at the number of paths.
    bool IsCut() const { return m_depthCut || m_countCut; }

  private:
    using Identity = std::pair<dev_t, ino_t>;
    // Walks the sub-folders of an open folder (depth is that of the folder);
    // ownFiles: its own matching files come first.
    DWORD Walk(const std::string& folder, CFolderSearch& search,
               const std::vector<std::string>& patterns, std::vector<std::string>& list, int depth,
               bool ownFiles);
    // Calls take(entry) for each entry of the folder: the number it appended, or -1 to stop.
    template <class Take>
    DWORD ForEachEntry(const std::string& folder, bool followLinks, Take take);
    // Appends one path unless the walk is at its number of paths.
    bool Append(const std::string& path, std::vector<std::string>& list);

    CDirWalkLimits m_limits;
    std::set<Identity> m_seen;
    size_t m_paths = 0;
    bool m_depthCut = false;
    bool m_countCut = false;
};

// "%s\%s", or "%s%s" when the folder text already ends with a backslash.
std::string JoinFolderPath(const std::string& folder, std::string_view name);

// The routines of the setup scans, each on a walk of its own.
DWORD EnumSubFolders(const std::string& folder, std::vector<std::string>& list);
DWORD EnumFiles(const std::string& folder, const std::vector<std::string>& patterns,
                std::vector<std::string>& list);
DWORD EnumFilesRecursive(const std::string& folder, const std::vector<std::string>& patterns,
                         std::vector<std::string>& list);
