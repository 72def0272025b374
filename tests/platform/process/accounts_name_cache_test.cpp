/*
 * Checks that names found for uids are kept while the account database file stays unchanged, and
 * looked up again after it changes. The fixture hands the cache a temporary file and a lookup that
 * reads a map and counts its calls. Names come from the map alone, while the file serves as the
 * sign of change, so tests alter the two separately and read from the count whether an answer was
 * kept. The last test compares the account lookup by uid with the one that goes through the user's
 * SID.
 */
#include "platform/process/AccountsNameCache.h"

#include "platform/process/Accounts.h"

#include "tests/fixtures/TempMachine.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// An account database of the test's own: a file, and names looked up in a map that counts
// its lookups.
class AccountsNameCacheTest : public ::testing::Test
{
  public:
    // The lookup captures this and runs in Find, by which time the constructor body has filled the
    // file and the map.
    AccountsNameCacheTest()
        : m_file(m_machine.Path("passwd")), m_cache(m_file,
                                                    [this](uid_t uid, std::string& name)
                                                    {
                                                        ++m_lookups;
                                                        const auto it = m_names.find(uid);
                                                        if (it == m_names.end())
                                                            return false;
                                                        name = it->second;
                                                        return true;
                                                    })
    {
        Write("alice:x:1001\n");
        m_names = {{1001, "alice"}, {1002, "bob"}};
    }
    void Write(const std::string& text) { std::ofstream(m_file, std::ios::trunc) << text; }
    // Written beside it and renamed over it, as the system's account tools do.
    void Replace(const std::string& text)
    {
        // The new file lies in the same directory, so the rename swaps it in as one step. The path
        // then names a different file, even when the size is the same.
        const std::string next = m_file + "+";
        std::ofstream(next) << text;
        ASSERT_EQ(std::rename(next.c_str(), m_file.c_str()), 0);
    }
    std::string Find(uid_t uid)
    {
        std::string name;
        return m_cache.Find(uid, name) ? name : "<none>";
    }

    // The order of these members matters: the file's path is made from m_machine, and m_cache is
    // built from m_file, so both must be declared before their users.
    CTempMachine m_machine;
    std::string m_file;
    std::map<uid_t, std::string> m_names;
    int m_lookups = 0;
    CAccountsNameCache m_cache;
};
} // namespace

TEST_F(AccountsNameCacheTest, ANameIsLookedUpOnceWhileTheDatabaseStaysTheSame)
{
    EXPECT_EQ(Find(1001), "alice");
    EXPECT_EQ(Find(1001), "alice");
    EXPECT_EQ(Find(1002), "bob");
    EXPECT_EQ(Find(1002), "bob");
    // Four calls for two uids cost two lookups, one for each uid.
    EXPECT_EQ(m_lookups, 2);
}

TEST_F(AccountsNameCacheTest, AChangeOfTheDatabaseMakesKeptNamesGo)
{
    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and get the fixture as their
        // argument.
        void (*change)(AccountsNameCacheTest&);
    } cases[] = {
        {"rewritten in place with another size",
         [](AccountsNameCacheTest& t) { t.Write("carol:x:1001\nbob:x:1002\n"); }},
        {"replaced by a file of the same size",
         [](AccountsNameCacheTest& t) { t.Replace("carol:x:1001\n"); }},
        {"removed", [](AccountsNameCacheTest& t) { std::remove(t.m_file.c_str()); }},
        {"forgotten by this program", [](AccountsNameCacheTest& t) { t.m_cache.Forget(); }},
    };
    for (const auto& c : cases)
    {
        // Puts file and map back to the starting state, as the row before left "carol" in the map
        // and may have removed the file.
        Write("alice:x:1001\n");
        m_names[1001] = "alice";
        EXPECT_EQ(Find(1001), "alice") << c.what;
        // Taken after the first Find, so the lookups that one needed do not enter the counts
        // below.
        const int before = m_lookups;
        EXPECT_EQ(Find(1001), "alice") << c.what;
        EXPECT_EQ(m_lookups, before) << c.what << ": kept";
        // The map changes first, which the cache cannot notice; the step after it is what must
        // make the kept "alice" go.
        m_names[1001] = "carol";
        c.change(*this);
        EXPECT_EQ(Find(1001), "carol") << c.what;
        EXPECT_EQ(m_lookups, before + 1) << c.what;
    }
}

TEST_F(AccountsNameCacheTest, AnUnknownUidIsAskedAgainAndFoundOnceAdded)
{
    EXPECT_EQ(Find(1003), "<none>");
    EXPECT_EQ(Find(1003), "<none>");
    EXPECT_EQ(m_lookups, 2) << "what names no account is not kept";
    // The file is not touched here: the name is found because the two misses before left nothing
    // behind that would answer for it.
    m_names[1003] = "dave";
    EXPECT_EQ(Find(1003), "dave");
}

TEST_F(AccountsNameCacheTest, WithoutTheDatabaseFileNothingIsKept)
{
    std::remove(m_file.c_str());
    EXPECT_EQ(Find(1001), "alice");
    EXPECT_EQ(Find(1001), "alice");
    // The same two calls cost one lookup while the file exists; without it there is nothing to
    // compare against, so both ask.
    EXPECT_EQ(m_lookups, 2);
}

TEST(LookupUserAccountTest, GivesWhatTheLookupOfTheUsersSidGives)
{
    CTempMachine machine;
    struct Case
    {
        const char* what;
        uid_t uid;
    } cases[] = {
        {"root", 0},
        {"nobody", 65534},
        {"this test's user", geteuid()},
        {"a uid without an account", 4000123},
        {"a uid whose rid leaves the users' range", GROUP_RID_BASE},
    };
    for (const auto& c : cases)
        for (int round = 0; round < 2; ++round) // the second from what was kept
        {
            std::string name, domain, expectedName, expectedDomain;
            // The expected values are computed, not written down, so the test holds whatever the
            // accounts are called, and a uid without an account must fail in both ways alike.
            const BOOL expected = LookupAccountSid(GetUserSid(c.uid), expectedName, expectedDomain);
            EXPECT_EQ(LookupUserAccount(c.uid, name, domain), expected) << c.what;
            EXPECT_EQ(name, expectedName) << c.what;
            EXPECT_EQ(domain, expectedDomain) << c.what;
        }
}
