// The file-activity log of one program: its two files that take turns at 512,000 bytes, the
// 50 lines that may wait for its writer, the repeats it drops, and the records it gives
// back from memory and from its files.
#include "FileText.h"
#include "TempMachine.h"
#include "WaitUntil.h"
#include "collections/LogLines.h"

#include "common/threads/ThreadApi.h"
#include "platform/base/Clock.h"
#include "platform/files/DriveMap.h"
#include "service/monitor/FlushBuffer.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>

namespace
{
const char* IMAGE = "C:\\Programs\\tool.exe";

const std::string HEADER =
    "#\r\n# Target image file:  C:\\Programs\\tool.exe\r\n# Format:             "
    "<Time>\t<Process ID>\t<File>\t<Request>\t<Misc>\r\n#\r\n";

// A UTC moment as the local FILETIME an event carries.
FILETIME Local(ULONGLONG utc)
{
    const FILETIME u = U64ToFileTime(utc);
    FILETIME l{};
    FileTimeToLocalFileTime(&u, &l);
    return l;
}

constexpr ULONGLONG MS = 10000;
// 2024-03-31 00:59:59.900 UTC: 100 ms before Central Europe's clocks go forward.
constexpr ULONGLONG SPRING_FORWARD = 133563203999000000ull;
// 2024-10-27 00:59:59.900 UTC: 100 ms before they go back.
constexpr ULONGLONG FALL_BACK = 133744643999000000ull;

CFileEvent Event(DWORD pid, const std::string& file, ULONGLONG utc,
                 const std::string& request = "IRP_MJ_READ")
{
    CFileEvent e;
    e.m_sequence = 1;
    e.m_pid = pid;
    e.m_processCreateTime = FILETIME{1000u + pid, 0x01D00000u};
    e.m_time = Local(utc);
    e.m_file = file;
    e.m_request = request;
    e.m_misc = "Offset: 0 Length: 0";
    e.m_imagePath.SetPath(IMAGE);
    e.m_processName = "tool.exe";
    return e;
}

// Sets TZ for one test and restores it after.
class CTimeZone
{
  public:
    explicit CTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~CTimeZone()
    {
        if (m_old.empty())
            unsetenv("TZ");
        else
            setenv("TZ", m_old.c_str(), 1);
        tzset();
    }

  private:
    std::string m_old;
};
} // namespace

class FlushBufferTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        MvxThreadApiInit();
        std::filesystem::create_directories(m_machine.Path("app/ProcessLog"));
        m_base = *LinuxPathToWindows(m_machine.Path("app")) + "\\ProcessLog\\tool.exe(1)_FS";
    }
    std::string File(char side) { return *WindowsPathToLinux(m_base + side + ".txt"); }
    static std::string Line(const CFileEvent& e)
    {
        return std::to_string(static_cast<int>(e.m_time.dwLowDateTime)) + ":" +
               std::to_string(static_cast<int>(e.m_time.dwHighDateTime)) + "\t" +
               std::to_string(e.m_pid) + "\t" + e.m_file + "\t" + e.m_request + "\t" + e.m_misc +
               "\r\n";
    }
    bool Add(CFlushBuffer& b, const CFileEvent& e)
    {
        BOOL repeat = FALSE;
        std::string text;
        e.ToString(text);
        b.AddEvent(e, text, &repeat);
        return repeat == FALSE;
    }

    CTempMachine m_machine;
    CLogLines m_log;
    std::string m_base;
    ULONGLONG m_now = FILETIME_UNIX_EPOCH + 1700000000ull * FILETIME_TICKS_PER_SECOND;
};

TEST_F(FlushBufferTest, AFilePast512000BytesMakesTheNextLineStartTheOtherOneAfresh)
{
    // L just short of the switch, R holding lines of an earlier turn.
    WriteFileText(File('L'), HEADER + std::string(512000 - HEADER.size() - 30, 'x') + "\r\n");
    WriteFileText(File('R'), HEADER + "old line\r\n");
    CFlushBuffer b(IMAGE, m_base);
    ASSERT_TRUE(b.Start());
    const CFileEvent first = Event(10, "C:\\first.txt", m_now);
    const CFileEvent second = Event(10, "C:\\second.txt", m_now + 1000 * MS);
    ASSERT_TRUE(Add(b, first));
    // Written into L, which passes 512,000 bytes with it.
    ASSERT_TRUE(WaitUntil([&] { return ReadFileText(File('L')).ends_with(Line(first)); }));
    ASSERT_TRUE(Add(b, second));
    // The next line: R emptied, its header, the line.
    ASSERT_TRUE(WaitUntil([&] { return ReadFileText(File('R')) == HEADER + Line(second); }));
    EXPECT_TRUE(ReadFileText(File('L')).ends_with(Line(first)));
    EXPECT_EQ(b.Stop(TRUE), 0u);
}

