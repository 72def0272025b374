#include "ChildProcess.h"
#include "FileText.h"
#include "PlantedFile.h"
#include "TempMachine.h"
#include "collections/LogLines.h"
#include "common/collections/CollectionFile.h"
#include "common/collections/SafeHashTable.h"
#include "common/collections/SafeRecordList.h"
#include "common/collections/XML.h"
#include "common/model/Process.h"
#include "common/model/ProcessImage.h"
#include "common/model/Rule.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const std::string kFixtures = std::string(QV_TEST_SOURCE_DIR) + "/fixtures/collections/";

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str()))
    {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs f on a thread with a worker thread's stack (1 MiB) and waits for it.
void OnWorkerStack(const std::function<void()>& f)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 << 20);
    pthread_t thread;
    auto run = [](void* arg) -> void*
    {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

class XmlCollectionTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_folder = m_machine.Path("Config");
        mkdir(m_folder.c_str(), 0755);
    }
    // The Config folder of an installation that lets another user write in it.
    void OpenToOthers()
    {
        chmod(m_machine.Root().c_str(), 0755);
        chmod(m_folder.c_str(), 0777);
    }

    CTempMachine m_machine;
    CLogLines m_log;
    std::string m_folder;
};
} // namespace

// ---- Hand-written files ---------------------------------------------------------------------

TEST_F(XmlCollectionTest, FixtureRulesAndProgramFilesLoad)
{
    CSafeHashTable<CRule> rules(32);
    ASSERT_TRUE(rules.Load(kFixtures + "QVRules.xml", "Rule"));
    ASSERT_EQ(rules.GetCount(), 3);
    CRule* office = rules.Find(CNameID("Office"));
    ASSERT_NE(office, nullptr);
    EXPECT_EQ(office->GetType(), RULE_TYPE_ALLOW);
    EXPECT_EQ(office->GetDescription(), "Office programs");
    CRule* quarantine = rules.Find(CNameID("Quarantine"));
    ASSERT_NE(quarantine, nullptr);
    EXPECT_EQ(quarantine->GetType(), RULE_TYPE_BLOCK);
    EXPECT_EQ(quarantine->GetBlockAction(), RULE_ACTION_TERMINATE);
    EXPECT_TRUE(quarantine->GetUserMask());
    EXPECT_EQ(quarantine->GetUsers(), (std::vector<std::string>{"alice", "Bob Smith"}));
    CRule* games = rules.Find(CNameID("Games"));
    ASSERT_NE(games, nullptr);
    EXPECT_EQ(games->GetBlockAction(), RULE_ACTION_SUSPEND);
    EXPECT_TRUE(games->GetAllProcesses());

    CSafeHashTable<CProcessImage> images(512);
    ASSERT_TRUE(images.Load(kFixtures + "QVExecutable.xml", "Executable"));
    ASSERT_EQ(images.GetCount(), 3);
    CProcessImage* notepad = images.Find(CFullName("c:\\windows\\NOTEPAD.EXE"));
    ASSERT_NE(notepad, nullptr);
    EXPECT_EQ(notepad->GetChecksum(), 123456u);
    CProcessImage* tool = images.Find(CFullName("C:\\Program Files\\Tools\\tool.exe"));
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->GetChecksum(), static_cast<DWORD>(-1412567295));
    EXPECT_EQ(tool->GetValidChecksum(), 0);
    EXPECT_EQ(tool->GetAllowInvalidChecksum(), 1);
    EXPECT_EQ(tool->GetCmdLineMask(), 1u);
    EXPECT_EQ(tool->GetCommandLines(),
              (std::vector<std::string>{"tool.exe /quiet", "tool.exe /update"}));
    EXPECT_EQ(tool->GetQuarantineTime(), (FILETIME{static_cast<DWORD>(-1052800000), 30000000u}));
    EXPECT_NE(images.Find(CFullName("C:\\Programme\\GRÖßE.EXE")), nullptr);

    tool->BindRules(rules);
    EXPECT_EQ(tool->GetRuleListText(), "Office, Quarantine");
    EXPECT_EQ(tool->GetRules().size(), 2u);
    EXPECT_EQ(quarantine->GetUseCount(), 1);
    images.RemoveAll(TRUE);
    rules.RemoveAll(TRUE);
}

