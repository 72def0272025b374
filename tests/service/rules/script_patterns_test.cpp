#include "HiveFault.h"
#include "RulesFixture.h"
#include "collections/LogLines.h"

#include "common/registry/ProductValues.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
std::string Entry(int option, const std::string& pattern)
{
    return "OPT=" + std::to_string(option) + "\tPAT=" + pattern + "\t";
}

class ScriptPatternsTest : public ::testing::Test, public CRulesFixture
{
  protected:
    std::vector<std::string> SubKeys()
    {
        CRegKey key;
        std::vector<std::string> names;
        if (key.Open(HKEY_LOCAL_MACHINE, ScriptPatternsKeyPath()) == ERROR_SUCCESS)
            key.EnumSubKeys(names);
        return names;
    }

    // What GetScriptPatterns reports: the use value and the entries.
    std::pair<DWORD, std::vector<std::string>> Read()
    {
        DWORD use = 99;
        std::vector<std::string> entries;
        EXPECT_TRUE(m_rm->GetScriptPatterns(use, entries));
        return {use, entries};
    }

    std::unique_ptr<CRuleManager> m_rm = NewManager();
};
} // namespace

TEST_F(ScriptPatternsTest, WritesNumberedSubkeysAndReadsThemBack)
{
    const std::vector<std::string> three = {Entry(0, "*.vbs"), Entry(1, "^run.*\\.js$"),
                                            "OPT=7\tPAT=a=b\t"};
    ASSERT_TRUE(m_rm->SetScriptPatterns(1, three));
    EXPECT_EQ(SubKeys(), (std::vector<std::string>{"001", "002", "003"}));
    // The stored form: the option bit as 0 or 1, the pattern text as written.
    struct
    {
        const char* name;
        DWORD flags;
        const char* pattern;
    } const stored[] = {{"001", 0, "*.vbs"}, {"002", 1, "^run.*\\.js$"}, {"003", 1, "a=b"}};
    for (const auto& row : stored)
    {
        CRegKey sub;
        ASSERT_EQ(sub.Open(HKEY_LOCAL_MACHINE, ScriptPatternsKeyPath() + "\\" + row.name),
                  ERROR_SUCCESS);
        DWORD flags = 99;
        std::string pattern;
        EXPECT_EQ(sub.QueryDWORDValue("Flags", flags), ERROR_SUCCESS);
        EXPECT_EQ(flags, row.flags) << row.name;
        EXPECT_EQ(sub.QueryStringValue("Pattern", pattern), ERROR_SUCCESS);
        EXPECT_EQ(pattern, row.pattern) << row.name;
    }
    auto [use, entries] = Read();
    EXPECT_EQ(use, 1u);
    EXPECT_EQ(entries, (std::vector<std::string>{Entry(0, "*.vbs"), Entry(1, "^run.*\\.js$"),
                                                 Entry(1, "a=b")}));

    // The second one deleted: written again as two, no "003" left behind.
    ASSERT_TRUE(m_rm->SetScriptPatterns(0, {three[0], three[2]}));
    EXPECT_EQ(SubKeys(), (std::vector<std::string>{"001", "002"}));
    std::tie(use, entries) = Read();
    EXPECT_EQ(use, 0u);
    EXPECT_EQ(entries, (std::vector<std::string>{Entry(0, "*.vbs"), Entry(1, "a=b")}));

    ASSERT_TRUE(m_rm->SetScriptPatterns(1, {}));
    EXPECT_TRUE(SubKeys().empty());
    std::tie(use, entries) = Read();
    EXPECT_EQ(use, 1u);
    EXPECT_TRUE(entries.empty());
}

TEST_F(ScriptPatternsTest, NumbersAreHexadecimalAndKeepTheOrder)
{
    std::vector<std::string> many;
    for (int i = 1; i <= 18; ++i)
        many.push_back(Entry(i % 2, "p" + std::to_string(i)));
    // An empty entry still takes its number (it reads as an empty pattern).
    many[4] = "";
    ASSERT_TRUE(m_rm->SetScriptPatterns(1, many));
    const auto names = SubKeys();
    ASSERT_EQ(names.size(), 18u);
    EXPECT_EQ(names[8], "009");
    EXPECT_EQ(names[9], "00a");
    EXPECT_EQ(names[15], "010");
    EXPECT_EQ(names[17], "012");
    many[4] = Entry(0, "");
    EXPECT_EQ(Read().second, many);
}

