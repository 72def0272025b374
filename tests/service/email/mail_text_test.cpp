// The texts of a notification mail and the reading of SMTP reply lines.
#include "EmailFixture.h"

#include "common/model/Process.h"
#include "platform/base/Clock.h"
#include "service/email/MailText.h"
#include "service/email/SmtpReply.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// AppendMessageLines adds to the string it is given; starting from an empty one makes the result
// exactly the lines of this text.
std::string Lines(std::string_view text)
{
    std::string out;
    AppendMessageLines(out, text);
    return out;
}
} // namespace

TEST(ProcessText, HoldsTheTenLinesOfTheProcessWithoutLineBreaksInItsValues)
{
    struct
    {
        const char* name;
        // A std::string because the last case holds a NUL: with its length of 5 given, "a\nb\0c"
        // keeps the c behind the NUL, and the three removed or kept parts come out as "abc".
        std::string commandLine;
        // Only -1 stands for "no parent" and leaves the value empty; 0 is a PID like others and is
        // written as "0".
        LONG ppid;
        std::string expectedCommandLine;
        std::string expectedParentPid;
    } cases[] = {
        {"plain", "tool.exe /x", 77, "tool.exe /x", "77"},
        {"no parent", "tool.exe", -1, "tool.exe", ""},
        {"parent 0", "tool.exe", 0, "tool.exe", "0"},
        {"line breaks", "tool.exe\r\n.\r\nQUIT\r\n", 5, "tool.exe.QUIT", "5"},
        {"bare LF and NUL", std::string("a\nb\0c", 5), 5, "abc", "5"},
    };
    for (const auto& c : cases)
    {
        CProcess p(4242, "C:\\Program Files\\Tool\\tool.exe");
        p.SetStatus(PROCESS_STATUS_BLOCKED);
        p.SetProcessName("tool.exe");
        p.SetCommandLine(c.commandLine);
        p.SetLogonId("0:999");
        // The user name carries a line break as well, to show that the removal is not confined to
        // the command line. What follows the break stays on the same line as plain text.
        p.SetUser("HOST\\bob\r\nRCPT TO:<x@y>");
        p.SetParent("explorer.exe");
        p.SetPPid(c.ppid);
        p.SetTimestamp(At(2004, 5, 6, 7, 8, 9));
        EXPECT_EQ(BuildProcessText(p), "PID: 4242\r\n"
                                       "Status: BLOCKED\r\n"
                                       "Name: tool.exe\r\n"
                                       "Path: C:\\Program Files\\Tool\\tool.exe\r\n"
                                       "Command Line: " +
                                           c.expectedCommandLine +
                                           "\r\n"
                                           "Logon ID: 0:999\r\n"
                                           "User: HOST\\bobRCPT TO:<x@y>\r\n"
                                           "Parent Name: explorer.exe\r\n"
                                           "Parent PID: " +
                                           c.expectedParentPid +
                                           "\r\n"
                                           "Timestamp: 2004-05-06 07:08:09\r\n")
            << c.name;
    }
}