TEST_F(XmlCollectionTest, FixtureProcessesLoadIntoABoundedList)
{
    CSafeRecordList<CProcess> logged(1024);
    ASSERT_TRUE(logged.Load(kFixtures + "QVLogged.xml", "Process"));
    ASSERT_EQ(logged.GetCount(), 2);
    CProcess* first = logged.GetAt(0);
    EXPECT_EQ(first->GetPid(), 2001u);
    EXPECT_EQ(first->GetFullPath(), "C:\\Windows\\notepad.exe");
    EXPECT_EQ(first->GetStatus(), PROCESS_STATUS_RUNNING);
    EXPECT_EQ(first->GetUser(), "alice");
    EXPECT_EQ(first->GetLogonId(), "0:1234");
    EXPECT_EQ(first->GetPPid(), 1500);
    EXPECT_EQ(first->GetCreateTime(), (FILETIME{100, 30000000u}));
    EXPECT_EQ(first->GetTimestampText(), "2004-05-06 07:08:09");
    EXPECT_EQ(first->GetAllowedBy(), "Office");
    CProcess* second = logged.GetAt(1);
    EXPECT_EQ(second->GetStatus(), PROCESS_STATUS_BLOCKTERM);
    EXPECT_EQ(second->GetBlockedBy(), "/Notfound");
    EXPECT_EQ(second->GetMaskRule(), 2);
    EXPECT_EQ(second->GetExitTime(), (FILETIME{300, 30000000u}));

    // Loading into a list of one keeps only the newest.
    CSafeRecordList<CProcess> one(1);
    ASSERT_TRUE(one.Load(kFixtures + "QVLogged.xml", "Process"));
    ASSERT_EQ(one.GetCount(), 1);
    EXPECT_EQ(one.GetAt(0)->GetPid(), 2002u);
}

TEST_F(XmlCollectionTest, ReaderRulesOfTheFileLayout)
{
    const std::string file = m_folder + "/rules.xml";
    const std::string longId(300, 'n');
    WriteFileText(file, "<?xml version=\"1.0\"?>\n<Quillorvane>\n"
                        "<Other ID=\"first\"><TYPE>Block</TYPE></Other>\n"
                        "<Rule><TYPE>Block</TYPE></Rule>\n" // no ID: skipped
                        "<!-- a comment between items -->\n"
                        "<Rule ID=\"" +
                            longId +
                            "\"><TYPE>Allow</TYPE></Rule>\n"
                            "<Rule ID=\"empty\"/>\n" // no fields: reading ends here
                            "<Rule ID=\"after\"><TYPE>Block</TYPE></Rule>\n"
                            "</Quillorvane>\n");
    CSafeHashTable<CRule> rules(32);
    EXPECT_TRUE(rules.Load(file, "Rule"));
    EXPECT_EQ(rules.GetCount(), 2);
    EXPECT_NE(rules.Find(CNameID("first")), nullptr); // another element name is still read
    EXPECT_NE(rules.Find(CNameID(std::string(259, 'n'))), nullptr);
    EXPECT_EQ(rules.Find(CNameID("after")), nullptr);
    EXPECT_EQ(m_log.Count("without an ID skipped"), 1);
    rules.RemoveAll(TRUE);
}

// ---- Saving -----------------------------------------------------------------------------------

