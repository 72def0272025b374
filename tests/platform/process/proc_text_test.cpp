/*
 * Checks how the status and cmdline texts of /proc are taken apart, first on literal texts and
 * then on live processes. The live part starts a shell that blocks on a pipe, reads its arguments
 * back while it waits, and closes the pipe to let it end. Argument lengths are chosen around a
 * 4096-byte read, where a reader that stops early or joins blocks badly would show.
 */
#include "platform/process/ProcFs.h"

#include "tests/fixtures/WaitUntil.h"

#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace std::string_literals;

TEST(ProcTextTest, TheEffectiveUidIsTheSecondNumberOfTheUidLine)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::optional<uid_t> uid;
    } cases[] = {
        {"tabs", "Name:\tcat\nUmask:\t0022\nUid:\t1000\t0\t0\t0\nGid:\t1\t1\t1\t1\n", 0},
        {"blanks", "Name:\tx\nUid:  5  4294967294  7 7\n", 4294967294u},
        {"the real and effective differ", "Name:\tsu\nUid:\t0\t1001\t0\t0\n", 1001},
        {"no uid line", "Name:\tcat\nGid:\t1\t1\t1\t1\n", std::nullopt},
        {"one number only", "Name:\tcat\nUid:\t1000\n", std::nullopt},
        {"not a number", "Name:\tcat\nUid:\t1000\tx\t0\t0\n", std::nullopt},
        {"Uid in a name is not the line", "Name:\tUid:\t3\t4\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    // A missing or malformed second number gives no value at all. Falling back to the first would
    // report the real user, 1000 in the row with one number only.
    for (const auto& c : cases)
        EXPECT_EQ(ParseProcStatusEffectiveUid(c.text), c.uid) << c.what;
}

TEST(ProcTextTest, ArgumentsAreSplitAtEachNul)
{
    // The texts need the s suffix: built from a plain literal, a string would end at its first NUL
    // and lose the arguments after it.
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::string> argv;
    } cases[] = {
        {"each ended", "/bin/cat\0-n\0file\0"s, {"/bin/cat", "-n", "file"}},
        {"an empty argument", "a\0\0b\0"s, {"a", "", "b"}},
        {"the last unterminated", "a\0rewritten"s, {"a", "rewritten"}},
        {"none (an ended process)", "", {}},
        {"blanks stay in their argument", "sh\0-c\0echo a b\0"s, {"sh", "-c", "echo a b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseProcArgv(c.text), c.argv) << c.what;
}

TEST(ProcTextTest, ARunningProcessReadsWholeAndAsItsOwnUser)
{
    const auto uid = ReadProcEffectiveUid(static_cast<DWORD>(getpid()));
    ASSERT_TRUE(uid.has_value());
    EXPECT_EQ(*uid, geteuid());
    EXPECT_FALSE(ReadProcEffectiveUid(0x3fffffff).has_value());
    EXPECT_FALSE(ReadProcArgv(0x3fffffff).has_value());

    // Arguments longer than one read: every byte of them comes back, around each boundary.
    // The text is the long argument and 26 bytes more: one case fills the first read exactly.
    for (const size_t length : {4000u, 4096u - 27u, 4096u - 26u, 4096u - 25u, 9000u})
    {
        // The other arguments and all the NULs make 26 bytes, so a length of 4070 gives 4096 in
        // total, and its neighbours 4095 and 4097.
        const std::string longArgument(length, 'q');
        const std::vector<std::string> expected = {"/bin/sh", "-c",         "read x",
                                                   "sh",      longArgument, "end"};
        std::vector<char*> argv;
        // The pointers lead into the strings of expected, which therefore must stay unchanged
        // until the spawn is done.
        for (const auto& a : expected)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        // If the shell kept its copy of the write end, its own read would never see the end of the
        // pipe.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        std::optional<std::vector<std::string>> read;
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                read = ReadProcArgv(static_cast<DWORD>(pid));
                return read && *read == expected;
            }))
            << "length " << length << ": " << (read ? read->size() : 0) << " arguments read";
        // Must come before waitpid: the end of input is what lets the shell finish.
        close(in[1]);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}
