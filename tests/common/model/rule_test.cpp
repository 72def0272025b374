/*
 * Checks a rule record in its stored forms, tab-separated text and XML, and then its copies, its
 * name and user checks, and the binding of rules to a process image. The writers are compared with
 * exact strings, so a changed layout fails here even if reader and writer still agree with each
 * other. The readers are fed incomplete and odd input to pin down what is kept, replaced, ignored
 * or refused. In the binding test one table of rules serves all rows, so the use counts add up
 * from row to row.
 */
#include "RecordXml.h"
#include "TempMachine.h"
#include "common/collections/SafeHashTable.h"
#include "common/collections/XML.h"
#include "common/model/Process.h"
#include "common/model/ProcessImage.h"
#include "common/model/Rule.h"

#include <gtest/gtest.h>
#include <sstream>

TEST(RuleTextTest, WriterLayout)
{
    // The constructor trims the name. FromString does not, so the two ways of naming a rule can
    // give different names for the same padded input.
    CRule rule(" Office ");
    EXPECT_EQ(rule.GetName(), "Office");
    rule.SetType(RULE_TYPE_BLOCK);
    rule.SetBlockAction(RULE_ACTION_TERMINATE);
    rule.SetAllProcesses(TRUE);
    rule.SetDescription("Office programs");
    rule.SetUsers({"alice", "bob"});
    rule.SetUserMask(TRUE);
    std::string text;
    ASSERT_TRUE(rule.ToString(text));
    // Nine fields separated by tabs: name, type, block action, all-processes flag, description,
    // users joined by commas, an empty field, 0, and the user mask. Stored texts depend on this
    // order.
    EXPECT_EQ(text, "Office\t1\t2\t1\tOffice programs\talice,bob\t\t0\t1");

    // Starts under another name, so finding "Office" afterwards proves that the name came from the
    // text.
    CRule back("x");
    ASSERT_TRUE(back.FromString(text));
    EXPECT_EQ(back.GetName(), "Office");
    EXPECT_EQ(back.GetType(), RULE_TYPE_BLOCK);
    EXPECT_EQ(back.GetBlockAction(), RULE_ACTION_TERMINATE);
    EXPECT_TRUE(back.GetAllProcesses());
    EXPECT_EQ(back.GetDescription(), "Office programs");
    EXPECT_EQ(back.GetUsers(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_TRUE(back.GetUserMask());
}

TEST(RuleTextTest, TypeAndActionStayConsistent)
{
    // Type and action are settled together. A Block rule with action 0 gets Suspend, so it does
    // not stay without an action, and an Allow rule drops whatever action the text gives: "0, 2"
    // ends as Allow with no action.
    struct Row
    {
        const char* text;
        int type;
        int action;
    } rows[] = {
        {"r\t1\t0", RULE_TYPE_BLOCK, RULE_ACTION_SUSPEND},
        {"r\t0\t2", RULE_TYPE_ALLOW, RULE_ACTION_NONE},
        {"r\t1\t2", RULE_TYPE_BLOCK, RULE_ACTION_TERMINATE},
        {"r\tabc\t2", RULE_TYPE_ALLOW, RULE_ACTION_NONE}, // a bad number reads 0
        {"r\t7\t2", RULE_TYPE_ALLOW, RULE_ACTION_NONE},   // type 7 ignored: still Allow
    };
    for (const Row& r : rows)
    {
        CRule rule("r");
        ASSERT_TRUE(rule.FromString(r.text));
        EXPECT_EQ(rule.GetType(), r.type) << r.text;
        EXPECT_EQ(rule.GetBlockAction(), r.action) << r.text;
    }
    CRule block("b");
    block.FromString("b\t1\t2");
    // A refused type must leave the action alone too, or the rule would still be Block but have
    // lost its Terminate.
    EXPECT_FALSE(block.SetType(5));
    EXPECT_EQ(block.GetType(), RULE_TYPE_BLOCK);
    EXPECT_EQ(block.GetBlockAction(), RULE_ACTION_TERMINATE);
}

TEST(RuleTextTest, MissingFieldsKeepValuesAndUsersAreSplit)
{
    CRule rule("r");
    rule.SetDescription("keep me");
    rule.SetUserMask(TRUE);
    rule.SetUsers({"old"});
    // This text ends after the fourth field, so description, users and mask have nothing to
    // replace them and keep the values set above.
    ASSERT_TRUE(rule.FromString(" padded \t1\t2\t5"));
    EXPECT_EQ(rule.GetName(), " padded "); // the text's name is not trimmed
    EXPECT_TRUE(rule.GetAllProcesses());   // any number other than 0
    EXPECT_EQ(rule.GetDescription(), "keep me");
    EXPECT_EQ(rule.GetUsers(), (std::vector<std::string>{"old"}));
    EXPECT_TRUE(rule.GetUserMask());

    // Here the users field is present and replaces the old list. Its names are trimmed and blank
    // ones dropped, so " a , ,b" gives two users. The odd values in fields seven and eight do not
    // keep the ninth, the mask, from being read.
    ASSERT_TRUE(rule.FromString("r\t0\t0\t0\td\t a , ,b\tjunk\t9\t0"));
    EXPECT_EQ(rule.GetUsers(), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(rule.GetUserMask());
}

TEST(RuleTextTest, OnlyTheFirst1023CharactersAreRead)
{
    // "r" and three zeros with their tabs take 8 characters, and 1011 x's bring the text to 1019.
    // The next tab is character 1020 and "user" takes 1021 to 1024, so the limit cuts off just its
    // last letter.
    std::string text = "r\t0\t0\t0\t" + std::string(1019 - 8, 'x') + "\tuser";
    ASSERT_EQ(text.size(), 1019u + 5u);
    CRule rule("r");
    ASSERT_TRUE(rule.FromString(text));
    // The description ends at character 1019; of the users field only "use" is left.
    EXPECT_EQ(rule.GetDescription().size(), 1011u);
    EXPECT_EQ(rule.GetUsers(), (std::vector<std::string>{"use"}));
}

TEST(RuleTextTest, BreaksInsideFieldsAreRefused)
{
    CRule rule("r");
    rule.SetDescription("two\nlines");
    std::string text = "previous";
    // A failed ToString empties the caller's string, so the earlier text cannot be taken for the
    // result.
    EXPECT_FALSE(rule.ToString(text));
    EXPECT_TRUE(text.empty());

    CRule target("t");
    target.SetDescription("kept");
    // Type 1 stands before the bad description, yet the checks below find the rule still Allow: a
    // refused text changes neither field, even where the break comes late.
    EXPECT_FALSE(target.FromString("t\t1\t1\t0\tbad\rdescription"));
    // The "\v" in "us\ver" is the escape for a vertical tab, so the users field holds a break
    // character and not the letters of a word.
    EXPECT_FALSE(target.FromString("t\t1\t1\t0\tok\tus\ver"));
    EXPECT_EQ(target.GetDescription(), "kept");
    EXPECT_EQ(target.GetType(), RULE_TYPE_ALLOW);

    CRule users("u");
    users.SetUsers({"a\tb"});
    EXPECT_FALSE(users.ToString(text));
}

namespace
{
// Repeats whole strings, because the count constructor of std::string repeats a single char and a
// character such as e acute takes several bytes. A count of 0 gives an empty string.
std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}
} // namespace

TEST(RuleNameTest, Validation)
{
    const std::string chars = "A rule name cannot contain any of the following characters:\n"
                              "\\/:*?\"<>|[]";
    const std::string length = "A rule name cannot be longer than 32 characters.";
    // The rows sit on both sides of the limit: 31 euro signs and an "a" are 32 characters in 94
    // bytes and pass, while 33 letters fail. The name of 40 letters and a "[" breaks two rules and
    // gets the message about characters, so that check comes before the one on length.
    struct Row
    {
        std::string name;
        BOOL valid;
        std::string message;
    } rows[] = {
        {"", FALSE, "A rule name cannot be empty."},
        {std::string(32, 'a'), TRUE, ""},
        {std::string(33, 'a'), FALSE, length},
        // Characters count, not their bytes: e acute takes two in UTF-8, the euro sign three.
        {Repeat("\u00e9", 32), TRUE, ""},
        {Repeat("\u20ac", 31) + "a", TRUE, ""},
        {Repeat("\u00e9", 33), FALSE, length},
        {std::string(40, 'a') + "[", FALSE, chars},
        {"a/b", FALSE, chars},
        {"a:b", FALSE, chars},
        {"a]", FALSE, chars},
        {"Office 2000", TRUE, ""},
        {"tab\there", FALSE,
         "A rule name cannot contain tabs, line breaks or other control characters."},
    };
    for (const Row& r : rows)
    {
        // A new string for each row, so the empty message expected of a valid name cannot be a
        // leftover from the row before.
        std::string message;
        EXPECT_EQ(CRule::ValidateName(r.name, &message), r.valid) << r.name;
        EXPECT_EQ(message, r.message) << r.name;
    }
    // The message pointer may be left out when only the verdict matters.
    EXPECT_FALSE(CRule::ValidateName(""));
}

TEST(RuleUserTest, MatchUser)
{
    CRule rule("r");
    CProcess process(10, "C:\\a.exe");
    // Without the mask the user plays no part, so even a process that has no user set matches.
    EXPECT_TRUE(rule.MatchUser(process)); // no mask
    rule.SetUserMask(TRUE);
    rule.SetUsers({"alice", "Bob"});
    std::string reason;
    EXPECT_FALSE(rule.MatchUser(process, &reason)); // empty user never matches
    EXPECT_EQ(reason, "/User");
    process.SetUser("bob");
    // Cleared before the call, so that the "/User" found afterwards was written by this call and
    // not by the previous one.
    reason.clear();
    EXPECT_FALSE(rule.MatchUser(process, &reason)); // case-sensitive
    EXPECT_EQ(reason, "/User");
    process.SetUser("Bob");
    reason.clear();
    EXPECT_TRUE(rule.MatchUser(process, &reason));
    EXPECT_EQ(reason, "");
}

TEST(RuleTest, CopyTakesEveryFieldAndStaysApart)
{
    struct
    {
        const char* text;
        int uses;
    } const sources[] = {
        {"Office\t0\t0\t0\tOffice programs\t\t\t0\t0", 0},
        {"Staff\t1\t2\t1\tblocks the staff\talice,bob\t\t0\t1", 3},
        {"Held\t1\t1\t0\t\tcarol\t\t0\t0", 1},
    };
    for (const auto& source : sources)
    {
        SCOPED_TRACE(source.text);
        CRule rule("");
        ASSERT_TRUE(rule.FromString(source.text));
        // The use count is not among the fields of the text, so it has to be raised by hand before
        // the copies are made.
        for (int i = 0; i < source.uses; ++i)
            rule.AddUse();
        // Into a record whose every field differs, by each way of copying.
        CRule copied("Other");
        ASSERT_TRUE(copied.FromString("Other\t1\t1\t1\tx\tzed\t\t0\t1"));
        copied.SetUseCount(9);
        copied.Copy(rule);
        CRule constructed(rule);
        CRule assigned("Other");
        assigned = rule;
        // Clone hands back an object that the caller must release with Delete. The cast checks
        // that it really is a rule and gives access to the rule's own fields.
        IXmlObj* clone = rule.Clone();
        auto* cloned = dynamic_cast<CRule*>(clone);
        ASSERT_NE(cloned, nullptr);
        for (const CRule* copy :
             std::vector<const CRule*>{&copied, &constructed, &assigned, cloned})
        {
            EXPECT_EQ(copy->GetName(), rule.GetName());
            // The key is compared as well as the name, since a copy whose key did not match its
            // name could not be found in a table under that name.
            EXPECT_TRUE(copy->GetKey().IsEqual(rule.GetKey()));
            EXPECT_EQ(copy->GetDescription(), rule.GetDescription());
            EXPECT_EQ(copy->GetType(), rule.GetType());
            EXPECT_EQ(copy->GetBlockAction(), rule.GetBlockAction());
            EXPECT_EQ(copy->GetAllProcesses(), rule.GetAllProcesses());
            EXPECT_EQ(copy->GetUseCount(), source.uses);
            EXPECT_EQ(copy->GetUserMask(), rule.GetUserMask());
            EXPECT_EQ(copy->GetUsers(), rule.GetUsers());
        }
        // Released only after the loop, which still reads the clone through its list of pointers.
        clone->Delete();
        // A copy is a record of its own: changing the original leaves it as it was.
        const std::vector<std::string> users = rule.GetUsers();
        rule.SetUsers({"mallory"});
        rule.SetDescription("changed");
        rule.AddUse();
        EXPECT_EQ(copied.GetUsers(), users);
        EXPECT_NE(copied.GetDescription(), "changed");
        EXPECT_EQ(copied.GetUseCount(), source.uses);
    }
}

TEST(RuleXmlTest, ElementsInOrderAndRoundTrip)
{
    CTempMachine machine;
    CRule rule("Office");
    rule.FromString("Office\t1\t2\t1\tOffice programs\talice,bob\t\t0\t1");
    CRule back("Office");
    std::string xml;
    XmlRoundTrip(rule, back, machine.Path("rule.xml"), &xml);
    // The action is written as a word and the flags as YES or NO. Each user has an element of its
    // own between two empty marker elements, and the command line markers are written even with
    // nothing between them.
    const char* expected = "<Item ID=\"Office\">\n"
                           "\t\t<TYPE>Block</TYPE>\n"
                           "\t\t<BLOCKACTION>TERMINATE</BLOCKACTION>\n"
                           "\t\t<ALLPROCESSES>YES</ALLPROCESSES>\n"
                           "\t\t<DESCRIPTION>Office programs</DESCRIPTION>\n"
                           "\t\t<BEGIN_CMDLINE />\n"
                           "\t\t<END_CMDLINE />\n"
                           "\t\t<BEGIN_USERLIST />\n"
                           "\t\t<USERNAME>alice</USERNAME>\n"
                           "\t\t<USERNAME>bob</USERNAME>\n"
                           "\t\t<END_USERLIST />\n"
                           "\t\t<MASKCMDLINE>NO</MASKCMDLINE>\n"
                           "\t\t<MASKUSER>YES</MASKUSER>\n"
                           "\t</Item>";
    EXPECT_NE(xml.find(expected), std::string::npos) << xml;
    std::string a, b;
    // Comparing the two texts compares all the fields the text form holds in one step, without a
    // check for each getter.
    rule.ToString(a);
    back.ToString(b);
    EXPECT_EQ(a, b);

    // An Allow rule writes no action and reads back as Allow.
    CRule allow("Allow");
    allow.SetDescription("");
    CRule allowBack("Allow");
    XmlRoundTrip(allow, allowBack, machine.Path("allow.xml"), &xml);
    EXPECT_EQ(xml.find("BLOCKACTION"), std::string::npos);
    EXPECT_NE(xml.find("<TYPE>Allow</TYPE>"), std::string::npos);
    EXPECT_NE(xml.find("<ALLPROCESSES>NO</ALLPROCESSES>"), std::string::npos);
    EXPECT_EQ(allowBack.GetType(), RULE_TYPE_ALLOW);
}

TEST(RuleXmlTest, ReaderRules)
{
    CTempMachine machine;
    const std::string file = machine.Path("rules.xml");
    CXML xml;
    // A fatal failure inside a helper leaves only the helper. The macro makes it end this test
    // too, before anything is read from a collection that did not open.
    ASSERT_NO_FATAL_FAILURE(
        OpenCollection(xml, file,
                       "<Rule ID=\"a\"><TYPE>block</TYPE><BLOCKACTION>Terminate</BLOCKACTION>"
                       "<ALLPROCESSES>yes</ALLPROCESSES><USERNAME>u1</USERNAME>"
                       "<mystery>x</mystery><MASKUSER>Yes</MASKUSER><USERNAME>u2</USERNAME>"
                       "</Rule>\n"
                       "<Rule ID=\"b\"><TYPE>Whatever</TYPE><BLOCKACTION>TERMINATE</BLOCKACTION>"
                       "<type>Allow</type></Rule>\n"));
    CRule a(NextItemId(xml, "Rule").c_str());
    // ReadXml has to drop this user: the list is rebuilt from the USERNAME elements, which need
    // not stand together, as the unknown element and the mask between u1 and u2 show.
    a.SetUsers({"stale"});
    a.ReadXml(xml);
    EXPECT_EQ(a.GetType(), RULE_TYPE_BLOCK);
    // The action is matched by exact case, while the flags above accept "yes" and "Yes". The
    // result is a Block rule with no action, a state that the text reader turns into Suspend.
    EXPECT_EQ(a.GetBlockAction(), RULE_ACTION_NONE); // "Terminate" is not "TERMINATE"
    EXPECT_TRUE(a.GetAllProcesses());
    EXPECT_TRUE(a.GetUserMask());
    EXPECT_EQ(a.GetUsers(), (std::vector<std::string>{"u1", "u2"}));

    CRule b(NextItemId(xml, "Rule").c_str());
    b.ReadXml(xml);
    EXPECT_EQ(b.GetType(), RULE_TYPE_BLOCK); // anything but "Allow" is Block; "type" is skipped
    EXPECT_EQ(b.GetBlockAction(), RULE_ACTION_TERMINATE);
    char id[260];
    // Both rules have been read, so the search for a third one must fail.
    EXPECT_FALSE(xml.NextElement("Rule", id, sizeof id));
}

// ---- BindRules ------------------------------------------------------------------------------

TEST(BindRulesTest, DisplayTextAndUseCounts)
{
    CSafeHashTable<CRule> rules(32);
    for (const char* name : {"a", "b", "c", "d", "e"})
        rules.Add(new CRule(name));

    // The text shows at most three rules and marks further ones with "...", but all the names
    // found are bound: the first row shows a, b and c and binds five. Unknown names are skipped,
    // so "x, a" shows just "a".
    struct Row
    {
        std::vector<std::string> names;
        std::string text;
        size_t bound;
    } rows[] = {
        {{"a", "b", "c", "d", "e"}, "a, b, c, ...", 5},
        {{"x", "a"}, "a", 1},
        {{"a", "b", "c"}, "a, b, c", 3},
        {{"x", "y", "z", "a"}, "", 1}, // a is bound but not among the first three names
        {{" b "}, "b", 1},             // names are trimmed for the lookup
        {{}, "", 0},
    };
    for (const Row& r : rows)
    {
        CProcessImage image("C:\\a.exe");
        image.RuleNames() = r.names;
        image.BindRules(rules);
        EXPECT_EQ(image.GetRuleListText(), r.text);
        EXPECT_EQ(image.GetRules().size(), r.bound);
        // Binding uses up the names: once they are resolved to rules, the list is empty.
        EXPECT_TRUE(image.GetRuleNames().empty());
    }
    // Use counts: a bound in rows 1, 2, 3, 4; b in 1, 3, 5; e only in row 1.
    EXPECT_EQ(rules.Find(CNameID("a"))->GetUseCount(), 4);
    EXPECT_EQ(rules.Find(CNameID("b"))->GetUseCount(), 3);
    // The rule e is bound in the first row but hidden behind the "...", so this count shows that
    // rules left out of the text are counted too.
    EXPECT_EQ(rules.Find(CNameID("e"))->GetUseCount(), 1);

    // Binding again starts from an empty rule array.
    CProcessImage image("C:\\b.exe");
    image.RuleNames() = {"a"};
    image.BindRules(rules);
    // The first call used up the name "a". The second therefore clears the array and finds no
    // names to fill it again, so names must be set anew before each binding.
    image.BindRules(rules);
    EXPECT_TRUE(image.GetRules().empty());
    rules.RemoveAll(TRUE);
}