TEST_F(XmlCollectionTest, SaveAndLoadAgain)
{
    const std::string file = m_folder + "/QVExecutable.xml";
    CSafeHashTable<CProcessImage> images(512);
    EXPECT_TRUE(images.Load(file, "Executable")); // missing: empty
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(images.GetCount(), 0);
    for (int i = 0; i < 20; ++i)
    {
        auto* image = new CProcessImage(("C:\\Apps\\app" + std::to_string(i) + ".exe").c_str());
        image->SetChecksum(static_cast<DWORD>(i * 1000003));
        image->CommandLines().push_back("app /" + std::to_string(i));
        images.Add(image);
    }
    images.Add(new CProcessImage("C:\\Ünïcode\\ß & <x>.exe"));
    ASSERT_TRUE(images.Save());
    std::string xml = ReadFileText(file);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\"?>\n<Quillorvane>\n\t<Executable ID=\"C:\\", 0), 0u)
        << xml;
    EXPECT_NE(xml.find("ID=\"C:\\Ünïcode\\ß &amp; &lt;x"), std::string::npos) << xml;
    EXPECT_EQ(FolderEntries(m_folder), (std::vector<std::string>{"QVExecutable.xml"}));

    CSafeHashTable<CProcessImage> again(512);
    ASSERT_TRUE(again.Load(file, "Executable"));
    EXPECT_EQ(again.GetCount(), 21);
    CProcessImage* seven = again.Find(CFullName("C:\\Apps\\app7.exe"));
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->GetChecksum(), 7000021u);
    EXPECT_EQ(seven->GetCommandLines(), (std::vector<std::string>{"app /7"}));
    EXPECT_NE(again.Find(CFullName("C:\\ÜNÏCODE\\ß & <X>.EXE")), nullptr);
    // The same items come out in the same order.
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(ReadFileText(file), xml);
    images.RemoveAll(TRUE);
    again.RemoveAll(TRUE);
}

TEST_F(XmlCollectionTest, AFailedSaveSaysSoAndKeepsTheOldFile)
{
    const std::string file = m_folder + "/QVRules.xml";
    CSafeHashTable<CRule> rules(32);
    rules.Load(file, "Rule");
    rules.Add(new CRule("one"));
    ASSERT_TRUE(rules.Save());
    const std::string before = ReadFileText(file);

    // The file's place is taken by a folder that cannot be replaced.
    const std::string moved = m_folder + "/saved.xml";
    ASSERT_EQ(rename(file.c_str(), moved.c_str()), 0);
    ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
    WriteFileText(file + "/inside", "x");
    rules.Add(new CRule("two"));
    EXPECT_FALSE(rules.Save());
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(m_log.Count("Cannot save the collection file"), 1);
    EXPECT_EQ(m_log.Count("\tCRITICAL\tXmlCollection.cpp<"), 1);
    EXPECT_EQ(m_log.Count("> : Unexpected error!"), 1);
    EXPECT_EQ(FolderEntries(m_folder), (std::vector<std::string>{"QVRules.xml", "saved.xml"}));
    EXPECT_EQ(ReadFileText(moved), before);

    // A folder that does not exist.
    CSafeHashTable<CRule> elsewhere(32);
    elsewhere.Load(m_machine.Path("missing/QVRules.xml"), "Rule");
    elsewhere.Add(new CRule("x"));
    EXPECT_FALSE(elsewhere.Save());
    // Never loaded: there is nowhere to save.
    CSafeHashTable<CRule> unnamed(32);
    EXPECT_FALSE(unnamed.Save());
    rules.RemoveAll(TRUE);
    elsewhere.RemoveAll(TRUE);
}

TEST_F(XmlCollectionTest, WindowsPathsGoThroughTheDriveMap)
{
    ASSERT_TRUE(
        SetMachineSetting("Drive.D", m_machine.Root() + ";\\Device\\HarddiskVolume2;fixed"));
    CSafeRecordList<CProcess> list(10);
    list.Load("D:\\Config\\QVRecorded.xml", "Process");
    auto* p = new CProcess(7, "C:\\a.exe");
    p->SetStatus(PROCESS_STATUS_BLOCKED);
    list.Add(p);
    ASSERT_TRUE(list.Save());
    EXPECT_NE(ReadFileText(m_folder + "/QVRecorded.xml").find("<Process ID=\"7\">"),
              std::string::npos);
}

