/*
 * Runs rule manager and signer list tests against a throwaway machine folder supplied by the
 * shared fixture, going through the same calls and configuration files that the service code uses.
 * Small helpers build image records as text and read back use counts, bindings and rule text, so
 * the tests compare whole results after each edit. The checksums the manager sees come from the
 * fixture's m_sums, which has to be filled before an image is added or its checksum updated.
 * Persistence is checked by saving with one manager and loading with a new one, since the two
 * share nothing but the files.
 */
#include "FileText.h"
#include "RulesFixture.h"

#include "service/certs/CertMgr.h"
#include "service/rules/AppFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// Builds the tab-separated record that AddProcImage parses. The checksum field, second after the
// path, is a plain 0 because adding computes the real value from m_sums. The mask matters to the
// command line calls: the image added with mask 1 accepts a command line, the one with mask 0
// refuses it.
std::string Image(const std::string& path, int allowInvalid = 0, int mask = 0)
{
    return path + "\t0\t1\t" + std::to_string(allowInvalid) + "\t" + std::to_string(mask) + "\t0:0\t\v";
}

// Returns -1 when no rule has the name, which keeps a removed rule apart from one that exists but
// is bound to nothing (0). A failed lookup gives null, and dynamic_cast passes null through.
int UseCount(CRuleManager& rm, const char* name)
{
    auto table = rm.GetListTable(LIST_ID_RULES);
    auto* rule = dynamic_cast<CRule*>(table->table->Lookup(CNameID(name)));
    return rule ? rule->GetUseCount() : -1;
}

// Collects names by index until the first nonzero result, so an unknown image gives an empty list
// just like an image without rules. The buffer has room for the longest accepted name, 32
// characters, and its NUL. The order is that of the bindings, and callers compare it.
std::vector<std::string> RulesOf(CRuleManager& rm, const std::string& path)
{
    std::vector<std::string> names;
    char buffer[40];
    for (DWORD i = 0; rm.GetImageRule(path, i, buffer, sizeof buffer) == 0; ++i)
        names.emplace_back(buffer);
    return names;
}

class RuleManagerTest : public ::testing::Test, public CRulesFixture
{
};
} // namespace

TEST_F(RuleManagerTest, HandWrittenFilesLoadAndBind)
{
    // The files have to be in place before Load, which is the only step here that reads them.
    for (const char* file : {"QVRules.xml", "QVExecutable.xml"})
        std::filesystem::copy_file(std::string(QV_TEST_SOURCE_DIR) + "/fixtures/rules/" + file,
                                   m_machine.Path(std::string("app/Config/") + file));
    auto rm = NewManager();
    rm->Load();
    // Loading fills the lists but must not mark them changed, or the next Save would rewrite files
    // nobody edited. The wide mask asks about all the dirty bits at once.
    EXPECT_FALSE(rm->IsModified(0xFFFF));
    DWORD sum = 0;
    // The path differs in letter case from the one queried below: images are found regardless of
    // case.
    ASSERT_TRUE(rm->FindProcImage("c:\\program files\\office\\WRITE.EXE", &sum));
    EXPECT_EQ(sum, 0xDEADBEEFu);
    EXPECT_EQ(RulesOf(*rm, "C:\\Program Files\\Office\\write.exe"), std::vector<std::string>{"Office"});
    EXPECT_EQ(RulesOf(*rm, "C:\\Downloads\\bad.exe"), (std::vector<std::string>{"Quarantine", "Office"}));
    // Use counts are not edited here; they follow from binding at load. Office is on both images,
    // Quarantine on bad.exe alone, Staff on none.
    EXPECT_EQ(UseCount(*rm, "Office"), 2);
    EXPECT_EQ(UseCount(*rm, "Quarantine"), 1);
    EXPECT_EQ(UseCount(*rm, "Staff"), 0);
    char line[64];
    EXPECT_EQ(rm->GetCmdLine("C:\\Program Files\\Office\\write.exe", 1, line, sizeof line), 0u);
    EXPECT_STREQ(line, "write.exe");
    EXPECT_EQ(rm->GetCmdLine("C:\\Program Files\\Office\\write.exe", 2, line, sizeof line), ERROR_NO_MORE_ITEMS);
    // A buffer of 5 bytes is too small for the first command line, and the call says so with an
    // error instead of reporting success on cut text.
    EXPECT_EQ(rm->GetCmdLine("C:\\Program Files\\Office\\write.exe", 0, line, 5), ERROR_MORE_DATA);
    CProcessImage copy("");
    ASSERT_EQ(rm->GetProcImage(CFullName("C:\\Downloads\\bad.exe"), copy), 0u);
    EXPECT_EQ(copy.GetQuarantineTime().dwHighDateTime, 30000000u);
    EXPECT_EQ(copy.GetAllowInvalidChecksum(), 1);
    EXPECT_EQ(rm->RemoveRule("Office"), RULEMGR_ERROR_IN_USE);
}

