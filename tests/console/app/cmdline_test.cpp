// The console's command line: every switch, the "/p" forms, "/Z" values, plain host names
// and a password on the command line, which is refused.
#include "console/shell/QVCmdLine.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// One row of the table: the arguments handed to the parser and a check run on the result. The
// check is a function because rows look at different members, and the name tells a failing row
// apart in the output.
struct CCase
{
    const char* name;
    std::vector<std::string> args;
    std::function<void(const CQVCmdLine&)> check;
};

TEST(CommandLineTest, EverySwitchAndItsValue)
{
    const CCase cases[] = {
        {"nothing",
         {},
         [](const CQVCmdLine& l)
         {
             EXPECT_EQ("", l.m_strHost);
             // Cast to DWORD, -1 is 0xFFFFFFFF. It stands for no process given, and "/p" with text
             // that is no number, such as "abc", ends at the same value.
             EXPECT_EQ(static_cast<DWORD>(-1), l.m_dwPid);
             EXPECT_EQ(0, l.m_cCommand);
             // Optional, because 0 is a valid coordinate: "77:u:0" gives a position of 0, 0, which
             // must differ from none given.
             EXPECT_FALSE(l.m_nPosX.has_value());
             EXPECT_EQ(40, l.m_nShieldMode);
             EXPECT_FALSE(l.m_bSetupOrExit);
             EXPECT_FALSE(l.m_bPasswordRefused);
         }},
        {"a plain host", {"srv01"}, [](const CQVCmdLine& l) { EXPECT_EQ("srv01", l.m_strHost); }},
        {"the last plain host wins",
         {"a", "b"},
         [](const CQVCmdLine& l) { EXPECT_EQ("b", l.m_strHost); }},
        {"/U",
         {"/U", "admin", "(local host)"},
         [](const CQVCmdLine& l)
         {
             EXPECT_EQ("admin", l.m_strUser);
             // The switch takes just the one argument after it, so the next one is free to become
             // the host.
             EXPECT_EQ("(local host)", l.m_strHost);
         }},
        {"-U as well",
         {"-U", "admin"},
         [](const CQVCmdLine& l) { EXPECT_EQ("admin", l.m_strUser); }},
        {"/D",
         {"/D", "ThreadInfo"},
         [](const CQVCmdLine& l) { EXPECT_EQ("ThreadInfo", l.m_strDebug); }},
        {"/P is refused and its value dropped",
         {"/P", "secret", "host"},
         [](const CQVCmdLine& l)
         {
             EXPECT_TRUE(l.m_bPasswordRefused);
             EXPECT_EQ("", l.m_strPassword);
             EXPECT_EQ("host", l.m_strHost) << "the password is not taken for the host either";
         }},
        {"/Y NoTaskbar",
         {"/Y", "NoTaskbar"},
         [](const CQVCmdLine& l) { EXPECT_TRUE(l.m_bNoTaskbar); }},
        {"/Y CrashDetected",
         {"/Y", "CrashDetected"},
         [](const CQVCmdLine& l) { EXPECT_TRUE(l.m_bCrashDetected); }},
        {"/Y DebugLoadCurrent",
         {"/Y", "DebugLoadCurrent"},
         [](const CQVCmdLine& l) { EXPECT_TRUE(l.m_bDebugLoadCurrent); }},
        {"/Y with other capitals changes nothing",
         {"/Y", "notaskbar"},
         [](const CQVCmdLine& l)
         {
             EXPECT_FALSE(l.m_bNoTaskbar);
             // A value that matches nothing is still used up by its switch; otherwise "notaskbar"
             // would turn up here as the host.
             EXPECT_EQ("", l.m_strHost);
         }},
        {"/YNoTaskbar is the flag Y alone",
         {"/YNoTaskbar", "NoTaskbar"},
         [](const CQVCmdLine& l) { EXPECT_TRUE(l.m_bNoTaskbar); }},
        {"/F", {"/F"}, [](const CQVCmdLine& l) { EXPECT_TRUE(l.m_bCheckFiles); }},
        {"/m", {"/m", "4660"}, [](const CQVCmdLine& l) { EXPECT_EQ(4660u, l.m_hNotifyWnd); }},
        {"an unknown flag lets its value be the host",
         {"/X", "srv"},
         [](const CQVCmdLine& l) { EXPECT_EQ("srv", l.m_strHost); }},
        {"flags count by their first letter, with case",
         {"/px", "5", "/pQ"},
         [](const CQVCmdLine& l)
         {
             // "/px" counts as "/p" and takes the 5. The closing "/pQ" has no value after it and
             // must leave this number alone.
             EXPECT_EQ(5u, l.m_dwPid);
             EXPECT_EQ('p', l.m_cOption) << "the last flag is still pending";
         }},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new object for each row, so that nothing set by an earlier row can satisfy a later
        // check.
        CQVCmdLine line;
        line.ParseCommandLine(c.args);
        c.check(line);
    }
}