TEST_F(ScriptPatternsTest, ReadsWhatTheRegistryHolds)
{
    DWORD use = 5;
    std::vector<std::string> entries;
    EXPECT_FALSE(m_rm->GetScriptPatterns(use, entries)); // no key yet
    EXPECT_EQ(use, 0u);
    EXPECT_TRUE(entries.empty());

    // Written by hand: values missing or of other types, odd flags, long texts and names.
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, ScriptPatternsKeyPath()), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue("UseScriptPatterns", "1"), ERROR_SUCCESS);
    auto sub = [&](const std::string& name)
    {
        CRegKey k;
        EXPECT_EQ(k.Create(key, name), ERROR_SUCCESS);
        return k;
    };
    sub("B").SetDWORDValue("Flags", 3);                        // bit 0 only
    sub("a").SetStringValue("Pattern", "no flags");            // sorted without regard to case
    sub("c").SetDWORDValue("Flags", 2);                        // no pattern, bit 0 clear
    sub("d").SetStringValue("Pattern", std::string(300, 'x')); // read with a 260-byte buffer
    {
        // A line break in the text must not end up splitting (or emptying) the entry.
        CRegKey e = sub("e");
        e.SetDWORDValue("Flags", 1);
        e.SetStringValue("Pattern", "*.a\r\nb\t");
    }
    sub(std::string(128, 'n')).SetStringValue("Pattern", "too long a name");
    sub(std::string(127, 'm')).SetStringValue("Pattern", "longest name");
    auto [readUse, read] = Read();
    EXPECT_EQ(readUse, 0u); // not a REG_DWORD
    EXPECT_EQ(read, (std::vector<std::string>{Entry(0, "no flags"), Entry(1, ""), Entry(0, ""),
                                              Entry(0, std::string(259, 'x')), Entry(1, "*.a  b "),
                                              Entry(0, "longest name")}));
}

TEST_F(ScriptPatternsTest, TooManyPatternsLeaveTheKeyAsItWas)
{
    ASSERT_TRUE(m_rm->SetScriptPatterns(1, {Entry(0, "*.cmd"), Entry(0, "*.bat")}));
    CLogLines log;
    EXPECT_FALSE(m_rm->SetScriptPatterns(0, std::vector<std::string>(4096, Entry(1, "x"))));
    EXPECT_EQ(log.Count("Too many script patterns: 4096"), 1);
    auto [use, entries] = Read();
    EXPECT_EQ(use, 1u);
    EXPECT_EQ(entries, (std::vector<std::string>{Entry(0, "*.cmd"), Entry(0, "*.bat")}));
}

// Every write the save depends on fails once in turn: the save reports it.
TEST_F(ScriptPatternsTest, FailedWritesAreReported)
{
    struct
    {
        const char* what;
        const char* event;
        const char* table;
        const char* fold;
        bool fresh; // the key does not exist yet
    } const rows[] = {
        {"the key cannot be created", "INSERT", "keys", "scriptpatterns", true},
        {"the use value cannot be written", "INSERT", "vals", "usescriptpatterns", false},
        {"an old pattern cannot be deleted", "DELETE", "keys", "003", false},
        {"a pattern's key cannot be created", "INSERT", "keys", "002", false},
        {"a pattern's flags cannot be written", "INSERT", "vals", "flags", false},
        {"a pattern's text cannot be written", "INSERT", "vals", "pattern", false},
    };
    const std::vector<std::string> before = {Entry(0, "old1"), Entry(1, "old2"), Entry(0, "old3")};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        CRegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, ScriptPatternsKeyPath()) == ERROR_SUCCESS)
        {
            for (const auto& name : SubKeys())
                key.DeleteSubKey(name);
            key.Close();
            ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ScriptPatternsKeyPath()), ERROR_SUCCESS);
        }
        if (!row.fresh)
        {
            ASSERT_TRUE(m_rm->SetScriptPatterns(0, before));
        }
        {
            CHiveFault fault(row.event, row.table, row.fold);
            // Two patterns where three were: an "003" left over would bring "old3" back.
            EXPECT_FALSE(m_rm->SetScriptPatterns(1, {Entry(1, "new1"), Entry(1, "new2")}));
        }
        // Once the store works again the same save goes through.
        EXPECT_TRUE(m_rm->SetScriptPatterns(1, {Entry(1, "new1"), Entry(1, "new2")}));
        EXPECT_EQ(Read().second, (std::vector<std::string>{Entry(1, "new1"), Entry(1, "new2")}));
    }
}