TEST_F(RuleManagerTest, EditsSaveAndLoadBack)
{
    const std::string tool = m_app + "\\tool.exe", other = m_app + "\\other.exe";
    m_sums[tool] = 11;
    m_sums[other] = 22;
    {
        auto rm = NewManager();
        ASSERT_EQ(rm->AddRule("Tools\t0\t0\t0\tdesc\t\t\t0\t0"), 0u);
        ASSERT_EQ(rm->AddRule("Everyone\t0\t0\t1\t\t\t\t0\t0"), 0u);
        ASSERT_EQ(rm->AddRule("QUARANTINE\t1\t2\t0\t\t\t\t0\t0"), 0u); // any case
        EXPECT_EQ(rm->AddRule("Tools\t1\t0\t0\t\t\t\t0\t0"), ERROR_ALREADY_EXISTS);
        EXPECT_EQ(rm->AddRule("Bad[name]\t0\t0\t0\t\t\t\t0\t0"), ERROR_INVALID_PARAMETER);
        // One character over the 1023 that a rule text may have.
        EXPECT_EQ(rm->AddRule(std::string(1024, 'x').c_str()), ERROR_INVALID_PARAMETER);
        DWORD sum = 0;
        ASSERT_EQ(rm->AddProcImage(Image(tool, 0, 1).c_str(), &sum), 0u);
        EXPECT_EQ(sum, 11u);
        ASSERT_EQ(rm->AddProcImage(Image(other).c_str(), nullptr), 0u);
        EXPECT_EQ(rm->AddProcImage(Image(tool).c_str(), nullptr), ERROR_ALREADY_EXISTS);
        EXPECT_EQ(rm->AddProcImage(Image("C:\\").c_str(), nullptr), ERROR_INVALID_PARAMETER);
        // There is no m_sums entry for this path, so no checksum can be had and the add reports an
        // error.
        EXPECT_EQ(rm->AddProcImage(Image(m_app + "\\missing.exe").c_str(), nullptr), 110u);
        ASSERT_EQ(rm->AddRuleToImage("Tools", tool.c_str()), 0u);
        EXPECT_EQ(rm->AddRuleToImage("Tools", tool.c_str()), ERROR_ALREADY_EXISTS);
        // Everyone was added with 1 in its fourth field, which makes it global, and a global rule
        // cannot be bound to a single image.
        EXPECT_EQ(rm->AddRuleToImage("Everyone", tool.c_str()), ERROR_INVALID_PARAMETER);
        ASSERT_EQ(rm->AddRuleToImage("Tools", other.c_str()), 0u);
        ASSERT_EQ(rm->AddRuleToImage("QUARANTINE", other.c_str()), 0u);
        EXPECT_EQ(UseCount(*rm, "Tools"), 2);
        CProcessImage copy("");
        rm->GetProcImage(CFullName(other), copy);
        // Binding the quarantine rule stamps the image with a time. The tool image, bound only to
        // an ordinary rule, keeps zero.
        EXPECT_NE(copy.GetQuarantineTime().dwHighDateTime, 0u);
        rm->GetProcImage(CFullName(tool), copy);
        EXPECT_EQ(copy.GetQuarantineTime().dwHighDateTime, 0u);
        ASSERT_EQ(rm->AddCmdLineToImage("tool -x", tool.c_str()), 0u);
        ASSERT_EQ(rm->AddCmdLineToImage("tool -x", tool.c_str()), 0u); // no duplicate test
        EXPECT_EQ(rm->AddCmdLineToImage("tool -x", other.c_str()), ERROR_INVALID_PARAMETER);
        // A rename keeps the bindings; a taken name is refused.
        ASSERT_EQ(rm->RenameRule("Tools", "Utilities"), 0u);
        EXPECT_EQ(rm->RenameRule("Utilities", "Everyone"), ERROR_ALREADY_EXISTS);
        EXPECT_EQ(rm->RenameRule("Tools", "X"), ERROR_NOT_FOUND);
        EXPECT_EQ(RulesOf(*rm, tool), std::vector<std::string>{"Utilities"});
        EXPECT_EQ(UseCount(*rm, "Utilities"), 2);
        // Update keeps the use count.
        ASSERT_EQ(rm->UpdateRule("Utilities\t1\t2\t0\tnow blocks\t\t\t0\t0"), 0u);
        EXPECT_EQ(UseCount(*rm, "Utilities"), 2);
        EXPECT_EQ(rm->RemoveRule("Utilities"), RULEMGR_ERROR_IN_USE);
        EXPECT_TRUE(rm->IsModified(RULEMGR_DIRTY_RULES));
        EXPECT_TRUE(rm->IsModified(RULEMGR_DIRTY_IMAGES));
        ASSERT_TRUE(rm->Save());
        // A successful Save clears every dirty bit; the failure test further down covers the
        // opposite case.
        EXPECT_FALSE(rm->IsModified(0xFFFF));
    }
    {
        auto rm = NewManager();
        rm->Load();
        EXPECT_EQ(RulesOf(*rm, tool), std::vector<std::string>{"Utilities"});
        // The order of binding survives the files: Utilities was attached first, under its old
        // name.
        EXPECT_EQ(RulesOf(*rm, other), (std::vector<std::string>{"Utilities", "QUARANTINE"}));
        EXPECT_EQ(UseCount(*rm, "Utilities"), 2);
        char line[32];
        EXPECT_EQ(rm->GetCmdLine(tool, 1, line, sizeof line), 0u);
        EXPECT_STREQ(line, "tool -x");
        // Removal brings the use counts down; then the rule can go.
        EXPECT_EQ(rm->RemoveRuleFromImage("Utilities", tool.c_str()), 0u);
        EXPECT_EQ(rm->RemoveRuleFromImage("Utilities", tool.c_str()), 0u); // not attached: 0
        EXPECT_EQ(rm->RemoveProcImage(other.c_str()), 0u);
        // Utilities starts at 2. The first removal from tool makes it 1, the repeated one changes
        // nothing, and removing the other image releases its bindings, leaving 0. A second
        // decrement for the repeated call would go wrong here.
        EXPECT_EQ(UseCount(*rm, "Utilities"), 0);
        EXPECT_EQ(UseCount(*rm, "QUARANTINE"), 0);
        EXPECT_EQ(rm->RemoveRule("Utilities"), 0u);
        EXPECT_EQ(rm->RemoveRule("Utilities"), ERROR_NOT_FOUND);
        // A global rule goes even while listed (it cannot be attached by an edit).
        EXPECT_EQ(rm->RemoveRule("Everyone"), 0u);
        m_sums[tool] = 33;
        DWORD sum = 0;
        EXPECT_EQ(rm->UpdateChecksum(tool.c_str(), &sum), 0u);
        EXPECT_EQ(sum, 33u);
        EXPECT_EQ(rm->UpdateImage((tool + "\t77\t1\t1\t1\t0:0\t\v").c_str()), 0u);
        ASSERT_TRUE(rm->FindProcImage(tool, &sum));
        EXPECT_EQ(sum, 77u); // taken from the text, not recomputed
        ASSERT_TRUE(rm->Save());
    }
    // A third manager shows that the removals reached the files too: Utilities is gone (-1), while
    // QUARANTINE is still there without users (0).
    auto rm = NewManager();
    rm->Load();
    EXPECT_FALSE(rm->FindProcImage(other));
    EXPECT_EQ(UseCount(*rm, "Utilities"), -1);
    EXPECT_EQ(UseCount(*rm, "QUARANTINE"), 0);
}

