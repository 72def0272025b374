/*
 * Feeds hand-made stat lines to ParseProcStat and real pids to ReadProcStat. A builder puts a
 * varying head before fixed later fields, so the table of good lines varies pid, name and state
 * while the same numbers must come out behind them. Broken lines then show where parsing gives up,
 * and the test program's own entry ties the parser to the running kernel.
 */
#include "platform/process/ProcFs.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace
{
// A stat line with the given head ("pid (comm) state") and fields 4 onwards.
std::string StatLine(const std::string& head)
{
    // ppid 4182, flags (9) 4194304, utime (14) 17, stime (15) 3, threads (20) 2,
    // starttime (22) 1348882, exit code (52) 256.
    return head + " 4182 4182 28014 0 -1 4194304 98 0 0 0 17 3 0 0 20 0 2 0 1348882 3133440 "
                  "362 18446744073709551615 93987496038400 93987496058281 140732205652048 0 0 0 "
                  "0 0 0 0 0 0 17 3 0 0 0 0 0 93987496074288 93987496075904 93988476735488 "
                  "140732205656498 140732205656518 140732205656518 140732205658091 256\n";
}
} // namespace

TEST(ProcStatTest, FieldsAreTakenByNumberWhateverTheNameHolds)
{
    struct Case
    {
        const char* what;
        std::string head;
        DWORD pid;
        std::string comm;
        char state;
    } cases[] = {
        {"a plain name", "4185 (cat) R", 4185, "cat", 'R'},
        {"blanks and parentheses in the name", "42 (a) b (c) S", 42, "a) b (c", 'S'},
        {"an empty name", "7 () Z", 7, "", 'Z'},
        {"a name of fifteen bytes", "9 (abcdefghijklmno) D", 9, "abcdefghijklmno", 'D'},
    };
    // In "42 (a) b (c) S" the name runs to the last closing parenthesis. A parser that stopped at
    // the first would take b for the state and read the later fields two places off.
    for (const auto& c : cases)
    {
        CProcStat st;
        ASSERT_TRUE(ParseProcStat(std::string_view(StatLine(c.head)), st)) << c.what;
        EXPECT_EQ(st.pid, c.pid) << c.what;
        EXPECT_EQ(st.comm, c.comm) << c.what;
        EXPECT_EQ(st.state, c.state) << c.what;
        EXPECT_EQ(st.ppid, 4182u) << c.what;
        EXPECT_EQ(st.flags, 4194304ul) << c.what;
        EXPECT_EQ(st.userTicks, 17u) << c.what;
        EXPECT_EQ(st.kernelTicks, 3u) << c.what;
        EXPECT_EQ(st.threads, 2) << c.what;
        EXPECT_EQ(st.startTicks, 1348882u) << c.what;
        EXPECT_EQ(st.exitCode, 256) << c.what;
    }
}

TEST(ProcStatTest, BrokenOrShortLinesAreRefused)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool parsed;
    } cases[] = {
        {"no name", "4185 cat R 1 2 3", false},
        {"no closing parenthesis", "4185 (cat R 1 2 3", false},
        {"cut before the start time", "4185 (cat) R 4182 4182 28014 0 -1 4194304 98 0 0", false},
        {"ends at the start time", "4185 (cat) R 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 99", true},
        {"empty", "", false},
    };
    // The start time is field 22 and the last one a line must have. The third row stops at field
    // 12 and is refused; the fourth has exactly 22 fields and passes.
    for (const auto& c : cases)
    {
        // A new object for each row, so no value of an earlier line can be left in it.
        CProcStat st;
        EXPECT_EQ(ParseProcStat(std::string_view(c.text), st), c.parsed) << c.what;
        EXPECT_EQ(ParseProcStat(c.text).has_value(), c.parsed) << c.what;
    }
    CProcStat st;
    ASSERT_TRUE(ParseProcStat(
        std::string_view("4185 (cat) R 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 99"), st));
    EXPECT_EQ(st.startTicks, 99u);
    EXPECT_EQ(st.exitCode, 0) << "fields past the line's end read as 0";
}

TEST(ProcStatTest, TheOwnProcessReadsAsItselfAndAMissingOneNot)
{
    CProcStat st;
    ASSERT_TRUE(ReadProcStat(static_cast<DWORD>(getpid()), st));
    EXPECT_EQ(st.pid, static_cast<DWORD>(getpid()));
    EXPECT_EQ(st.ppid, static_cast<DWORD>(getppid()));
    EXPECT_NE(st.startTicks, 0u);
    const auto again = ReadProcStat(static_cast<DWORD>(getpid()));
    ASSERT_TRUE(again.has_value());
    // The start time is fixed for a process's whole life, so two reads must agree; together with
    // the pid it can serve as an identity.
    EXPECT_EQ(again->startTicks, st.startTicks);
    EXPECT_FALSE(ReadProcStat(0, st));
    EXPECT_FALSE(ReadProcStat(0x3fffffff, st)) << "beyond any pid the kernel gives";
}