TEST_F(FlushBufferTest, AnEmptyFileGetsTheHeaderAndALongLFileMakesRTheCurrentOne)
{
    WriteFileText(File('L'), HEADER + std::string(512001, 'x') + "\r\n");
    CFlushBuffer b(IMAGE, m_base);
    ASSERT_TRUE(b.Start());
    const CFileEvent e = Event(11, "C:\\r.txt", m_now);
    ASSERT_TRUE(Add(b, e));
    ASSERT_TRUE(WaitUntil([&] { return ReadFileText(File('R')) == HEADER + Line(e); }));
    EXPECT_EQ(b.Stop(TRUE), 0u);
    // A buffer is started at most once in its life.
    EXPECT_FALSE(b.Start());
    EXPECT_EQ(m_log.Count("Flushbuffer started twice: 'tool.exe(1)_FS'"), 1);
}

TEST_F(FlushBufferTest, FiftyLinesWaitTheOldestAreDiscardedWithOneWarningAndTheCountIsRestored)
{
    CFlushBuffer b(IMAGE, m_base);
    // Not started yet: nothing takes the lines.
    for (int i = 0; i < 63; ++i)
        ASSERT_TRUE(Add(b, Event(12, "C:\\f" + std::to_string(i), m_now + i * 1000 * MS)));
    EXPECT_EQ(b.GetPendingCount(), FLUSH_PENDING_LIMIT);
    EXPECT_EQ(b.GetDiscardCount(), 13u);
    EXPECT_EQ(m_log.Count("Max FM cache reached - discarding record(s): tool.exe(1)_FS"), 1);
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(WaitUntil([&] { return b.GetPendingCount() == 0 && b.GetDiscardCount() == 0; }));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return m_log.Count("FM cache restored - 13 record(s) discarded: tool.exe(1)_FS") == 1;
        }));
    EXPECT_EQ(b.Stop(TRUE), 0u);
    // The file holds the newest 50, oldest first.
    std::string expected = HEADER;
    for (int i = 13; i < 63; ++i)
        expected += Line(Event(12, "C:\\f" + std::to_string(i), m_now + i * 1000 * MS));
    EXPECT_EQ(ReadFileText(File('L')), expected);
    // A new discard after the restore warns again.
    for (int i = 0; i < 51; ++i)
        Add(b, Event(12, "C:\\g" + std::to_string(i), m_now + i * 1000 * MS));
    EXPECT_EQ(m_log.Count("Max FM cache reached"), 2);
}