namespace
{
// Gives the rule in its text form, or an empty string when there is no such rule.
std::string RuleText(CRuleManager& rm, const char* name)
{
    auto table = rm.GetListTable(LIST_ID_RULES);
    auto* rule = dynamic_cast<CRule*>(table->table->Lookup(CNameID(name)));
    std::string text;
    if (rule)
        rule->ToString(text);
    return text;
}
} // namespace

TEST_F(RuleManagerTest, RenameChangesTheNameAloneAndRefusesNamesARuleCannotHave)
{
    auto rm = NewManager();
    // Users enough to bring the rule's text close to the 1023 characters a text is read to.
    std::string users;
    // The size is tested before each append, so the list ends at 961 characters, with user133 as
    // the last name. With the other fields the text has 988, and the longest rename below, from 5
    // to 32 characters, brings it to 1015, still under the limit.
    for (int i = 0; users.size() < 960; ++i)
        users += (users.empty() ? "" : ",") + ("user" + std::to_string(i));
    const std::string text =
        "Staff	1	2	0	the staff	" + users + "		0	1";
    ASSERT_LE(text.size(), 1023u);
    ASSERT_EQ(rm->AddRule(text.c_str()), 0u);
    ASSERT_EQ(rm->AddRule("Other	0	0	0				0	0"),
              0u);
    const std::string tool = m_app + "\\tool.exe";
    m_sums[tool] = 1;
    ASSERT_EQ(rm->AddProcImage(Image(tool).c_str(), nullptr), 0u);
    ASSERT_EQ(rm->AddRuleToImage("Staff", tool.c_str()), 0u);
    // Everything from the first tab on, that is, all fields but the name. A name put before it
    // gives the full text expected after a rename.
    const std::string rest = text.substr(text.find('\t'));

    struct
    {
        const char* what;
        std::string newName;
        DWORD result;
        const char* holds; // the rule's name afterwards
    } const rows[] = {
        {"a tab would make fields of the name", "X\t0\t0\t1", ERROR_INVALID_PARAMETER, "Staff"},
        {"a line break", "X\nY", ERROR_INVALID_PARAMETER, "Staff"},
        {"a forbidden character", "Staff[1]", ERROR_INVALID_PARAMETER, "Staff"},
        {"blanks alone", "   ", ERROR_INVALID_PARAMETER, "Staff"},
        {"33 characters", std::string(33, 'n'), ERROR_INVALID_PARAMETER, "Staff"},
        {"another rule's name", "Other", ERROR_ALREADY_EXISTS, "Staff"},
        {"its own name", "Staff", ERROR_SUCCESS, "Staff"},
        {"blanks around the name are trimmed", " Crew ", ERROR_SUCCESS, "Crew"},
        {"32 characters", std::string(32, 'S'), ERROR_SUCCESS, "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS"},
    };
    std::string current = "Staff";
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(rm->RenameRule(current.c_str(), row.newName.c_str()), row.result);
        // The rows form a chain: each one renames the rule as the row before left it, so their
        // order matters. Refused rows leave the name alone.
        current = row.holds;
        // Every field but the name, all the users included, stays as it was.
        EXPECT_EQ(RuleText(*rm, current.c_str()), current + rest);
        EXPECT_EQ(RulesOf(*rm, tool), std::vector<std::string>{current});
        EXPECT_EQ(UseCount(*rm, current.c_str()), 1);
    }
    EXPECT_EQ(RuleText(*rm, "Staff"), "");
    EXPECT_EQ(rm->RenameRule("Staff", "Again"), ERROR_NOT_FOUND);
}

