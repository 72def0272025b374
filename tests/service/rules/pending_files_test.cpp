#include "FileText.h"
#include "RulesFixture.h"
#include "collections/LogLines.h"

#include "common/registry/ProductRegistry.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

namespace
{
constexpr const char* PENDING_VALUE = "PendingFileRenameOperations";

struct CItem
{
    std::string target;
    std::string newFile;
    DWORD oldSum;
    DWORD newSum;
    BOOL selected;
};

class PendingFilesTest : public ::testing::Test, public CRulesFixture
{
  protected:
    void SetUp() override
    {
        // Made by the installation; the review flag lives there.
        CRegKey product;
        ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        for (const auto& [file, sum] : std::map<std::string, DWORD>{{"a.exe", 0x11},
                                                                    {"b.exe", 0xDEADBEEF},
                                                                    {"c.exe", 0x33},
                                                                    {"d.exe", 0x44},
                                                                    {"e.exe", 0x55}})
        {
            m_sums[P(file)] = sum;
            ASSERT_EQ(m_rm->AddProcImage((P(file) + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr), 0u);
        }
        m_sums[T("a.new")] = 0xA1;
        m_sums[T("b.new")] = 0xFEEDFACE;
        m_sums[T("c.new")] = 0xC1;
        m_sums[T("d.new")] = 0xD1;
        m_sums[T("x.new")] = 0xE1;
    }

    static std::string P(const std::string& file) { return "C:\\p\\" + file; }
    static std::string T(const std::string& file) { return "C:\\t\\" + file; }
    // As the platform writes them: native paths, "!" before a replaced target.
    static std::string Native(const std::string& path) { return "\\??\\" + path; }
    static std::string Replace(const std::string& target) { return "!" + Native(target); }

    // The value exactly as the platform keeps it: NUL-ended strings and a closing NUL.
    static void SetPending(const std::vector<std::string>& strings, DWORD type = REG_MULTI_SZ)
    {
        std::string data;
        for (const auto& s : strings)
            data += s + '\0';
        data += '\0';
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(key, PENDING_VALUE, type,
                                reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }
    static void ClearPending()
    {
        CRegKey key;
        ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(key.DeleteValue(PENDING_VALUE), ERROR_SUCCESS);
    }
    // Two registered programs replaced (b before a), the rest not listed.
    void SetTwoReplacements()
    {
        SetPending(
            {Native(T("b.new")), Replace(P("b.exe")), Native(T("a.new")), Replace(P("a.exe"))});
    }

    static DWORD ReviewFlag()
    {
        CRegKey key;
        DWORD value = 99;
        if (key.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY) != ERROR_SUCCESS ||
            key.QueryDWORDValue("ConfCheckStat", value) != ERROR_SUCCESS)
            return 99; // missing
        return value;
    }
    static void SetReviewFlag(DWORD value)
    {
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        ASSERT_EQ(key.SetDWORDValue("ConfCheckStat", value), ERROR_SUCCESS);
    }

    static std::vector<CItem> Items(CRuleManager& rm)
    {
        std::vector<CItem> items;
        CPendingFile record;
        for (DWORD i = 0; rm.GetPendingItem(i, record); ++i)
        {
            EXPECT_TRUE(record.m_registered) << i; // every listed item is a registered program
            items.push_back({record.m_target.GetPath(), record.m_newFile.GetPath(),
                             record.m_oldChecksum, record.m_newChecksum, record.m_selected});
        }
        return items;
    }
    static void ExpectItems(CRuleManager& rm, const std::vector<CItem>& expected)
    {
        const auto items = Items(rm);
        ASSERT_EQ(items.size(), expected.size());
        for (size_t i = 0; i < items.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(items[i].target, expected[i].target);
            EXPECT_EQ(items[i].newFile, expected[i].newFile);
            EXPECT_EQ(items[i].oldSum, expected[i].oldSum);
            EXPECT_EQ(items[i].newSum, expected[i].newSum);
            EXPECT_EQ(items[i].selected, expected[i].selected);
        }
    }

    std::string ReplaceFile() const { return m_machine.Path("app/Config/FileReplace.xml"); }
    std::string ReadReplaceFile() const { return ReadFileText(ReplaceFile()); }
    void BreakConfigFolder()
    {
        std::filesystem::remove_all(m_machine.Path("app/Config"));
        WriteFileText(m_machine.Path("app/Config"), "x");
    }
    void RepairConfigFolder()
    {
        std::filesystem::remove(m_machine.Path("app/Config"));
        std::filesystem::create_directories(m_machine.Path("app/Config"));
    }

    std::unique_ptr<CRuleManager> m_rm = NewManager();
};
} // namespace

TEST_F(PendingFilesTest, ReadsTheValueAsThePlatformKeepsIt)
{
    CLogLines log;
    EXPECT_FALSE(m_rm->ReadPendingRenames()); // no Session Manager key
    EXPECT_EQ(log.Count("Failed to open Session Manager key! ret=2"), 1);

    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY), ERROR_SUCCESS);
    EXPECT_FALSE(m_rm->ReadPendingRenames()); // no value
    SetPending({"a", "!b"}, REG_SZ);
    EXPECT_FALSE(m_rm->ReadPendingRenames()); // another type
    SetPending({"a", "!b"}, REG_BINARY);
    EXPECT_FALSE(m_rm->ReadPendingRenames());
    EXPECT_EQ(log.Count("PendingFileRenameOperations"), 0); // both silently

    // A deletion has an empty destination: the empty strings are part of the pairs.
    SetPending({Native(T("a.new")), Replace(P("a.exe")), Native(P("gone.exe")), "", Native(T("x")),
                Native(T("y"))});
    const auto strings = m_rm->ReadPendingRenames();
    ASSERT_TRUE(strings);
    ASSERT_GE(strings->size(), 6u);
    EXPECT_EQ(std::vector<std::string>(strings->begin(), strings->begin() + 6),
              (std::vector<std::string>{"\\??\\C:\\t\\a.new", "!\\??\\C:\\p\\a.exe",
                                        "\\??\\C:\\p\\gone.exe", "", "\\??\\C:\\t\\x",
                                        "\\??\\C:\\t\\y"}));

    // A writer that left out the closing NULs still gives its last string.
    const char data[] = {'s', 0, '!', 't'};
    ASSERT_EQ(RegSetValueEx(key, PENDING_VALUE, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data),
                            sizeof data),
              ERROR_SUCCESS);
    EXPECT_EQ(m_rm->ReadPendingRenames(), (std::vector<std::string>{"s", "!t"}));
}

