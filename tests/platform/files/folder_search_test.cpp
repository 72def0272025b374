// Folder searches give Windows names: a Linux program without extension answers to
// ".exe"; links are reparse points, followed only when asked.
#include "FileText.h"
#include "TempMachine.h"

#include "platform/base/Errors.h"
#include "platform/files/FolderSearch.h"
#include "platform/files/MachineRoot.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{
// The fixture gives each test its own temporary machine whose drive D: is the folder d, so "D:\\f"
// in a test is d/f on disk. Files are made by their Linux names and then looked up by their
// Windows names.
class FolderSearchTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_d = m_machine.Path("d");
        fs::create_directories(m_d + "/f/sub");
        // The setting's three parts are the Linux folder, the device name and the drive's kind,
        // separated by semicolons.
        ASSERT_TRUE(SetMachineSetting("Drive.D", m_d + ";\\Device\\HarddiskVolume2;fixed"));
    }
    // The mode is set by chmod after writing, so the umask of the test run cannot change which
    // exec bits a file has.
    void Make(const std::string& name, const std::string& content, mode_t mode)
    {
        const std::string path = m_d + "/f/" + name;
        WriteFileText(path, content);
        ASSERT_EQ(0, chmod(path.c_str(), mode));
    }
    // Windows name -> attributes of every entry.
    std::map<std::string, DWORD> Entries(const char* folder, bool follow)
    {
        std::map<std::string, DWORD> entries;
        CFolderSearch search;
        EXPECT_TRUE(search.Open(folder));
        CFolderEntry e;
        while (search.Next(e, follow))
            entries[e.name] = e.attributes;
        // Next returns false at the end and on failure alike; the last error tells a finished
        // listing from a broken one.
        EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
        return entries;
    }

    CTempMachine m_machine;
    std::string m_d;
};

TEST_F(FolderSearchTest, ProgramsWithoutExtensionAnswerToExe)
{
    // The literal is split because "\x7fE" would be read as one longer hex number. The length is
    // given because the last byte is zero, where a plain C string would end.
    const std::string elf("\x7f"
                          "ELF\x02\x01\x01\x00",
                          8);
    const struct
    {
        const char* file;
        std::string content;
        mode_t mode;
        const char* windowsName;
    } files[] = {
        {"elf", elf, 0755, "elf.exe"},
        {"script", "#!/bin/sh\n", 0700, "script.exe"},
        {"other-x", "#!/bin/sh\n", 0601, "other-x.exe"}, // any exec bit
        {"text-x", "just text", 0755, "text-x"},         // nothing the kernel would run
        {"elf-no-x", elf, 0644, "elf-no-x"},
        {"tiny", "#", 0755, "tiny"},
        {"lib.so", elf, 0755, "lib.so"}, // an extension of its own
        {"App.EXE", "MZ", 0644, "App.EXE"},
        {".hidden", "x", 0644, ".hidden"},
    };
    for (const auto& f : files)
        Make(f.file, f.content, f.mode);
    // Three kinds of link: to a program, to a folder and to a name that does not exist. The last
    // must still be listed.
    fs::create_symlink(m_d + "/f/elf", m_d + "/f/elf-link");
    fs::create_directory_symlink(m_d + "/f/sub", m_d + "/f/sub-link");
    fs::create_symlink(m_d + "/f/nothing", m_d + "/f/dangling");

    const auto entries = Entries("D:\\f\\", false);
    for (const auto& f : files)
    {
        ASSERT_EQ(1u, entries.count(f.windowsName)) << f.windowsName;
        const DWORD a = entries.at(f.windowsName);
        // The mask leaves other bits free, so .hidden may carry the hidden bit as well, which is
        // checked next.
        EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, a & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY))
            << f.windowsName;
        EXPECT_EQ(f.file[0] == '.', (a & FILE_ATTRIBUTE_HIDDEN) != 0) << f.windowsName;
    }
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, entries.at("sub"));
    // Links are neither files nor folders unless followed; a followed link to a folder is
    // a folder too.
    for (const char* link : {"elf-link", "sub-link", "dangling"})
        EXPECT_EQ(FILE_ATTRIBUTE_REPARSE_POINT, entries.at(link)) << link;
    // This path has no trailing backslash while the first listing had one; both forms must open.
    // Following adds the directory bit to sub-link alone: elf-link leads to a file and dangling to
    // nothing, so they stay bare reparse points. The name elf-link also gets no ".exe", although
    // its target does.
    const auto followed = Entries("D:\\f", true);
    EXPECT_EQ(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, followed.at("sub-link"));
    EXPECT_EQ(FILE_ATTRIBUTE_REPARSE_POINT, followed.at("elf-link"));
    EXPECT_EQ(FILE_ATTRIBUTE_REPARSE_POINT, followed.at("dangling"));
    // The files, the folder and three links: nothing else, nothing twice.
    EXPECT_EQ(std::size(files) + 4, entries.size());
}

// The same link to a folder opens or fails with ERROR_DIRECTORY depending on the follow argument.
// A missing folder, a drive that is not set and a relative path share ERROR_PATH_NOT_FOUND.
TEST_F(FolderSearchTest, OpenTellsWhatTheFolderIs)
{
    Make("file", "x", 0644);
    fs::create_directory_symlink(m_d + "/f/sub", m_d + "/f/sub-link");
    const struct
    {
        const char* folder;
        bool follow;
        DWORD error; // 0: opens
    } cases[] = {
        {"D:\\f", false, 0},
        {"D:\\", false, 0},
        {"D:\\f\\sub-link", true, 0},
        {"D:\\f\\sub-link", false, ERROR_DIRECTORY},
        {"D:\\f\\file", true, ERROR_DIRECTORY},
        {"D:\\f\\missing", true, ERROR_PATH_NOT_FOUND},
        {"Q:\\", true, ERROR_PATH_NOT_FOUND},
        {"relative", true, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& k : cases)
    {
        CFolderSearch search;
        // Cleared first, so an error left by the previous case cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(k.error == 0, search.Open(k.folder, k.follow) != FALSE) << k.folder;
        if (k.error)
        {
            EXPECT_EQ(k.error, GetLastError()) << k.folder;
        }
    }
    // The identity is the folder's own, the same through a followed link.
    struct stat st
    {
    };
    ASSERT_EQ(0, stat((m_d + "/f/sub").c_str(), &st));
    CFolderSearch direct, linked;
    ASSERT_TRUE(direct.Open("D:\\f\\sub"));
    // Without the second argument Open follows links, or this call would fail as the false case
    // above does.
    ASSERT_TRUE(linked.Open("D:\\f\\sub-link"));
    // Inode and device are compared together, since an inode number is unique only within one file
    // system.
    EXPECT_EQ(st.st_ino, direct.Identity().inode);
    EXPECT_EQ(st.st_dev, direct.Identity().device);
    EXPECT_EQ(direct.Identity(), linked.Identity());
}
} // namespace