TEST_F(RuleManagerTest, FailedSaveKeepsTheChangesMarked)
{
    auto rm = NewManager();
    ASSERT_EQ(rm->AddRule("R\t0\t0\t0\t\t\t\t0\t0"), 0u);
    // The configuration folder is replaced by a file: nothing can be written below it.
    std::filesystem::remove_all(m_machine.Path("app/Config"));
    WriteFileText(m_machine.Path("app/Config"), "x");
    EXPECT_FALSE(rm->Save());
    EXPECT_TRUE(rm->IsModified(RULEMGR_DIRTY_RULES));
    std::filesystem::remove(m_machine.Path("app/Config"));
    std::filesystem::create_directories(m_machine.Path("app/Config"));
    // The failed attempt must keep the dirty bit, because without it this second Save would have
    // nothing to write and the edit would be lost.
    EXPECT_TRUE(rm->Save());
    EXPECT_FALSE(rm->IsModified(0xFFFF));

    CCertMgr certs(m_app);
    ASSERT_TRUE(certs.Add("Maker A"));
    std::filesystem::remove_all(m_machine.Path("app/Config"));
    WriteFileText(m_machine.Path("app/Config"), "x");
    EXPECT_FALSE(certs.Save());
    EXPECT_TRUE(certs.IsModified());
}