TEST_F(PendingFilesTest, ListsReplacementsOfRegisteredProgramsInTheValuesOrder)
{
    m_sums[P("b.exe")] = 0xB0B0; // the current checksum of the target, not the stored one
    m_sums["c:\\P\\A.EXE"] = 0x11;
    m_sums[P("f.exe")] = 0x66;
    ASSERT_EQ(m_rm->AddProcImage((P("f.exe") + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr), 0u);
    m_sums.erase(P("f.exe"));
    SetPending({
        Native(T("b.new")), Replace(P("b.exe")),            // listed first
        Native(P("c.exe")), "",                             // a deletion of a registered program
        Native(T("d.new")), Native(P("d.exe")),             // a plain rename onto it
        Native(T("x.new")), Replace(P("unregistered.exe")), // not a registered program
        Native(T("e.new")), Replace(P("e.exe")),            // no checksum of the new file
        Native(T("c.new")), Replace(P("f.exe")),            // nor of the target
        T("a.new"), "!c:\\P\\A.EXE",                        // found in any letter case
    });
    EXPECT_TRUE(m_rm->IsReviewNeeded());
    ASSERT_EQ(m_rm->BuildPendingList(), 2u);
    ExpectItems(*m_rm, {{P("b.exe"), T("b.new"), 0xB0B0, 0xFEEDFACE, FALSE},
                        {"c:\\P\\A.EXE", T("a.new"), 0x11, 0xA1, FALSE}});
    CPendingFile record;
    EXPECT_FALSE(m_rm->GetPendingItem(2, record));
    EXPECT_EQ(m_rm->SetPendingSelection(1, TRUE), 0u);
    EXPECT_EQ(m_rm->SetPendingSelection(2, TRUE), ERROR_NO_MORE_ITEMS);
    ASSERT_TRUE(m_rm->GetPendingItem(1, record));
    EXPECT_TRUE(record.m_selected);
    EXPECT_EQ(m_rm->SetPendingSelection(1, FALSE), 0u);
    ASSERT_TRUE(m_rm->GetPendingItem(1, record));
    EXPECT_FALSE(record.m_selected);
}

TEST_F(PendingFilesTest, ReviewCycle)
{
    SetReviewFlag(1); // an earlier review, finished
    SetTwoReplacements();
    EXPECT_TRUE(m_rm->IsReviewNeeded());
    EXPECT_EQ(ReviewFlag(), 0u);
    ASSERT_EQ(m_rm->BuildPendingList(), 2u);
    ASSERT_EQ(m_rm->SetPendingSelection(0, TRUE), 0u);
    // Not confirmed yet: still due.
    EXPECT_TRUE(m_rm->IsReviewNeeded());
    ASSERT_EQ(m_rm->SetReviewDone(), 0);
    EXPECT_EQ(ReviewFlag(), 1u);
    EXPECT_FALSE(m_rm->IsReviewNeeded());
    EXPECT_FALSE(m_rm->IsReviewNeeded());
    // Asked again while nothing changed: the reviewed list as it is, selections kept.
    EXPECT_EQ(m_rm->BuildPendingList(), 2u);
    const std::vector<CItem> reviewed = {{P("b.exe"), T("b.new"), 0xDEADBEEF, 0xFEEDFACE, TRUE},
                                         {P("a.exe"), T("a.new"), 0x11, 0xA1, FALSE}};
    ExpectItems(*m_rm, reviewed);

    // The saved list, as the collection format keeps it.
    const std::string xml = ReadReplaceFile();
    EXPECT_NE(xml.find("<FileReplace ID=\"C:\\p\\b.exe\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<NEW_FILE>C:\\t\\b.new</NEW_FILE>"), std::string::npos);
    EXPECT_NE(xml.find("<OLD_CHKSUM>-559038737</OLD_CHKSUM>"), std::string::npos);
    EXPECT_NE(xml.find("<FLAGS>3</FLAGS>"), std::string::npos);
    EXPECT_NE(xml.find("<FLAGS>1</FLAGS>"), std::string::npos);

    // After a restart of the service the saved review still counts.
    {
        auto next = NewManager();
        next->Load();
        ExpectItems(*next, reviewed);
        EXPECT_FALSE(next->IsReviewNeeded());
    }

    // An unconfirmed review is due again even with the same operations.
    SetReviewFlag(0);
    EXPECT_TRUE(m_rm->IsReviewNeeded());
    SetReviewFlag(1);

    // The operations change: one more registered program, one fewer, another order.
    const std::vector<std::vector<std::string>> changes = {
        {Native(T("b.new")), Replace(P("b.exe")), Native(T("a.new")), Replace(P("a.exe")),
         Native(T("c.new")), Replace(P("c.exe"))},
        {Native(T("b.new")), Replace(P("b.exe"))},
        {Native(T("a.new")), Replace(P("a.exe")), Native(T("b.new")), Replace(P("b.exe"))},
        {Native(T("x.new")), Replace(P("b.exe")), Native(T("a.new")), Replace(P("a.exe"))},
    };
    for (size_t i = 0; i < changes.size(); ++i)
    {
        SCOPED_TRACE(i);
        SetReviewFlag(1);
        SetPending(changes[i]);
        EXPECT_TRUE(m_rm->IsReviewNeeded());
        EXPECT_EQ(ReviewFlag(), 0u);
    }
    // Operations on other files beside the reviewed ones change nothing.
    SetReviewFlag(1);
    SetPending({Native(T("x.new")), Replace(P("unregistered.exe")), Native(T("b.new")),
                Replace(P("b.exe")), Native(P("c.exe")), "", Native(T("a.new")),
                Replace(P("a.exe"))});
    EXPECT_FALSE(m_rm->IsReviewNeeded());
    EXPECT_EQ(ReviewFlag(), 1u);
}

TEST_F(PendingFilesTest, NoRegisteredProgramPending)
{
    // Operations, but none replaces a registered program: no review, whatever the flag.
    SetReviewFlag(0);
    SetPending({Native(T("x.new")), Replace(P("unregistered.exe")), Native(P("c.exe")), ""});
    EXPECT_FALSE(m_rm->IsReviewNeeded());
    EXPECT_EQ(ReviewFlag(), 0u);
    // The empty list counts as reviewed.
    EXPECT_EQ(m_rm->BuildPendingList(), 0u);
    EXPECT_EQ(ReviewFlag(), 1u);
    EXPECT_NE(ReadReplaceFile().find("<Quillorvane"), std::string::npos);
    EXPECT_EQ(ReadReplaceFile().find("FileReplace"), std::string::npos);

    // No operations at all: a list left from before is dropped.
    SetTwoReplacements();
    ASSERT_EQ(m_rm->BuildPendingList(), 2u);
    ClearPending();
    EXPECT_FALSE(m_rm->IsReviewNeeded());
    EXPECT_TRUE(Items(*m_rm).empty());
}

TEST_F(PendingFilesTest, StartupTakesOverTheAcceptedChecksums)
{
    SetPending({Native(T("a.new")), Replace(P("a.exe")), Native(T("b.new")), Replace(P("b.exe")),
                Native(T("c.new")), Replace(P("c.exe")), Native(T("d.new")), Replace(P("d.exe"))});
    ASSERT_EQ(m_rm->BuildPendingList(), 4u);
    ASSERT_EQ(m_rm->SetPendingSelection(0, TRUE), 0u); // a: accepted, replaced
    ASSERT_EQ(m_rm->SetPendingSelection(2, TRUE), 0u); // c: accepted, not replaced yet
    ASSERT_EQ(m_rm->SetPendingSelection(3, TRUE), 0u); // d: accepted, target unreadable
    ASSERT_EQ(m_rm->SetReviewDone(), 0);               // b: refused, replaced
    ASSERT_TRUE(m_rm->Save());
    const std::string reviewed = ReadReplaceFile();

    // The reboot: the system replaced a, b and d; c's operation is still pending.
    m_sums[P("a.exe")] = 0xA1;
    m_sums[P("b.exe")] = 0xFEEDFACE;
    m_sums.erase(P("d.exe"));
    SetPending({Native(T("c.new")), Replace(P("c.exe"))});
    auto expectSums = [](CRuleManager& rm, DWORD a, DWORD b, DWORD c)
    {
        DWORD sum = 0;
        EXPECT_TRUE(rm.FindProcImage(P("a.exe"), &sum));
        EXPECT_EQ(sum, a);
        EXPECT_TRUE(rm.FindProcImage(P("b.exe"), &sum));
        EXPECT_EQ(sum, b);
        EXPECT_TRUE(rm.FindProcImage(P("c.exe"), &sum));
        EXPECT_EQ(sum, c);
        EXPECT_TRUE(rm.FindProcImage(P("d.exe"), &sum));
        EXPECT_EQ(sum, 0x44u);
    };
    {
        auto rm = NewManager();
        rm->Load();
        rm->CheckPendingAtStartup();
        expectSums(*rm, 0xA1, 0xDEADBEEF, 0x33);
        EXPECT_TRUE(rm->IsModified(RULEMGR_DIRTY_IMAGES));
        // An operation remains: the list stays for the next start.
        EXPECT_EQ(Items(*rm).size(), 4u);
        EXPECT_EQ(ReadReplaceFile(), reviewed);
        ASSERT_TRUE(rm->Save());
    }

    // The next reboot replaced c too and nothing is pending any more.
    m_sums[P("c.exe")] = 0xC1;
    ClearPending();
    SetReviewFlag(0);
    auto rm = NewManager();
    rm->Load();
    rm->CheckPendingAtStartup();
    expectSums(*rm, 0xA1, 0xDEADBEEF, 0xC1);
    EXPECT_TRUE(Items(*rm).empty());
    EXPECT_EQ(ReadReplaceFile().find("FileReplace"), std::string::npos);
    EXPECT_EQ(ReviewFlag(), 1u);
    // And that is what the next start reads.
    auto after = NewManager();
    after->Load();
    EXPECT_TRUE(Items(*after).empty());
}

TEST_F(PendingFilesTest, HandWrittenReviewFileLoads)
{
    WriteFileText(ReplaceFile(), "<?xml version=\"1.0\"?>\n<Quillorvane>\n"
                                 "\t<FileReplace ID=\"\\??\\C:\\p\\a.exe\">\n"
                                 "\t\t<NEW_FILE>C:\\t\\a.new</NEW_FILE>\n"
                                 "\t\t<OLD_CHKSUM>17</OLD_CHKSUM>\n"
                                 "\t\t<NEW_CHKSUM>-17958194</NEW_CHKSUM>\n"
                                 "\t\t<FLAGS>3</FLAGS>\n"
                                 "\t</FileReplace>\n"
                                 "\t<FileReplace ID=\"C:\\p\\b.exe\">\n"
                                 "\t\t<FLAGS>1</FLAGS>\n"
                                 "\t</FileReplace>\n"
                                 "</Quillorvane>\n");
    m_rm->Load();
    ExpectItems(*m_rm,
                {{P("a.exe"), T("a.new"), 17, 0xFEEDFACE, TRUE}, {P("b.exe"), "", 0, 0, FALSE}});
}

TEST_F(PendingFilesTest, FailedReviewSaveIsNoFinishedReview)
{
    SetTwoReplacements();
    ASSERT_EQ(m_rm->BuildPendingList(), 2u);
    ASSERT_EQ(m_rm->SetPendingSelection(1, TRUE), 0u);
    BreakConfigFolder();
    {
        CLogLines log;
        EXPECT_EQ(m_rm->SetReviewDone(), -1);
        EXPECT_EQ(log.Count("Unexpected error!"), 1);
    }
    EXPECT_EQ(ReviewFlag(), 0u);
    EXPECT_TRUE(m_rm->IsReviewNeeded());
    ExpectItems(*m_rm, {{P("b.exe"), T("b.new"), 0xDEADBEEF, 0xFEEDFACE, FALSE},
                        {P("a.exe"), T("a.new"), 0x11, 0xA1, TRUE}});
    RepairConfigFolder();
    EXPECT_EQ(m_rm->SetReviewDone(), 0);
    EXPECT_EQ(ReviewFlag(), 1u);

    // An empty list that cannot be saved is not taken as reviewed either.
    SetPending({Native(T("x.new")), Replace(P("unregistered.exe"))});
    m_rm->ClearPendingList();
    SetReviewFlag(0);
    BreakConfigFolder();
    EXPECT_EQ(m_rm->BuildPendingList(), 0u);
    EXPECT_EQ(ReviewFlag(), 0u);
}
