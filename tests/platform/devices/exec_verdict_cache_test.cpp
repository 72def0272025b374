/*
 * Tests the cache that lets a program start again without a new verdict, keyed by its path and by
 * the file's identity: device, inode, size and change time. A caller takes the cache's generation
 * before judging and hands it back when remembering, so a verdict that an invalidation has
 * overtaken is refused. The cache tests use a made-up identity; the last two tests take identities
 * from real files, to show when an identity changes and when it is old enough to rely on.
 */
#include "TempMachine.h"
#include "WaitUntil.h"
#include "platform/devices/ExecVerdictCache.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Each call gives an equal identity, so a test can vary a single field or just the path. No such
// file needs to exist.
CExecFileIdentity SomeFile()
{
    CExecFileIdentity id;
    id.device = 2049;
    id.inode = 131;
    id.size = 4096;
    id.changedSeconds = 1700000000;
    id.changedNanoseconds = 5;
    return id;
}

bool IdentityOf(const std::string& path, CExecFileIdentity& id)
{
    // The identity is read from an open descriptor, so it describes the file that was opened even
    // if the path is replaced meanwhile.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = GetExecFileIdentity(fd, id);
    close(fd);
    return ok;
}
} // namespace

TEST(ExecVerdictCacheTest, OnlyTheSameFileAtTheSamePathIsLetGo)
{
    struct Case
    {
        const char* what;
        // Lambdas without captures convert to this plain function pointer. Each one changes at
        // most one field, so a failure names the field that was not compared.
        void (*change)(CExecFileIdentity&);
        std::string path;
        bool allowed;
    } cases[] = {
        {"the file as remembered", [](CExecFileIdentity&) {}, "/m/a", true},
        {"another device", [](CExecFileIdentity& i) { ++i.device; }, "/m/a", false},
        {"another inode (replaced)", [](CExecFileIdentity& i) { ++i.inode; }, "/m/a", false},
        {"another size", [](CExecFileIdentity& i) { ++i.size; }, "/m/a", false},
        {"changed a second later", [](CExecFileIdentity& i) { ++i.changedSeconds; }, "/m/a", false},
        {"changed a nanosecond later", [](CExecFileIdentity& i) { ++i.changedNanoseconds; }, "/m/a",
         false},
        {"the same file at another path", [](CExecFileIdentity&) {}, "/m/b", false},
        {"a path differing in case", [](CExecFileIdentity&) {}, "/m/A", false},
    };
    CExecVerdictCache cache;
    ASSERT_TRUE(cache.Remember(SomeFile(), "/m/a", cache.Generation()));
    for (const auto& c : cases)
    {
        CExecFileIdentity id = SomeFile();
        c.change(id);
        EXPECT_EQ(cache.Allows(id, c.path), c.allowed) << c.what;
    }
    EXPECT_EQ(cache.Answered(), 1u) << "only the allowed look counts as an answer";
}

TEST(ExecVerdictCacheTest, AVerdictJudgedBeforeAnInvalidationIsNotKept)
{
    CExecVerdictCache cache;
    // Taken before the judging, as a real caller must: a number fetched only when remembering
    // would hide an invalidation that came in between.
    const ULONGLONG before = cache.Generation();
    ASSERT_TRUE(cache.Remember(SomeFile(), "/m/a", before));
    cache.Invalidate();
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_FALSE(cache.Allows(SomeFile(), "/m/a")) << "invalidation forgets what was kept";
    // The same number was accepted before the invalidation and is refused now; with the current
    // one the same file and path are kept again.
    EXPECT_FALSE(cache.Remember(SomeFile(), "/m/b", before)) << "judged under the old rules";
    EXPECT_FALSE(cache.Allows(SomeFile(), "/m/b"));
    EXPECT_TRUE(cache.Remember(SomeFile(), "/m/b", cache.Generation()));
    EXPECT_TRUE(cache.Allows(SomeFile(), "/m/b"));
}

TEST(ExecVerdictCacheTest, AFullCacheStartsAfreshAndKeepsTheNewest)
{
    CExecVerdictCache cache;
    // The identity is the same throughout, so it is the paths that make these separate entries.
    for (size_t i = 0; i < CExecVerdictCache::MAX_ENTRIES; ++i)
        ASSERT_TRUE(cache.Remember(SomeFile(), "/m/" + std::to_string(i), cache.Generation()));
    EXPECT_EQ(cache.Count(), CExecVerdictCache::MAX_ENTRIES);
    // Remembering a kept path again does not overflow it.
    ASSERT_TRUE(cache.Remember(SomeFile(), "/m/0", cache.Generation()));
    EXPECT_EQ(cache.Count(), CExecVerdictCache::MAX_ENTRIES);
    ASSERT_TRUE(cache.Remember(SomeFile(), "/m/new", cache.Generation()));
    // A new path in a full cache drops all the old entries first, so the count falls from
    // MAX_ENTRIES to 1. Forgotten programs merely have to be judged again.
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_TRUE(cache.Allows(SomeFile(), "/m/new"));
    EXPECT_FALSE(cache.Allows(SomeFile(), "/m/1"));
}

TEST(ExecVerdictCacheTest, WritingOrReplacingAFileGivesItAnotherIdentity)
{
    CTempMachine machine;
    const std::string path = machine.Path("program");
    const std::string other = machine.Path("other");
    // Each stream is closed at its semicolon, so the contents are written before an identity is
    // taken. Both texts have 14 bytes, so size cannot tell the files apart later.
    std::ofstream(path) << "first contents";
    std::ofstream(other) << "other contents";
    CExecFileIdentity first, rewritten, replaced;
    ASSERT_TRUE(IdentityOf(path, first));
    // The same size written in place: only the change time can tell.
    std::ofstream(path, std::ios::in | std::ios::out) << "FIRST";
    // Opening for input and output does not truncate: five of the 14 bytes are overwritten, and
    // inode and size stay as they were.
    ASSERT_TRUE(IdentityOf(path, rewritten));
    EXPECT_EQ(rewritten.inode, first.inode);
    EXPECT_EQ(rewritten.size, first.size);
    // A coarse clock may give both writes one stamp: a write once it has ticked must not.
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            // The write is repeated on each try because looking again alone would never move the
            // stamp. It is compared with the first identity, which stays unchanged.
            std::ofstream(path, std::ios::in | std::ios::out) << "FIRST";
            return IdentityOf(path, rewritten) && !(rewritten == first);
        },
        5000));
    EXPECT_FALSE(rewritten == first);
    // The rename puts the other file's inode at this path. Both files existed at once, so the two
    // inodes must differ.
    std::filesystem::rename(other, path);
    ASSERT_TRUE(IdentityOf(path, replaced));
    EXPECT_NE(replaced.inode, first.inode);
}

TEST(ExecVerdictCacheTest, AFileChangedJustNowIsNotSettled)
{
    CTempMachine machine;
    const std::string path = machine.Path("program");
    std::ofstream(path) << "x";
    CExecFileIdentity id;
    ASSERT_TRUE(IdentityOf(path, id));
    // While the clock may still give the same stamp, a further write of equal size could leave the
    // identity unchanged, so it does not yet prove that the contents are the same.
    EXPECT_FALSE(IsSettledIdentity(id));
    // The same stamp looked at more than the settling time later (the stamp may be finer than,
    // and ahead of, the coarse clock): settled.
    id.changedSeconds -= EXEC_IDENTITY_SETTLE_SECONDS + 1;
    // Moving the stamp back has the effect of waiting, without a sleep in the test.
    EXPECT_TRUE(IsSettledIdentity(id));
}