TEST_F(RuleManagerTest, SignerListFile)
{
    WriteFileText(m_machine.Path("app/Config/Certificates.dat"),
                  "  Maker A\tsomething more\r\n\r\n   \r\nmaker a\r\nMaker B  \r\n");
    CCertMgr certs(m_app);
    ASSERT_TRUE(certs.Load());
    // Of the five lines, the empty one and the one of blanks are skipped. Names are trimmed and
    // end at a tab, and "maker a" counts as a record of its own beside "Maker A".
    ASSERT_EQ(certs.GetCount(), 3);
    CCertificate record;
    ASSERT_TRUE(certs.GetAt(0, record));
    EXPECT_EQ(record.GetName(), "Maker A");
    EXPECT_FALSE(certs.GetAt(3, record));
    EXPECT_FALSE(certs.Add("Maker A"));
    // Names are compared with their case, so this is a new record while the exact repeat above is
    // refused. The removal below likewise takes out "maker a" and leaves the other two spellings.
    EXPECT_TRUE(certs.Add("MAKER A"));
    EXPECT_FALSE(certs.Remove("Maker C"));
    EXPECT_TRUE(certs.Remove("maker a"));
    ASSERT_TRUE(certs.Save());
    const std::string text = ReadFileText(certs.GetFilePath());
    // Saving writes the bare names in list order with new records last; the text after the tab is
    // not kept.
    EXPECT_EQ(text, "Maker A\r\nMaker B\r\nMAKER A\r\n");
    // Nothing changed: nothing written.
    struct stat before{};
    ::stat(certs.GetFilePath().c_str(), &before);
    // With the file deleted, a Save that wrote anything would bring it back. It still returns
    // true, since having nothing to write is no failure.
    std::filesystem::remove(certs.GetFilePath());
    EXPECT_TRUE(certs.Save());
    EXPECT_FALSE(std::filesystem::exists(certs.GetFilePath()));
    CCertMgr missing(m_app);
    EXPECT_FALSE(missing.Load());
    EXPECT_EQ(missing.GetCount(), 0);
}