TEST(EnvelopeAddress, StandsInAngleBracketsWithoutLineBreaks)
{
    struct
    {
        const char* setting;
        const char* address;
    } cases[] = {
        {"qv@example.org", "<qv@example.org>"},
        {"  qv@example.org  ", "<qv@example.org>"},
        {"<qv@example.org>", "<qv@example.org>"},
        {"Quillorvane <qv@example.org>", "<qv@example.org>"},
        {"qv@exa\r\nmple.org\r\n", "<qv@example.org>"},
        {"Name <qv@exa\nmple.org>", "<qv@example.org>"},
        {"", "<>"},
        {"broken <qv@example.org", "<broken <qv@example.org>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EnvelopeAddress(c.setting), c.address) << c.setting;
}

TEST(Headers, DateToAndOtherLinesAreInTheirFormsAndFitALine)
{
    struct
    {
        WORD month;
        const char* expected;
    } dates[] = {
        {1, "Date: 9 JAN 2024 07:08:05 UT"},  {3, "Date: 9 MAR 2024 07:08:05 UT"},
        {12, "Date: 9 DEC 2024 07:08:05 UT"}, {0, "Date: 9 ??? 2024 07:08:05 UT"},
        {13, "Date: 9 ??? 2024 07:08:05 UT"},
    };
    for (const auto& d : dates)
    {
        SYSTEMTIME st{};
        st.wYear = 2024;
        st.wMonth = d.month;
        // A day of one digit shows that the day is written without a leading zero, while hour,
        // minute and second are filled to two digits.
        st.wDay = 9;
        st.wHour = 7;
        st.wMinute = 8;
        st.wSecond = 5;
        EXPECT_EQ(DateHeader(st), d.expected);
    }

    EXPECT_EQ(ToHeader({"a@example.org", "b@example.org"}), "To: a@example.org, b@example.org");
    EXPECT_EQ(ToHeader({"a@x\r\n"}), "To: a@x");
    // A recipient that would make the line too long ends the list there.
    const std::string long300(300, 'r');
    // Three long recipients take 4 + 300 + 302 + 302 = 908 characters; a fourth would make 1210.
    // The short one would still fit with 917, but nothing is added after the first that does not
    // fit.
    const std::string to = ToHeader({long300, long300, long300, long300, "short@x"});
    EXPECT_EQ(to, "To: " + long300 + ", " + long300 + ", " + long300);
    EXPECT_LE(to.size(), MAIL_LINE_MAX);

    // Without its line break the "Bcc:" stays part of the subject's value and cannot become a
    // header of its own.
    EXPECT_EQ(HeaderLine("Subject", "Blocked\r\nBcc: evil@x"), "Subject: BlockedBcc: evil@x");
    // The limit covers the whole line, name and colon included; a value that is too long is cut,
    // not continued in a further line.
    EXPECT_EQ(HeaderLine("Subject", std::string(2000, 's')).size(), MAIL_LINE_MAX);
}

TEST(MessageLines, AreDotStuffedCutToTheLineLimitAndEndInCrLf)
{
    const std::string x998(998, 'x');
    const std::string x997(997, 'x');
    const std::string x996(996, 'x');
    struct
    {
        const char* name;
        std::string text;
        // The added dot counts towards the 998 characters. A dot and 996 x make 998 with it and
        // fit; with 997 x they make 999, so the last x moves to the next line. A dot that comes
        // first only because of a cut is doubled too, since the receiver strips it from any line.
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"one empty line", "\r\n", "\r\n"},
        {"lines", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"last line unterminated", "a\r\nb", "a\r\nb\r\n"},
        {"bare LF", "a\nb\n", "a\r\nb\r\n"},
        {"lone dot", ".", "..\r\n"},
        {"the end of a message", "a\r\n.\r\nQUIT", "a\r\n..\r\nQUIT\r\n"},
        {"leading dot", ".x", "..x\r\n"},
        {"dot inside", "a.b", "a.b\r\n"},
        {"at the limit", x998, x998 + "\r\n"},
        {"one over", x998 + "y", x998 + "\r\ny\r\n"},
        {"stuffed at the limit", "." + x996, ".." + x996 + "\r\n"},
        {"stuffed one over", "." + x997, ".." + x996 + "\r\nx\r\n"},
        {"continuation with a dot", x998 + ".y", x998 + "\r\n..y\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Lines(c.text), c.expected) << c.name;

    // A long line is never cut inside a UTF-8 sequence.
    const std::string line = std::string(997, 'x') + "\xC3\xA4" + "z";
    EXPECT_EQ(Lines(line), std::string(997, 'x') + "\r\n\xC3\xA4z\r\n");
    const std::string wrapped = Lines(std::string(5000, 'w'));
    size_t start = 0, end;
    // Measures each line without its CR LF; the search ends after the last terminator, where find
    // returns npos.
    while ((end = wrapped.find("\r\n", start)) != std::string::npos)
    {
        EXPECT_LE(end - start, MAIL_LINE_MAX);
        start = end + 2;
    }
}

TEST(SmtpReplyLines, GiveTheirCodeAndTellWhetherMoreFollow)
{
    struct
    {
        const char* line;
        // The code is the number the line begins with: "25x" gives 25, a line without leading
        // digits gives 0, and an overlong number comes back as 999999999, which still fits an int.
        int code;
        // More lines follow only when a dash comes directly after the code. "-250" has a dash but
        // no code before it, so it does not count as a continuation.
        bool more;
    } cases[] = {
        {"250 OK", 250, false},     {"250-first", 250, true}, {"220", 220, false},
        {"354 go on", 354, false},  {"", 0, false},           {"OK 250", 0, false},
        {"-250", 0, false},         {"25x", 25, false},       {"999999999999 x", 999999999, false},
        {"251-forward", 251, true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(SmtpReplyCode(c.line), c.code) << c.line;
        EXPECT_EQ(IsSmtpContinuation(c.line), c.more) << c.line;
    }
}