// A path on no drive of the map is an error: it is never a file below the current folder.
TEST_F(XmlCollectionTest, PathsOnNoDriveAreErrorsAndNeverFilesOfTheCurrentFolder)
{
    ASSERT_TRUE(
        SetMachineSetting("Drive.D", m_machine.Root() + ";\\Device\\HarddiskVolume2;fixed"));
    const std::string work = m_machine.Path("work");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    char previous[4096] = {};
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    for (const std::string path : {"Q:\\Config\\QVRules.xml", "QVRules.xml", "Config\\QVRules.xml",
                                   "\\\\server\\share\\QVRules.xml", ""})
    {
        CSafeHashTable<CRule> rules(32);
        EXPECT_FALSE(rules.Load(path, "Rule")) << path;
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << path;
        rules.Add(new CRule("one"));
        EXPECT_FALSE(rules.Save()) << path;
        EXPECT_NE(GetLastError(), ERROR_SUCCESS) << path;
        rules.RemoveAll(TRUE);

        CXML xml;
        xml.CreateRoot();
        SReplaceFailure failure;
        EXPECT_FALSE(ReplaceFileContents(path, "x", 0, &failure)) << path;
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << path;
        EXPECT_FALSE(failure.tempMade) << path;
        EXPECT_FALSE(xml.SaveFile(path)) << path;
        EXPECT_EQ(PutBrokenFileAside(path), "") << path;
    }
    EXPECT_EQ(FolderEntries(work), std::vector<std::string>{});
    // A mapped drive and an absolute Linux path still work from here.
    CSafeHashTable<CRule> mapped(32);
    mapped.Load("D:\\Config\\QVRules.xml", "Rule");
    mapped.Add(new CRule("one"));
    EXPECT_TRUE(mapped.Save());
    EXPECT_EQ(CollectionLinuxPath("D:\\Config\\QVRules.xml"), m_folder + "/QVRules.xml");
    EXPECT_EQ(CollectionLinuxPath(m_folder + "/x.xml"), m_folder + "/x.xml");
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(FolderEntries(work), std::vector<std::string>{});
    mapped.RemoveAll(TRUE);
}

// ---- Broken files ---------------------------------------------------------------------------

