// The texts of the file-activity pane: an event's cells and the header of each filter.
#include "console/panes/activity/FileEventColumns.h"

#include "platform/base/Clock.h"
#include "TimeAt.h"

#include <gtest/gtest.h>

TEST(FileEventColumns, TimesAreShownAsTheyAreWithMilliseconds)
{
    // The hour put in comes out unchanged, so no time zone is applied. The 1601 row is a FILETIME
    // of zero, which is still a valid date and must not turn blank.
    struct
    {
        FILETIME time;
        const char* text;
    } cases[] = {
        {At(2026, 12, 19, 13, 5, 9, 7), "2026-12-19 13:05:09.007"},
        {At(1601, 1, 1, 0, 0, 0, 0), "1601-01-01 00:00:00.000"},
        {At(2000, 2, 29, 23, 59, 59, 999), "2000-02-29 23:59:59.999"},
        // Past what can be broken down: no text.
        {FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, FileEventTimeText(c.time)) << c.text;
}

// The match is exact and respects case: irp_mj_read in lower case passes through unchanged, as
// does an empty request.
TEST(FileEventColumns, ReadAndWriteAreNamedOtherRequestsStayAsTheyAre)
{
    const std::pair<const char*, const char*> cases[] = {
        {"IRP_MJ_READ", "Read"},
        {"IRP_MJ_WRITE", "Write"},
        {"IRP_MJ_CREATE", "IRP_MJ_CREATE"},
        {"irp_mj_read", "irp_mj_read"},
        {"", ""},
    };
    for (const auto& [request, text] : cases)
        EXPECT_EQ(text, FileEventRequestText(request)) << request;
}

TEST(FileEventColumns, EveryColumnOfAnEvent)
{
    CFileEvent e;
    // The sequence is shown as a signed 32-bit number: 0xFFFFFFFE is 4294967294 unsigned and comes
    // out as -2.
    e.m_sequence = 0xFFFFFFFEu;
    e.m_time = At(2026, 1, 2, 3, 4, 5, 6);
    e.m_processName = "notepad.exe";
    e.m_pid = 1234;
    e.m_request = "IRP_MJ_WRITE";
    e.m_file = "C:\\docs\\a.txt";
    e.m_imagePath = CFullName("C:\\Windows\\notepad.exe");
    EXPECT_EQ((std::vector<std::string>{"-2", "2026-01-02 03:04:05.006", "Write", "C:\\docs\\a.txt",
                                        "1234", "notepad.exe", "C:\\Windows\\notepad.exe"}),
              FileEventCells(e));
    // The process ID, cell 4, is signed too, so all bits set reads -1.
    e.m_pid = 0xFFFFFFFFu;
    EXPECT_EQ("-1", FileEventCells(e)[4]);
}

// Mode 1 ignores the ID, mode 2 names the file from its path, and mode 3 leads with the ID. IDs 0,
// 4 and 8 get fixed names in mode 3, even when a path is given, as the row with C:\x.exe shows.
// Mode 0 stands for no selection.
TEST(FileEventColumns, TheHeaderSaysWhatIsWatched)
{
    struct
    {
        LONG mode;
        DWORD pid;
        const char* path;
        const char* text;
    } cases[] = {
        {1, 0xFFFFFFFFu, "", "Showing file activities for ALL process."},
        {2, 0xFFFFFFFFu, "C:\\Tools\\edit.exe",
         "Showing file activities for program file: edit.exe (C:\\Tools\\edit.exe)"},
        {3, 0, "", "Showing file activities for process: 0 (System Idle Process)"},
        {3, 4, "C:\\x.exe", "Showing file activities for process: 4 (System)"},
        {3, 8, "", "Showing file activities for process: 8 (System)"},
        {3, 812, "C:\\Tools\\edit.exe",
         "Showing file activities for process: 812 edit.exe (C:\\Tools\\edit.exe)"},
        {0, 0, "", "(No process selected.)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, FileActivityHeader(c.mode, c.pid, c.path)) << c.mode << " " << c.pid;
}
