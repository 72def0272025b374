/*
 * Pins down how a program file record travels as a tab-separated text line and as an XML item, and
 * what a copy of it carries. The text tests call ToString and FromString, which also reports how
 * many characters it took, the point from which a derived record reads on. The XML tests write an
 * item to a file under CTempMachine's folder and load it again, or start from hand-written fields.
 * The quarantine time test replaces the process-wide clock and has to put it back before it ends.
 */
#include "RecordXml.h"
#include "TempMachine.h"
#include "collections/LogLines.h"
#include "common/collections/SafeHashTable.h"
#include "common/model/Process.h"
#include "common/model/ProcessImage.h"
#include "common/model/Rule.h"
#include "platform/base/Clock.h"

#include <gtest/gtest.h>

// The line is path, checksum, valid flag, allow-invalid flag, command line mask and quarantine
// time as low:high, a tab after each, closed by a vertical tab. A new image starts with checksum
// 0, valid flag 1 and the rest 0. 32-bit values are printed as signed decimals: 0x80000001 gives
// -2147483647, and a low time part of 0xFFFFFFFF gives -1.
TEST(ProcessImageTextTest, WriterLayout)
{
    CProcessImage image("C:\\App\\app.exe");
    EXPECT_EQ(image.GetFileName(), "app.exe");
    std::string text;
    ASSERT_TRUE(image.ToString(text));
    EXPECT_EQ(text, "C:\\App\\app.exe\t0\t1\t0\t0\t0:0\t\v");

    image.SetChecksum(0x80000001u);
    image.SetValidChecksum(0);
    image.SetAllowInvalidChecksum(1);
    image.SetCmdLineMask(2);
    image.SetQuarantineTime(FILETIME{0xFFFFFFFFu, 30000000u});
    ASSERT_TRUE(image.ToString(text));
    EXPECT_EQ(text, "C:\\App\\app.exe\t-2147483647\t0\t1\t2\t-1:30000000\t\v");

    CProcessImage back("");
    size_t used = 0;
    ASSERT_TRUE(back.FromString(text, &used));
    EXPECT_EQ(used, text.size());
    EXPECT_EQ(back.GetFullPath(), "C:\\App\\app.exe");
    EXPECT_EQ(back.GetChecksum(), 0x80000001u); // same 32 bits from a negative decimal
    EXPECT_EQ(back.GetValidChecksum(), 0);
    EXPECT_EQ(back.GetAllowInvalidChecksum(), 1);
    EXPECT_EQ(back.GetCmdLineMask(), 2u);
    EXPECT_EQ(back.GetQuarantineTime(), (FILETIME{0xFFFFFFFFu, 30000000u}));
}

// Rows give the text, the count of characters taken, and the fields afterwards. Each image starts
// with checksum 7 and quarantine time 5:6, so a 7 or 5:6 in a row means that the field was left
// alone. The count shows where reading stopped: in the row with "none", the path takes 8
// characters, its tab 1 and four one-digit fields with their tabs 8, which makes 17, the place
// where "none" begins.
TEST(ProcessImageTextTest, ReaderRules)
{
    struct Row
    {
        const char* text;
        size_t used;
        const char* path;
        DWORD checksum;
        BOOL valid;
        BOOL allow;
        FILETIME quarantine;
    } rows[] = {
        // Path, tab, vertical tab: every other field keeps its value; the count covers VT.
        {"C:\\a.exe\t\vrest", 10, "C:\\a.exe", 7, 1, 0, {5, 6}},
        // Flags: any number other than 0 is 1; a bad number reads 0.
        {"C:\\a.exe\tabc\t5\t-3\t0\t1:2\t\v", 25, "C:\\a.exe", 0, 1, 1, {1, 2}},
        // A bad quarantine time reads 0 and reading ends at the start of that field.
        {"C:\\a.exe\t1\t0\t0\t0\tnone\t\v", 17, "C:\\a.exe", 1, 0, 0, {0, 0}},
        // No further tab: the rest is not read.
        {"C:\\a.exe\t9\t0", 11, "C:\\a.exe", 9, 1, 0, {5, 6}},
        {"C:\\b.exe", 0, "C:\\old.exe", 7, 1, 0, {5, 6}},
        // Without the vertical tab reading ends after the quarantine time.
        {"C:\\a.exe\t1\t1\t1\t1\t3:4\tnext", 21, "C:\\a.exe", 1, 1, 1, {3, 4}},
        // The path is trimmed and normalised.
        {" \\??\\C:\\n.exe \t\v", 16, "C:\\n.exe", 7, 1, 0, {5, 6}},
    };
    for (const Row& r : rows)
    {
        CProcessImage image("C:\\old.exe");
        image.SetChecksum(7);
        image.SetQuarantineTime(FILETIME{5, 6});
        // The odd start value shows that the count is set in every row, also to 0 when the text
        // holds no tab and the old path stays. FromString still returns TRUE there, so a caller
        // that needs to know whether anything was read has to look at the count.
        size_t used = 999;
        EXPECT_TRUE(image.FromString(r.text, &used));
        EXPECT_EQ(used, r.used) << r.text;
        EXPECT_EQ(image.GetFullPath(), r.path) << r.text;
        EXPECT_EQ(image.GetChecksum(), r.checksum) << r.text;
        EXPECT_EQ(image.GetValidChecksum(), r.valid) << r.text;
        EXPECT_EQ(image.GetAllowInvalidChecksum(), r.allow) << r.text;
        EXPECT_EQ(image.GetQuarantineTime(), r.quarantine) << r.text;
    }
}