TEST_F(XmlCollectionTest, ABrokenFileIsKeptAsideAndWhatCouldBeReadStays)
{
    const std::string file = m_folder + "/QVRules.xml";
    const std::string broken = "<?xml version=\"1.0\"?>\n<Quillorvane>\n"
                               "<Rule ID=\"a\"><TYPE>Block</TYPE></Rule>\n"
                               "<Rule ID=\"b\"><TYPE>Allow</TYPE></Rule>\n"
                               "<Rule ID=\"c\"><TYPE>Block</TY";
    WriteFileText(file, broken);
    CSafeHashTable<CRule> rules(32);
    EXPECT_FALSE(rules.Load(file, "Rule"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_EQ(rules.GetCount(), 2); // the item cut off is not taken
    EXPECT_NE(rules.Find(CNameID("a")), nullptr);
    EXPECT_NE(rules.Find(CNameID("b")), nullptr);
    EXPECT_EQ(rules.Find(CNameID("c")), nullptr);
    ASSERT_FALSE(rules.GetBrokenFilePath().empty());
    EXPECT_EQ(rules.GetBrokenFilePath().rfind(file + ".broken-", 0), 0u);
    EXPECT_EQ(ReadFileText(rules.GetBrokenFilePath()), broken);
    EXPECT_EQ(m_log.Count("Cannot parse the collection file " + file + "; 2 items read"), 1);

    // The next save writes what was read; the broken copy stays.
    ASSERT_TRUE(rules.Save());
    EXPECT_EQ(FolderEntries(m_folder).size(), 2u);

    // A second broken file gets a name of its own.
    WriteFileText(file, "<Quillorvane><Rule ID=\"x\"><TYPE>Block</TYPE></Rule><Rule");
    CSafeHashTable<CRule> second(32);
    EXPECT_FALSE(second.Load(file, "Rule"));
    EXPECT_EQ(second.GetCount(), 1);
    EXPECT_NE(second.GetBrokenFilePath(), rules.GetBrokenFilePath());
    EXPECT_EQ(FolderEntries(m_folder).size(), 2u); // the file itself is gone aside
    rules.RemoveAll(TRUE);
    second.RemoveAll(TRUE);
}

TEST_F(XmlCollectionTest, ADeeplyNestedBrokenFileIsKeptAsideWithoutExhaustingTheStack)
{
    OpenToOthers();
    const std::string file = m_folder + "/QVRules.xml";
    std::string deep = "<Quillorvane><Rule ID=\"a\"><TYPE>Block</TYPE></Rule><Rule ID=\"deep\">";
    for (int i = 0; i < 200000; ++i)
        deep += "<x>";
    ASSERT_EQ(RunNobodyChild(
                  [&]
                  {
                      FILE* f = std::fopen(file.c_str(), "w");
                      return f && std::fputs(deep.c_str(), f) >= 0 && std::fclose(f) == 0 ? 0 : 1;
                  }),
              0);
    CSafeHashTable<CRule> rules(32);
    BOOL loaded = TRUE;
    DWORD error = 0;
    OnWorkerStack(
        [&]
        {
            loaded = rules.Load(file, "Rule");
            error = GetLastError();
        });
    EXPECT_FALSE(loaded);
    EXPECT_EQ(error, ERROR_INVALID_DATA);
    EXPECT_EQ(rules.GetCount(), 1);
    EXPECT_NE(rules.Find(CNameID("a")), nullptr);
    ASSERT_FALSE(rules.GetBrokenFilePath().empty());
    EXPECT_EQ(ReadFileText(rules.GetBrokenFilePath()), deep);
    EXPECT_EQ(m_log.Count("Cannot parse the collection file " + file + "; 1 items read"), 1);
    rules.RemoveAll(TRUE);
}

TEST_F(XmlCollectionTest, AFifoOrAFolderInPlaceOfTheFileNeitherBlocksNorEmptiesTheList)
{
    OpenToOthers();
    const std::string file = m_folder + "/QVRules.xml";
    int reported = 0;
    for (const EPlanted what : {EPlanted::Fifo, EPlanted::Folder})
    {
        SCOPED_TRACE(what == EPlanted::Fifo ? "FIFO" : "folder");
        WriteFileText(file, "<Quillorvane><Rule ID=\"a\"><TYPE>Block</TYPE></Rule>"
                            "<Rule ID=\"b\"><TYPE>Allow</TYPE></Rule></Quillorvane>");
        CSafeHashTable<CRule> rules(32);
        ASSERT_TRUE(rules.Load(file, "Rule"));
        ASSERT_EQ(unlink(file.c_str()), 0);
        ASSERT_TRUE(PlantAsNobody(file, what));
        BOOL loaded = TRUE;
        DWORD error = 0;
        EXPECT_TRUE(ReturnsWithin(
            [&]
            {
                loaded = rules.Load(file, "Rule");
                error = GetLastError();
            },
            file));
        EXPECT_FALSE(loaded);
        EXPECT_EQ(error, ERROR_ACCESS_DENIED);
        EXPECT_EQ(rules.GetCount(), 2);
        // Not a broken file: it stays where it is for the administrator.
        EXPECT_TRUE(rules.GetBrokenFilePath().empty());
        EXPECT_EQ(FolderEntries(m_folder), std::vector<std::string>{"QVRules.xml"});
        EXPECT_EQ(m_log.Count("Cannot read the collection file " + file + ". error=5"), ++reported);
        rules.RemoveAll(TRUE);
        if (what == EPlanted::Fifo)
            unlink(file.c_str());
        else
            rmdir(file.c_str());
    }
}

TEST_F(XmlCollectionTest, GarbageIsKeptAsideToo)
{
    const std::string file = m_folder + "/QVLogged.xml";
    WriteFileText(file, "this is not XML at all");
    CSafeRecordList<CProcess> list(1024);
    EXPECT_FALSE(list.Load(file, "Process"));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_FALSE(list.GetBrokenFilePath().empty());
    EXPECT_EQ(m_log.Count("Cannot parse the collection file"), 1);
}
