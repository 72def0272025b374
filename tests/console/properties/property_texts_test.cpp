// The texts of the property pages: file sizes at each unit's edge, file times in the user's
// locale without a zone, the file's additional information and checksum, the process text,
// its status and verdict, the page's icon and note, and the sheet's title.
#include "common/model/Process.h"
#include "console/panes/properties/PropertyIds.h"
#include "console/panes/properties/PropertyTexts.h"
#include "console/shell/DiskFileInfo.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Clock.h"
#include "TimeAt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace
{
// Past what a FILETIME can break down into.
const FILETIME UNCONVERTIBLE{0u, 0x80000000u};

// The unit is chosen by whole counts and the value is rounded only afterwards. 1048575 bytes are
// 1023 whole KB, so the unit stays KB even though two decimals round the number up to 1024.00; one
// byte more makes 1024 whole KB and moves on to MB. GB is the last unit, so 2199023255552 bytes
// read 2048.00 GB.
TEST(PropertyTextsTest, FileSizesTakeTheLargestUnitWhoseSmallerOneReached1024)
{
    const struct
    {
        // 64 bits wide, because the last three cases do not fit in 32.
        ULONGLONG bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes (0 bytes)"},
        {512, "512 bytes (512 bytes)"},
        {1023, "1023 bytes (1023 bytes)"},
        {1024, "1.00 KB (1024 bytes)"},
        {1536, "1.50 KB (1536 bytes)"},
        // 1023.999 KB: the whole KB count has not reached 1024.
        {1048575, "1024.00 KB (1048575 bytes)"},
        {1048576, "1.00 MB (1048576 bytes)"},
        {2621440, "2.50 MB (2621440 bytes)"},
        {1073741823, "1024.00 MB (1073741823 bytes)"},
        {1073741824, "1.00 GB (1073741824 bytes)"},
        // Above 4 GB the full count needs the high part.
        {4294968296ull, "4.00 GB (4294968296 bytes)"},
        {5905580032ull, "5.50 GB (5905580032 bytes)"},
        {2199023255552ull, "2048.00 GB (2199023255552 bytes)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, FileSizeText(c.bytes)) << c.bytes;
}

// The sample time is formatted while the process runs in a zone nine hours ahead of UTC. A
// conversion from UTC to local time would turn 14:07:09 into 23:07:09 and fail both locales.
TEST(PropertyTextsTest, FileTimesAreTheLocalesLongDateAndTimeOfTheTimesOwnFields)
{
    // The host sends local times: no zone of this machine may move them.
    const char* zone = std::getenv("TZ");
    // The value is copied before setenv, which may invalidate the pointer that getenv returned.
    // After this line the pointer serves only to tell whether TZ was set at all.
    const std::string saved = zone ? zone : "";
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    const FILETIME time = At(2024, 3, 5, 14, 7, 9, 250);
    const struct
    {
        // The two locales differ in the order of day and month and in the clock: 14:07:09 is
        // 2:07:09 PM in en_US and stays as it is in de_DE.
        const char* locale;
        std::vector<std::string> parts; // each must appear, in this order
    } cases[] = {
        {"en_US", {"March", "5", "2024", ", ", "2:07:09", "PM"}},
        {"de_DE", {"5", "März", "2024", ", ", "14:07:09"}},
    };
    for (const auto& c : cases)
    {
        const std::string text = FileTimeText(time, QLocale(c.locale));
        // Each search starts where the previous part ended, so the parts must come in the listed
        // order. Only the parts are compared, which leaves weekday names and punctuation free to
        // vary with the locale data.
        size_t at = 0;
        for (const std::string& part : c.parts)
        {
            const size_t found = text.find(part, at);
            ASSERT_NE(std::string::npos, found) << c.locale << ": " << part << " in " << text;
            at = found + part.size();
        }
        // The time carries no zone of its own.
        for (const char* zoneName : {"JST", "UTC", "GMT", "+09"})
            EXPECT_EQ(std::string::npos, text.find(zoneName)) << text;
    }
    // A time that cannot be broken into fields gives a placeholder instead of an empty or invented
    // date.
    EXPECT_EQ("???", FileTimeText(UNCONVERTIBLE, QLocale("en_US")));
    // The first day a FILETIME can hold.
    EXPECT_NE(std::string::npos, FileTimeText(FILETIME{0, 0}, QLocale("en_US")).find("1601"));
    // A variable that was unset is removed again, since an empty TZ is not the same as none. The
    // tzset after it makes the C library take up the restored zone for the tests that follow in
    // this process.
    if (zone)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// One record with every text filled in is formatted under different flags. Size and times appear
// in every case; the version lines depend on the flags.
TEST(PropertyTextsTest, TheAdditionalInformationListsTheVersionTextsPresentThenSizeAndTimes)
{
    CDiskFileInfo info;
    info.m_exists = 1;
    // High part 1 and low part 1000 join to 4294967296 + 1000 = 4294968296 bytes, the count
    // expected in the size line.
    info.m_sizeHigh = 1;
    info.m_sizeLow = 1000;
    info.m_fileVersionMS = 0x00020003;
    info.m_fileVersionLS = 0x0004000A;
    info.m_description = "Text editor";
    info.m_productName = "Writer";
    info.m_productVersion = "2.3";
    info.m_company = "Example Makers";
    info.m_created = At(2020, 1, 2, 3, 4, 5);
    info.m_modified = At(2021, 6, 7, 8, 9, 10);
    // One bad time must spoil its own line only; the created and modified lines still show their
    // dates.
    info.m_accessed = UNCONVERTIBLE;
    const QLocale locale("en_US");
    // The dates come from FileTimeText itself, so this test fixes the labels, tabs, line ends and
    // order, while the wording of a date is left to the test above.
    const std::string times = "Created:\t" + FileTimeText(info.m_created, locale) +
                              "\r\nModified:\t" + FileTimeText(info.m_modified, locale) +
                              "\r\nAccessed:\t???\r\n";
    const std::string size = "File size:\t4.00 GB (4294968296 bytes)\r\n";
    const struct
    {
        // The flags decide which lines appear, not whether a text is empty: with 0 the filled-in
        // description and company stay out. The order is fixed too, so the description precedes
        // the company whichever flag is named first.
        DWORD flags;
        std::string text;
    } cases[] = {
        {0, size + times},
        {FILE_VERSION_PRESENT, "File version:\t2.3.4.10\r\n" + size + times},
        {0xF1, "Description:\tText editor\r\nFile version:\t2.3.4.10\r\nProduct name:\tWriter\r\n"
               "Product version:\t2.3\r\nCompany:\tExample Makers\r\n" +
                   size + times},
        {FILE_VERSION_COMPANY | FILE_VERSION_DESCRIPTION,
         "Description:\tText editor\r\nCompany:\tExample Makers\r\n" + size + times},
    };
    for (const auto& c : cases)
    {
        info.m_versionFlags = c.flags;
        EXPECT_EQ(c.text, FileInfoLines(info, locale)) << c.flags;
    }
}

// A checksum is shown if the file exists or the list is the log. A missing file in the current or
// program list gets the placeholder even though the field holds a value.
TEST(PropertyTextsTest, TheChecksumShowsForAFileThatExistsAndForALogRecord)
{
    CDiskFileInfo info;
    // The highest 32-bit value shows that the number is printed unsigned: 4294967295, not -1.
    info.m_checksum = 0xFFFFFFFFu;
    const struct
    {
        int exists;
        LONG listId;
        const char* text;
    } cases[] = {
        {1, LIST_CURRENT, "4294967295"},
        {0, LIST_CURRENT, "(Not available)"},
        {0, LIST_PROGRAM_FILES, "(Not available)"},
        {0, LIST_LOGGED, "4294967295"},
        {1, LIST_RECORDED, "4294967295"},
    };
    for (const auto& c : cases)
    {
        info.m_exists = c.exists;
        EXPECT_EQ(c.text, FileChecksumText(info, c.listId)) << c.exists << " " << c.listId;
    }
}

// Milliseconds are padded to three digits, so 7 becomes .007. A zero time means no time here and
// gives an empty text, unlike FileTimeText, which shows the same value as a date in 1601.
TEST(PropertyTextsTest, ProcessTimesAreDateAndTimeToTheMillisecond)
{
    EXPECT_EQ("2023-12-31, 23:59:58.007", ProcessTimeText(At(2023, 12, 31, 23, 59, 58, 7)));
    EXPECT_EQ("1999-01-02, 03:04:05.678", ProcessTimeText(At(1999, 1, 2, 3, 4, 5, 678)));
    EXPECT_EQ("", ProcessTimeText(FILETIME{0, 0}));
    EXPECT_EQ("???", ProcessTimeText(UNCONVERTIBLE));
}

// Builds a running process with just an id, path and name; the tests set further fields on the
// returned object. The name is passed separately from the path, so a test can make the two differ.
CProcess MakeProcess(DWORD pid, const std::string& path, const std::string& name)
{
    CProcess p(pid, path.c_str());
    p.SetProcessName(name);
    p.SetStatus(PROCESS_STATUS_RUNNING);
    return p;
}

TEST(PropertyTextsTest, TheProcessTextHasOneLinePerFieldAndOnlyIdAndNameForSystemProcesses)
{
    CProcess p = MakeProcess(1234, "C:\\Tools\\edit.exe", "edit.exe");
    // Holds a lone line feed and a CR LF pair, either of which would break the rule of one line
    // per field.
    p.SetCommandLine("edit.exe first\nsecond\r\nthird");
    p.SetCreateTime(At(2024, 3, 5, 14, 7, 9, 250));
    p.SetUser("MACHINE\\someone");
    p.SetPPid(12);
    p.SetParent("shell");
    // The vectors are compared whole, so order and number of lines count as well as content. Each
    // CR and each LF becomes its own \x02, which is why the pair gives two. The exit time was
    // never set, yet its line stays with an empty value.
    const std::vector<CPropertyLine> expected = {
        {"Process ID:", "1234"},
        {"Name:", "edit.exe"},
        {"Path:", "C:\\Tools\\edit.exe"},
        {"Command line:", "edit.exe first\x02second\x02\x02third"},
        {"Create Time:", "2024-03-05, 14:07:09.250"},
        {"Exit Time:", ""},
        {"User:", "MACHINE\\someone"},
        {"Parent process:", "{12, shell}"},
    };
    EXPECT_EQ(expected, ProcessInfoLines(p));

    // These processes have no path, and the list must stop after the name: no empty path, user or
    // parent lines follow.
    for (DWORD pid : {0u, 4u, 8u})
    {
        const CProcess system = MakeProcess(pid, "", "System");
        const std::vector<CPropertyLine> two = {{"Process ID:", std::to_string(pid)},
                                                {"Name:", "System"}};
        EXPECT_EQ(two, ProcessInfoLines(system)) << pid;
    }
}

TEST(PropertyTextsTest, TheParentIsItsIdAndNameUnlessNeitherIsKnown)
{
    const struct
    {
        LONG ppid;
        const char* name;
        const char* text;
    } cases[] = {
        {-1, "", ""},
        {12, "", "{12, ???}"},
        {12, "init", "{12, init}"},
        {-1, "orphan", "{4294967295, orphan}"},
    };
    for (const auto& c : cases)
    {
        CProcess p = MakeProcess(100, "C:\\bin\\x.exe", "x.exe");
        p.SetPPid(c.ppid);
        p.SetParent(c.name);
        // The parent is read as the last line, and its label is checked first so that a line added
        // after it cannot be mistaken for it.
        const std::vector<CPropertyLine> lines = ProcessInfoLines(p);
        EXPECT_EQ("Parent process:", lines.back().first);
        EXPECT_EQ(c.text, lines.back().second) << c.ppid << " " << c.name;
    }
}

TEST(PropertyTextsTest, StatusVerdictAndIconFollowTheStatusAndItsReason)
{
    const struct
    {
        int status;
        // Empty has a meaning on both sides: a running process without a reason ran with the
        // shield off, and a blocked one was not registered. That last text ends in a full stop,
        // while the one for "/Notfound" does not.
        const char* allowedBy;
        const char* blockedBy;
        const char* statusText;
        // False for ended processes even if a reason is left over: the terminated case still
        // carries "Office", but label and value must be empty.
        bool shown;
        bool blocked;
        const char* label;
        const char* value;
        UINT icon;
    } cases[] = {
        {PROCESS_STATUS_RUNNING, "", "", "Running", true, false, "Allowed by:", "[Shield off]",
         IDI_PROCESS_SHIELD_OFF},
        {PROCESS_STATUS_RUNNING, "Office", "", "Running", true, false, "Allowed by:", "'Office'",
         IDI_PROCESS_ALLOWED},
        {PROCESS_STATUS_RUNNING, "/Admin", "", "Running", true, false,
         "Allowed by:", "[Administrator]", IDI_PROCESS_ALLOWED},
        {PROCESS_STATUS_RUNNING, "/QVSrv", "", "Running", true, false,
         "Allowed by:", "[Quillorvane server]", IDI_PROCESS_ALLOWED},
        {PROCESS_STATUS_RUNNING, "/QVClient", "", "Running", true, false,
         "Allowed by:", "[Quillorvane client]", IDI_PROCESS_ALLOWED},
        {PROCESS_STATUS_RUNNING, "/System", "", "Running", true, false,
         "Allowed by:", "[System process]", IDI_PROCESS_ALLOWED},
        {PROCESS_STATUS_RUNNING, "/Unknown", "", "Running", true, false, "Allowed by:", "???",
         IDI_PROCESS_ALLOWED},
        {PROCESS_STATUS_BLOCKED, "", "", "Blocked", true, true, "Blocked by:", "Not registered.",
         IDI_PROCESS_BLOCKED},
        {PROCESS_STATUS_BLOCKED, "", "Games", "Blocked", true, true,
         "Blocked by:", "Blocked by rule 'Games'", IDI_PROCESS_BLOCKED},
        {PROCESS_STATUS_SUSPENDED, "", "/Admin", "Blocked", true, true,
         "Blocked by:", "Suspended by an administrator", IDI_PROCESS_BLOCKED},
        {PROCESS_STATUS_BLOCKED, "", "/Notfound", "Blocked", true, true,
         "Blocked by:", "Not registered", IDI_PROCESS_BLOCKED},
        {PROCESS_STATUS_BLOCKED, "", "/Checksum", "Blocked", true, true,
         "Blocked by:", "Has been modified", IDI_PROCESS_BLOCKED},
        {PROCESS_STATUS_BLOCKED, "", "/CmdLine", "Blocked", true, true,
         "Blocked by:", "Unrecognized command line", IDI_PROCESS_BLOCKED},
        {PROCESS_STATUS_SUSPENDED, "", "/Odd", "Blocked", true, true, "Blocked by:", "???",
         IDI_PROCESS_BLOCKED},
        {PROCESS_STATUS_TERMINATED, "Office", "", "Terminated", false, false, "", "",
         IDI_PROCESS_ENDED},
        {PROCESS_STATUS_BLOCKTERM, "", "Games", "Terminated", false, false, "", "",
         IDI_PROCESS_ENDED},
        {PROCESS_STATUS_INVALID, "", "", "INVALID_STATUS (0)", false, false, "", "",
         IDI_PROCESS_ENDED},
    };
    for (const auto& c : cases)
    {
        // Names the case in every failure below, as the expectations carry no message of their
        // own.
        SCOPED_TRACE(std::to_string(c.status) + " " + c.allowedBy + " " + c.blockedBy);
        CProcess p = MakeProcess(300, "C:\\bin\\x.exe", "x.exe");
        // Replaces the running status that MakeProcess has set.
        p.SetStatus(c.status);
        p.SetAllowedBy(c.allowedBy);
        p.SetBlockedBy(c.blockedBy);
        EXPECT_EQ(c.statusText, ProcessStatusText(c.status));
        const CVerdictText verdict = ProcessVerdictText(p);
        EXPECT_EQ(c.shown, verdict.shown);
        EXPECT_EQ(c.blocked, verdict.blocked);
        EXPECT_EQ(c.label, verdict.label);
        EXPECT_EQ(c.value, verdict.value);
        EXPECT_EQ(c.icon, ProcessIconId(p));
    }
}

TEST(PropertyTextsTest, NotesAndTitles)
{
    EXPECT_EQ("Note: This is a recorded process and does not reflect the status of any currently "
              "running process.",
              ProcessNoteText(LIST_RECORDED));
    EXPECT_EQ("Note: This is a log record and does not reflect the status of any currently "
              "running process.",
              ProcessNoteText(LIST_LOGGED));
    // These lists get no note, as it would deny a link to running processes.
    for (LONG list : {LIST_CURRENT, LIST_SUSPENDED, LIST_PROGRAM_FILES})
        EXPECT_EQ("", ProcessNoteText(list)) << list;

    // Name and file name differ on purpose: a process is titled by its name, a program file by the
    // last part of its path.
    const CProcess process = MakeProcess(5, "C:\\Tools\\edit.exe", "Editor");
    EXPECT_EQ("Editor Properties", PropertiesTitle(process));
    const CProcessImage file("C:\\Tools\\Sub\\viewer.exe");
    EXPECT_EQ("viewer.exe Properties", PropertiesTitle(file));
}
} // namespace
