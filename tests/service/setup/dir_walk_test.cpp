// The folder listings of the setup scans: extension patterns, paths, and walks over trees
// with links, deep chains and many files.
#include "FileText.h"
#include "TempMachine.h"
#include "collections/LogLines.h"

#include "platform/files/MachineRoot.h"
#include "service/setup/DirWalk.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{
// Checks the folder listings against real files on disk. The fixture maps drive D: to a folder
// inside a machine root made for the test, so files are created by Linux path and listed by
// Windows path. The free functions each do one listing, while a CDirWalk object carries its limits
// and its count from one call to the next. Captured log lines show where a walk was cut short.
TEST(ExtensionPatterns, MatchTheEndOfTheNameWithoutRegardToCase)
{
    using P = std::vector<std::string>;
    // A pattern is a plain ending that starts with a dot, with or without one leading star. A
    // wildcard elsewhere, as in "a*.exe" or "*.e?e", matches nothing, and an empty pattern list
    // accepts no name.
    const struct
    {
        const char* name;
        P patterns;
        bool matches;
    } cases[] = {
        {"A.EXE", {"*.exe", "*.com"}, true},
        {"b.com", {"*.exe", "*.com"}, true},
        {"c.txt", {"*.exe", "*.com"}, false},
        {"anything", {"*.*"}, true},
        {"x.exe", {"*.*", "*.exe"}, true},
        {"x.txt", {"*.*", "*.exe"}, false}, // "*.*" among others matches nothing
        {"a.exe", {".exe"}, true},
        {"a.exe", {"exe"}, false},
        {"a.exe", {"a*.exe"}, false},
        {"a.exe", {"*.e?e"}, false},
        {"backup.tar.GZ", {"*.tar.gz"}, true},
        {"exe", {".exe"}, false},
        {"a.exe", {}, false},
        {"a.", {"*."}, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(k.matches, MatchesExtensionPatterns(k.name, k.patterns)) << k.name;
}

TEST(ExtensionPatterns, PathsJoinWithOneBackslash)
{
    EXPECT_EQ("D:\\a\\b", JoinFolderPath("D:\\a", "b"));
    // A drive root already ends in its backslash, so none is added.
    EXPECT_EQ("D:\\b", JoinFolderPath("D:\\", "b"));
}

class DirWalkTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_d = m_machine.Path("d");
        fs::create_directories(m_d);
        ASSERT_TRUE(SetMachineSetting("Drive.D", m_d + ";\\Device\\HarddiskVolume2;fixed"));
    }
    void Make(const std::string& relative)
    {
        const std::string path = m_d + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        WriteFileText(path, "MZ");
    }
    static std::vector<std::string> Sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }

    CTempMachine m_machine;
    CLogLines m_log;
    std::string m_d;
};

TEST_F(DirWalkTest, ALinkCycleIsNotFollowed)
{
    Make("tree/a/one.exe");
    Make("tree/b/two.exe");
    // The first link leads back to an ancestor, the second to a sibling folder. Following either
    // would list two.exe or one.exe again, so a count of two proves that both were left alone.
    fs::create_directory_symlink(m_d + "/tree", m_d + "/tree/a/loop");
    fs::create_directory_symlink(m_d + "/tree/b", m_d + "/tree/a/to-b");
    std::vector<std::string> list;
    EXPECT_EQ(2u, EnumFilesRecursive("D:\\tree", {"*.exe"}, list));
    EXPECT_EQ((std::vector<std::string>{"D:\\tree\\a\\one.exe", "D:\\tree\\b\\two.exe"}),
              Sorted(list));
    // Browsing steps through a link one level at a time.
    std::vector<std::string> names;
    EXPECT_EQ(2u, EnumSubFolders("D:\\tree\\a", names));
    EXPECT_EQ((std::vector<std::string>{"loop", "to-b"}), Sorted(names));
}

TEST_F(DirWalkTest, DepthAndCountStopTheWalkAndSaySo)
{
    std::string chain = "deep";
    for (int level = 1; level <= 5; ++level)
    {
        chain += "/l" + std::to_string(level);
        Make(chain + "/f.exe");
    }
    std::vector<std::string> list;
    CDirWalk shallow(CDirWalkLimits{3, 100});
    // Depth counts folders below the start: l1, l2 and l3 give one file each, and the walk stops
    // on reaching l4.
    EXPECT_EQ(3u, shallow.FilesRecursive("D:\\deep", {"*.exe"}, list));
    EXPECT_TRUE(shallow.IsCut());
    EXPECT_EQ(1, m_log.Count("Folder walk stopped at depth 3: 'D:\\deep\\l1\\l2\\l3\\l4'"));
    EXPECT_EQ("D:\\deep\\l1\\l2\\l3\\f.exe", list.back());

    for (int i = 0; i < 6; ++i)
        Make("many/sub/f" + std::to_string(i) + ".exe");
    for (int i = 0; i < 3; ++i)
        Make("many/top" + std::to_string(i) + ".exe");
    list.clear();
    // Depth 64 is far below anything in this tree, so only the path count can end the walk.
    CDirWalk few(CDirWalkLimits{64, 4});
    // One walk for the tree and the folder's own files: four paths in all.
    EXPECT_EQ(4u, few.FilesRecursive("D:\\many", {"*.exe"}, list));
    EXPECT_EQ(0u, few.Files("D:\\many", {"*.exe"}, list));
    EXPECT_EQ(4u, list.size());
    EXPECT_TRUE(few.IsCut());
    // Both calls ran into the limit, yet it is logged once for the walk.
    EXPECT_EQ(1, m_log.Count("Folder walk stopped at 4 paths"));

    list.clear();
    CDirWalk whole;
    // FilesRecursive reports the files of the subfolders only: six from sub. The three beside it
    // come from Files, so a complete listing needs both calls.
    EXPECT_EQ(6u, whole.FilesRecursive("D:\\many", {"*.exe"}, list));
    EXPECT_EQ(3u, whole.Files("D:\\many", {"*.exe"}, list));
    EXPECT_FALSE(whole.IsCut());
}

TEST_F(DirWalkTest, NoFolderGivesNothing)
{
    std::vector<std::string> list;
    // In turn: no name, a folder missing on a mapped drive, a drive letter the fixture has not
    // mapped, and a path without a drive.
    for (const char* folder : {"", "D:\\missing", "Q:\\", "relative"})
    {
        EXPECT_EQ(0u, EnumSubFolders(folder, list)) << folder;
        EXPECT_EQ(0u, EnumFiles(folder, {"*.*"}, list)) << folder;
        EXPECT_EQ(0u, EnumFilesRecursive(folder, {"*.*"}, list)) << folder;
    }
    EXPECT_TRUE(list.empty());
}
} // namespace
