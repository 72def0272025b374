#include "FileText.h"
#include "PlantedFile.h"
#include "TempMachine.h"
#include "collections/LogLines.h"

#include "platform/files/DriveMap.h"
#include "service/certs/CertMgr.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Files of the process cannot grow beyond a few bytes while it lives (as on a full disk
// quota); root is bound by it too. The signal that would end the process is ignored, so
// the write fails with EFBIG instead.
class CFileSizeLimit
{
  public:
    explicit CFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~CFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

  private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

class CertMgrSaveTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_machine.Path("app/Config"));
        m_app = *LinuxPathToWindows(m_machine.Path("app"));
    }
    std::string Contents(const std::string& path) { return ReadFileText(path); }

    CTempMachine m_machine;
    std::string m_app;
};
} // namespace

TEST_F(CertMgrSaveTest, AWriteThatFailsKeepsTheOldListAndTheChanges)
{
    CCertMgr certs(m_app);
    ASSERT_TRUE(certs.Add("Maker A"));
    ASSERT_TRUE(certs.Save());
    ASSERT_EQ(Contents(certs.GetFilePath()), "Maker A\r\n");

    ASSERT_TRUE(certs.Add("A Maker With A Much Longer Name"));
    {
        CLogLines log;
        BOOL saved;
        {
            // Nothing else is written meanwhile (test output may go to a file too).
            CFileSizeLimit limit(12);
            saved = certs.Save();
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(log.Count("Error when saving certificates database: "), 1);
    }
    EXPECT_TRUE(certs.IsModified());
    EXPECT_EQ(Contents(certs.GetFilePath()), "Maker A\r\n"); // the old list, whole
    // No half-written temporary file is left beside it.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_machine.Path("app/Config")))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);

    // The next save writes what the failed one could not.
    EXPECT_TRUE(certs.Save());
    EXPECT_FALSE(certs.IsModified());
    EXPECT_EQ(Contents(certs.GetFilePath()), "Maker A\r\nA Maker With A Much Longer Name\r\n");
    CCertMgr loaded(m_app);
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.GetCount(), 2);
}

TEST_F(CertMgrSaveTest, AFifoOrAFolderInPlaceOfTheFileNeitherBlocksNorEmptiesTheList)
{
    // A Config folder that lets another user write in it.
    chmod(m_machine.Root().c_str(), 0755);
    chmod(m_machine.Path("app").c_str(), 0755);
    chmod(m_machine.Path("app/Config").c_str(), 0777);
    CLogLines log;
    int reported = 0;
    for (const EPlanted what : {EPlanted::Fifo, EPlanted::Folder})
    {
        SCOPED_TRACE(what == EPlanted::Fifo ? "FIFO" : "folder");
        CCertMgr certs(m_app);
        WriteFileText(certs.GetFilePath(), "Signer One\r\nSigner Two\r\n");
        ASSERT_TRUE(certs.Load());
        ASSERT_EQ(unlink(certs.GetFilePath().c_str()), 0);
        ASSERT_TRUE(PlantAsNobody(certs.GetFilePath(), what));
        BOOL loaded = TRUE;
        EXPECT_TRUE(ReturnsWithin([&] { loaded = certs.Load(); }, certs.GetFilePath()));
        EXPECT_FALSE(loaded);
        EXPECT_EQ(certs.GetCount(), 2);
        EXPECT_EQ(log.Count("Failed to load the certificates database."), ++reported);
        if (what == EPlanted::Fifo)
            unlink(certs.GetFilePath().c_str());
        else
            rmdir(certs.GetFilePath().c_str());
    }
}

TEST_F(CertMgrSaveTest, NoFolderToWriteInto)
{
    CCertMgr certs(m_app);
    ASSERT_TRUE(certs.Add("Maker A"));
    ASSERT_TRUE(certs.Remove("Maker A"));
    ASSERT_TRUE(certs.Add("Maker B"));
    // The configuration folder is a file: the list cannot be created below it.
    std::filesystem::remove_all(m_machine.Path("app/Config"));
    WriteFileText(m_machine.Path("app/Config"), "x");
    {
        CLogLines log;
        EXPECT_FALSE(certs.Save());
        EXPECT_EQ(log.Count("Failed to create certificates database."), 1);
    }
    EXPECT_TRUE(certs.IsModified());
    EXPECT_FALSE(certs.Save()); // still due, still failing
    EXPECT_TRUE(certs.IsModified());
    std::filesystem::remove(m_machine.Path("app/Config"));
    std::filesystem::create_directories(m_machine.Path("app/Config"));
    EXPECT_TRUE(certs.Save());
    EXPECT_FALSE(certs.IsModified());
    EXPECT_EQ(Contents(certs.GetFilePath()), "Maker B\r\n");
}