// A tab inside the path would shift all later fields of the line, so ToString returns FALSE and
// empties the output, which held "x" before. The warning shows the path with the tab turned into a
// blank, which keeps the log entry on one line.
TEST(ProcessImageTextTest, PathWithARecordBreakIsRefused)
{
    CTempMachine machine;
    CLogLines log;
    CProcessImage image("C:\\odd\tname.exe");
    std::string text = "x";
    EXPECT_FALSE(image.ToString(text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(log.Count("Program file path with a tab or line break refused: C:\\odd name.exe"), 1);
}

// A copy takes the path, the checksum, the mask and the quarantine time, but leaves the command
// lines, the rule names and the rule pointers empty. Code that copies an image and needs those
// lists has to fill them itself.
TEST(ProcessImageTest, CopyTakesNoListsAndNoRules)
{
    CRule rule("r");
    CProcessImage image("C:\\a.exe");
    image.SetChecksum(3);
    image.SetCmdLineMask(1);
    image.SetQuarantineTime(FILETIME{1, 2});
    image.CommandLines().push_back("a.exe /x");
    image.RuleNames().push_back("r");
    image.Rules().push_back(&rule);
    CProcessImage copy(image);
    EXPECT_EQ(copy.GetFullPath(), "C:\\a.exe");
    EXPECT_EQ(copy.GetChecksum(), 3u);
    EXPECT_EQ(copy.GetCmdLineMask(), 1u);
    EXPECT_EQ(copy.GetQuarantineTime(), (FILETIME{1, 2}));
    EXPECT_TRUE(copy.GetCommandLines().empty());
    EXPECT_TRUE(copy.GetRuleNames().empty());
    EXPECT_TRUE(copy.GetRules().empty());
    EXPECT_TRUE(copy.GetKey().IsEqual(image.GetKey()));
}

// SetQuarantineTime without an argument stores local time, not UTC. The expected value is the
// manual clock's time, 1234 seconds after the Unix epoch, put through the same conversion, so the
// test holds in any time zone.
TEST(ProcessImageTest, QuarantineTimeIsTheClocksLocalTime)
{
    CManualClock clock(FILETIME_UNIX_EPOCH + 1234 * FILETIME_TICKS_PER_SECOND);
    SetClock(&clock);
    CProcessImage image("C:\\a.exe");
    image.SetQuarantineTime();
    FILETIME utc = U64ToFileTime(clock.Now());
    FILETIME local{};
    FileTimeToLocalFileTime(&utc, &local);
    EXPECT_EQ(image.GetQuarantineTime(), local);
    // The manual clock lives on this stack frame, so it must not stay installed after the test.
    // The check above is an EXPECT and not an ASSERT, so this line is reached even when the times
    // differ.
    SetClock(nullptr);
}

// The item's ID already holds the path, which is why no FULLNAME element is written and why the
// image read into is built with the same path. Rules and command lines repeat their element once
// per entry, in list order. The checksum is a signed decimal here too: 0xFFFFFFFE becomes -2.
TEST(ProcessImageXmlTest, ElementsInOrderAndRoundTrip)
{
    CTempMachine machine;
    CRule r1("Office");
    CRule r2("Tools");
    CProcessImage image("C:\\App\\app.exe");
    image.SetChecksum(0xFFFFFFFEu);
    image.SetCmdLineMask(1);
    image.Rules() = {&r1, &r2};
    image.CommandLines() = {"app.exe /a", "app.exe /b"};
    image.SetQuarantineTime(FILETIME{10, 20});
    CProcessImage back("C:\\App\\app.exe");
    std::string xml;
    XmlRoundTrip(image, back, machine.Path("image.xml"), &xml);
    const char* expected = "<Item ID=\"C:\\App\\app.exe\">\n"
                           "\t\t<CHECKSUM>-2</CHECKSUM>\n"
                           "\t\t<VALID_CHK>1</VALID_CHK>\n"
                           "\t\t<ALLOW_INV_CHK>0</ALLOW_INV_CHK>\n"
                           "\t\t<MASK_CMDLINE>1</MASK_CMDLINE>\n"
                           "\t\t<RULE>Office</RULE>\n"
                           "\t\t<RULE>Tools</RULE>\n"
                           "\t\t<CMDLINE>app.exe /a</CMDLINE>\n"
                           "\t\t<CMDLINE>app.exe /b</CMDLINE>\n"
                           "\t\t<QUARANTINED>10:20</QUARANTINED>\n"
                           "\t\t<END_OF_IMAGE />\n"
                           "\t</Item>";
    EXPECT_NE(xml.find(expected), std::string::npos) << xml;
    EXPECT_EQ(back.GetChecksum(), 0xFFFFFFFEu);
    EXPECT_EQ(back.GetCmdLineMask(), 1u);
    // Rules are written from the bound CRule pointers but come back as names, since the file holds
    // no more than their names.
    EXPECT_EQ(back.GetRuleNames(), (std::vector<std::string>{"Office", "Tools"}));
    EXPECT_EQ(back.GetCommandLines(), image.GetCommandLines());
    EXPECT_EQ(back.GetQuarantineTime(), (FILETIME{10, 20}));

    // Names read but not bound yet are written again, not lost.
    CProcessImage again("C:\\App\\app.exe");
    XmlRoundTrip(back, again, machine.Path("again.xml"), &xml);
    EXPECT_EQ(again.GetRuleNames(), (std::vector<std::string>{"Office", "Tools"}));
}

// The high part alone decides whether the element is written. {99, 0} is not zero, yet it is left
// out and reads back as {0, 0}, so a time with an empty high part does not survive the file.
TEST(ProcessImageXmlTest, QuarantineIsWrittenOnlyWithAHighPart)
{
    CTempMachine machine;
    for (FILETIME t : {FILETIME{0, 0}, FILETIME{99, 0}})
    {
        CProcessImage image("C:\\a.exe");
        image.SetQuarantineTime(t);
        CProcessImage back("C:\\a.exe");
        std::string xml;
        XmlRoundTrip(image, back, machine.Path("q.xml"), &xml);
        EXPECT_EQ(xml.find("QUARANTINED"), std::string::npos);
        EXPECT_EQ(xml.find("FULLNAME"), std::string::npos); // only derived records write it
        EXPECT_EQ(back.GetQuarantineTime(), (FILETIME{0, 0}));
    }
}

TEST(ProcessImageXmlTest, ReaderStopsAtTheEndMarkers)
{
    CTempMachine machine;
    const std::string file = machine.Path("r.xml");
    {
        CXML xml;
        OpenItem(xml, file, "C:\\a.exe",
                 "<CHECKSUM>5</CHECKSUM><VALID_CHK>7</VALID_CHK><Checksum>9</Checksum>"
                 "<QUARANTINED>bad</QUARANTINED><END_RULES/><CHECKSUM>6</CHECKSUM>");
        // The quarantine time is set first, so the 0:0 expected below shows that a malformed
        // element overwrites the old value instead of leaving it.
        CProcessImage image("C:\\a.exe");
        image.SetQuarantineTime(FILETIME{1, 1});
        image.ReadXml(xml);
        EXPECT_EQ(image.GetChecksum(), 5u);     // "Checksum" is another tag; END_RULES ends
        EXPECT_EQ(image.GetValidChecksum(), 7); // the flag keeps the number as read
        EXPECT_EQ(image.GetQuarantineTime(), (FILETIME{0, 0}));
        std::string key, text;
        // ReadXml has consumed the END_RULES marker itself but nothing after it, so the next field
        // is the second CHECKSUM. A derived record depends on this to read its own fields from the
        // same position.
        ASSERT_TRUE(xml.NextField(key, text)); // the rest belongs to a derived record
        EXPECT_EQ(key, "CHECKSUM");
    }
    {
        CXML xml;
        OpenItem(xml, file, "C:\\a.exe",
                 "<RULE>r</RULE><FULLNAME>\\??\\C:\\b.exe</FULLNAME><CHECKSUM>6</CHECKSUM>");
        // A FULLNAME element replaces the path given to the constructor and is normalised like any
        // other path, so the native prefix is gone afterwards.
        CProcessImage image("C:\\a.exe");
        image.ReadXml(xml); // no end marker: read to the last field
        EXPECT_EQ(image.GetChecksum(), 6u);
        EXPECT_EQ(image.GetFullPath(), "C:\\b.exe");
        EXPECT_EQ(image.GetRuleNames(), (std::vector<std::string>{"r"}));
    }
}