TEST(CommandLineTest, ShieldModeValues)
{
    // Just 10, 20 and 30 are taken as they stand. Other numbers are not rounded to a neighbour: 25
    // gives 40, as do 0, text and a missing value.
    const struct
    {
        std::vector<std::string> args;
        LONG mode;
    } cases[] = {
        {{"/Z", "10"}, 10}, {{"/Z", "20"}, 20}, {{"/Z", "30"}, 30}, {{"/Z", "25"}, 40},
        {{"/Z", "40"}, 40}, {{"/Z", "x"}, 40},  {{"/Z"}, 40},       {{"-Z", "0"}, 40},
    };
    for (const auto& c : cases)
    {
        CQVCmdLine line;
        line.ParseCommandLine(c.args);
        // The row with "/Z" alone has no second argument, so the size is checked before indexing.
        EXPECT_EQ(c.mode, line.m_nShieldMode) << (c.args.size() > 1 ? c.args[1] : "none");
        // Expected in every row, even with a bad or missing value: the switch itself sets this,
        // whatever mode results.
        EXPECT_TRUE(line.m_bSetupOrExit);
    }
}

TEST(CommandLineTest, ProcessFormsWithEachLetter)
{
    // The value reads pid:letter:position, and later parts may be missing or empty. The position
    // packs two 16-bit halves, x low and y high: 65538 is 1 * 65536 + 2, so x is 2 and y is 1.
    // 4294967295 fills both halves, so it must be read as unsigned 32 bits.
    const struct
    {
        const char* value;
        DWORD pid;
        char command;
        bool position;
        WORD x, y;
    } cases[] = {
        {"1234", 1234, 0, false, 0, 0},
        {"1234:q", 1234, 'q', false, 0, 0},
        {"1234:i:65538", 1234, 'i', true, 2, 1},
        {"77:u:0", 77, 'u', true, 0, 0},
        {"77:c:4294967295", 77, 'c', true, 0xFFFF, 0xFFFF},
        {"5:x", 5, 'x', false, 0, 0},
        {"5:", 5, 0, false, 0, 0},
        {"abc", static_cast<DWORD>(-1), 0, false, 0, 0},
        {"9:i:", 9, 'i', false, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        CQVCmdLine line;
        line.ParseCommandLine({"(local host)", "/p", c.value});
        EXPECT_EQ("(local host)", line.m_strHost);
        EXPECT_EQ(c.pid, line.m_dwPid);
        EXPECT_EQ(c.command, line.m_cCommand);
        EXPECT_EQ(c.position, line.m_nPosX.has_value());
        EXPECT_EQ(c.position, line.m_nPosY.has_value());
        // Rows without a position carry zeros as fillers for x and y, which are not compared; an
        // empty optional must not be dereferenced.
        if (c.position)
        {
            EXPECT_EQ(c.x, *line.m_nPosX);
            EXPECT_EQ(c.y, *line.m_nPosY);
        }
    }
}

TEST(CommandLineTest, TheFormsOtherProgramsUse)
{
    CQVCmdLine blocked;
    // 131075 is 2 * 65536 + 3, hence x 3 and y 2 below. The switches after the position must still
    // be read.
    blocked.ParseCommandLine({"(local host)", "/p", "42:u:131075", "/h", "0", "/F"});
    EXPECT_EQ(42u, blocked.m_dwPid);
    EXPECT_EQ('u', blocked.m_cCommand);
    EXPECT_TRUE(blocked.m_bCheckFiles);
    EXPECT_EQ(3, *blocked.m_nPosX);
    EXPECT_EQ(2, *blocked.m_nPosY);

    CQVCmdLine logon;
    // Three switches with values in a row: each must take its own, and none may replace the host
    // given first.
    logon.ParseCommandLine({"(local host)", "/Y", "NoTaskbar", "/m", "99", "/p", "7"});
    EXPECT_TRUE(logon.m_bNoTaskbar);
    EXPECT_EQ(99u, logon.m_hNotifyWnd);
    EXPECT_EQ(7u, logon.m_dwPid);
    EXPECT_EQ("(local host)", logon.m_strHost);

    CQVCmdLine tray;
    tray.ParseCommandLine({"localhost", "/F"});
    EXPECT_EQ("localhost", tray.m_strHost);
    EXPECT_TRUE(tray.m_bCheckFiles);
}
} // namespace
