#include "common/collections/HashTable.h"
#include "common/collections/SafeHashTable.h"
#include "common/model/FullName.h"
#include "common/model/Process.h"
#include "common/model/ProcessImage.h"
#include "common/model/Rule.h"

#include <gtest/gtest.h>
#include <set>

namespace
{
std::vector<std::string> Names(const CSafeHashTable<CRule>& table)
{
    std::vector<std::string> names;
    XmlCursor cursor;
    for (CRule* r = table.First(cursor); r; r = table.Next(cursor))
        names.push_back(r->GetName() +
                        (r->GetDescription().empty() ? "" : "/" + r->GetDescription()));
    return names;
}

CRule* NewRule(const char* name, const char* description = "")
{
    CRule* rule = new CRule(name);
    rule->SetDescription(description);
    return rule;
}
} // namespace

TEST(HashTableTest, BucketOrderNewestFirstInAChain)
{
    // Name keys hash to their byte sums: a 97 -> 1, b -> 2, c -> 3, d 100 -> 0, e -> 1.
    CSafeHashTable<CRule> table(4);
    for (const char* n : {"a", "b", "c", "d", "e"})
        table.Add(NewRule(n));
    EXPECT_EQ(table.GetCount(), 5);
    EXPECT_EQ(Names(table), (std::vector<std::string>{"d", "e", "a", "b", "c"}));
    std::vector<UINT> lengths;
    EXPECT_EQ(table.GetBucketLengths(lengths), 4);
    EXPECT_EQ(lengths, (std::vector<UINT>{1, 2, 1, 1}));
    table.RemoveAll(TRUE);
    EXPECT_EQ(table.GetCount(), 0);
    XmlCursor cursor;
    EXPECT_EQ(table.GetFirst(cursor), nullptr);
}

TEST(HashTableTest, EqualKeysKeepBothAndTheNewerWins)
{
    CSafeHashTable<CRule> table(32);
    table.Add(NewRule("r", "old"));
    table.Add(NewRule("r", "new"));
    EXPECT_EQ(table.GetCount(), 2);
    EXPECT_EQ(table.Find(CNameID("r"))->GetDescription(), "new");
    EXPECT_TRUE(table.Remove(CNameID("r"), TRUE));
    EXPECT_EQ(table.Find(CNameID("r"))->GetDescription(), "old");
    EXPECT_EQ(table.GetCount(), 1);

    // Without the flag the item survives the removal.
    CRule* kept = table.Find(CNameID("r"));
    EXPECT_TRUE(table.Remove(CNameID("r"), FALSE));
    EXPECT_FALSE(table.Remove(CNameID("r"), FALSE));
    EXPECT_EQ(table.Lookup(CNameID("r")), nullptr);
    EXPECT_EQ(kept->GetDescription(), "old");
    delete kept;
}

TEST(HashTableTest, IterationVisitsEveryItemOnce)
{
    CSafeHashTable<CProcess> table(7);
    for (DWORD pid = 0; pid < 100; ++pid)
        table.Add(new CProcess(pid * 3, ""));
    std::set<DWORD> seen;
    XmlCursor cursor;
    int lastBucket = -1;
    for (CProcess* p = table.First(cursor); p; p = table.Next(cursor))
    {
        EXPECT_TRUE(seen.insert(p->GetPid()).second);
        EXPECT_GE(cursor.bucket, lastBucket);
        EXPECT_EQ(cursor.bucket, static_cast<int>((p->GetPid()) % 7));
        lastBucket = cursor.bucket;
    }
    EXPECT_EQ(seen.size(), 100u);
    // A cursor outside the table gives nothing.
    XmlCursor outside{7, 0};
    EXPECT_EQ(table.GetNext(outside), nullptr);
    XmlCursor negative{-1, 0};
    EXPECT_EQ(table.GetNext(negative), nullptr);
    table.RemoveAll(TRUE);
}

TEST(HashTableTest, PathKeysFindEveryCaseOfThePath)
{
    CSafeHashTable<CProcessImage> table(512);
    table.Add(new CProcessImage("C:\\Windows\\Notepad.EXE"));
    table.Add(new CProcessImage("C:\\Other\\notepad.exe"));
    CProcessImage* found = table.Find(CFullName("c:\\windows\\notepad.exe"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetFullPath(), "C:\\Windows\\Notepad.EXE");
    EXPECT_EQ(table.Find(CFullName("C:\\Windows\\write.exe")), nullptr);
    // A pid key never finds a path record, even with the same hash.
    EXPECT_EQ(table.Lookup(CPid(CFullName("notepad.exe").GetHash())), nullptr);
    table.RemoveAll(TRUE);
}

TEST(HashTableTest, SafeTableRefusesOtherClasses)
{
    CSafeHashTable<CProcess> processes(16);
    EXPECT_FALSE(processes.AddXmlItem(new CProcessImage("C:\\a.exe"))); // deleted, not kept
    EXPECT_TRUE(processes.AddXmlItem(new CProcess(1, "C:\\a.exe")));
    EXPECT_EQ(processes.GetCount(), 1);
    // A process is a program file: a program-file table takes it.
    CSafeHashTable<CProcessImage> images(16);
    EXPECT_TRUE(images.AddXmlItem(new CProcess(2, "C:\\b.exe")));
    EXPECT_FALSE(images.AddXmlItem(new CRule("r")));
    EXPECT_EQ(images.GetCount(), 1);
    processes.RemoveAll(TRUE);
    images.RemoveAll(TRUE);

    // A plain table is filled by code only.
    CHashTable plain;
    EXPECT_EQ(plain.GetBucketCount(), 256);
    EXPECT_FALSE(plain.AddXmlItem(new CRule("r")));
    EXPECT_EQ(plain.GetCount(), 0);
}