TEST_F(FlushBufferTest, ARepeatWithin500MsIsDroppedWhicheverWayTheClockMoved)
{
    struct
    {
        const char* what;
        CFileEvent next;
        bool repeat;
    } rows[] = {
        {"300 ms later", Event(13, "C:\\f", m_now + 300 * MS), true},
        {"300 ms earlier", Event(13, "C:\\f", m_now - 300 * MS), true},
        {"the file in another case", Event(13, "c:\\F", m_now + 100 * MS), true},
        {"600 ms later", Event(13, "C:\\f", m_now + 600 * MS), false},
        {"an hour earlier: the clock set back", Event(13, "C:\\f", m_now - 3600000 * MS), false},
        {"another request", Event(13, "C:\\f", m_now + 100 * MS, "IRP_MJ_WRITE"), false},
        {"another file", Event(13, "C:\\g", m_now + 100 * MS), false},
        {"another process", Event(14, "C:\\f", m_now + 100 * MS), false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        CFlushBuffer b(IMAGE, m_base);
        ASSERT_TRUE(Add(b, Event(13, "C:\\f", m_now)));
        EXPECT_EQ(!Add(b, row.next), row.repeat);
        EXPECT_EQ(b.GetPendingCount(), row.repeat ? 1u : 2u);
    }
    // A process without a creation time is never the same process.
    CFlushBuffer b(IMAGE, m_base);
    CFileEvent unknown = Event(15, "C:\\f", m_now);
    unknown.m_processCreateTime = FILETIME{};
    ASSERT_TRUE(Add(b, unknown));
    unknown.m_time = Local(m_now + 10 * MS);
    EXPECT_TRUE(Add(b, unknown));
}

TEST_F(FlushBufferTest, AChangeOfDaylightSavingTimeNeitherDropsNorKeepsARepeatForAnHour)
{
    CTimeZone zone("Europe/Berlin");
    // Spring: 200 ms apart, an hour and 200 ms apart in local time: one event.
    {
        CFlushBuffer b(IMAGE, m_base);
        ASSERT_TRUE(Add(b, Event(16, "C:\\f", SPRING_FORWARD)));
        EXPECT_FALSE(Add(b, Event(16, "C:\\f", SPRING_FORWARD + 200 * MS)));
    }
    // Autumn: ten minutes later the local time is fifty minutes earlier: two events.
    {
        CFlushBuffer b(IMAGE, m_base);
        ASSERT_TRUE(Add(b, Event(16, "C:\\f", FALL_BACK)));
        EXPECT_TRUE(Add(b, Event(16, "C:\\f", FALL_BACK + 600000 * MS)));
    }
}

TEST_F(FlushBufferTest, RecordsFromMemoryAreTheLast64OfAllOrOfThePid)
{
    CFlushBuffer b(IMAGE, m_base);
    for (int i = 0; i < 100; ++i)
        Add(b, Event(i % 2 ? 21 : 22, "C:\\f" + std::to_string(i), m_now + i * 1000 * MS));
    std::vector<std::string> all;
    b.GetRecords(TRUE, 0, all);
    ASSERT_EQ(all.size(), FLUSH_RECENT_LIMIT);
    CFileEvent e;
    ASSERT_TRUE(e.FromString(all.front()));
    EXPECT_EQ(e.m_file, "C:\\f36");
    EXPECT_EQ(e.m_imagePath.GetPath(), IMAGE);
    EXPECT_EQ(e.m_processName, "tool.exe");
    std::vector<std::string> odd;
    b.GetRecords(FALSE, 21, odd);
    ASSERT_EQ(odd.size(), 32u);
    for (const auto& text : odd)
    {
        ASSERT_TRUE(e.FromString(text));
        EXPECT_EQ(e.m_pid, 21u);
    }
}

TEST_F(FlushBufferTest, RecordsFromTheFilesAreTheLast64OldestFirstWithTheProgramsPath)
{
    // R is the older turn, L the current one; comments and blank lines are no records.
    std::string r = HEADER, l = HEADER + "\r\n   \r\n# a remark\r\n";
    for (int i = 0; i < 80; ++i)
        r += Line(Event(i % 4 ? 31 : 32, "C:\\r" + std::to_string(i), m_now + i * 1000 * MS));
    for (int i = 0; i < 40; ++i)
        l += Line(
            Event(i % 4 ? 31 : 32, "C:\\l" + std::to_string(i), m_now + (100 + i) * 1000 * MS));
    WriteFileText(File('R'), r);
    WriteFileText(File('L'), l);
    const auto rTime = std::filesystem::last_write_time(File('R'));
    std::filesystem::last_write_time(File('L'), rTime + std::chrono::seconds(5));

    CFlushBuffer files(IMAGE, m_base);
    ASSERT_TRUE(files.OpenFile(m_base, TRUE));
    std::vector<std::string> all;
    ASSERT_TRUE(files.ReadRecords(TRUE, 0, all));
    ASSERT_EQ(all.size(), FLUSH_RECENT_LIMIT);
    CFileEvent e;
    ASSERT_TRUE(e.FromString(all.front()));
    EXPECT_EQ(e.m_file, "C:\\r56");
    EXPECT_EQ(e.m_imagePath.GetPath(), IMAGE);
    EXPECT_EQ(e.m_processName, "tool.exe");
    EXPECT_EQ(e.m_request, "IRP_MJ_READ");
    EXPECT_EQ(e.m_misc, "Offset: 0 Length: 0");
    EXPECT_EQ(e.m_time, Event(31, "", m_now + 56 * 1000 * MS).m_time);
    ASSERT_TRUE(e.FromString(all.back()));
    EXPECT_EQ(e.m_file, "C:\\l39");
    std::vector<std::string> some;
    ASSERT_TRUE(files.ReadRecords(FALSE, 32, some));
    EXPECT_EQ(some.size(), 30u); // 20 of R, 10 of L
    for (const auto& text : some)
    {
        ASSERT_TRUE(e.FromString(text));
        EXPECT_EQ(e.m_pid, 32u);
    }
    // Files that are not there cannot be opened.
    CFlushBuffer none(IMAGE, m_base + "X");
    EXPECT_FALSE(none.OpenFile(m_base + "X", TRUE));
}

TEST_F(FlushBufferTest, AStopThatWaitsWritesWhatIsPendingFirst)
{
    CFlushBuffer b(IMAGE, m_base);
    ASSERT_TRUE(b.Start());
    std::string expected = HEADER;
    for (int i = 0; i < 40; ++i)
    {
        const CFileEvent e = Event(41, "C:\\s" + std::to_string(i), m_now + i * 1000 * MS);
        Add(b, e);
        expected += Line(e);
    }
    EXPECT_EQ(b.Stop(TRUE), 0u);
    EXPECT_FALSE(b.IsRunning());
    EXPECT_EQ(ReadFileText(File('L')), expected);
}
