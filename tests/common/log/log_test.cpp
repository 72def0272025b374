/*
 * Runs the logging module against a temporary machine root and checks its line format, choice of
 * folder and day file, on/off setting, file permissions and mutex use. The fixture puts a manual
 * clock, the registry values and an application folder in place before LogInit is called. Tests
 * then log through the entry points and read the result from the day file or from a recording
 * sink. LogInit works on state of the whole process, so a later call replaces the log name, sink
 * and access of the one before. Some tests fork children that run as an ordinary user, and main
 * can turn the binary into a plain log writer.
 */
#include "ChildProcess.h"
#include "FileText.h"
#include "HoldingChild.h"
#include "TempMachine.h"
#include "TimeAt.h"
#include "WaitUntil.h"
#include "common/log/Log.h"
#include "common/util/ModuleFolder.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/registry/Registry.h"
#include "platform/sync/NamedMutex.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr const char* PRODUCT = "SOFTWARE\\Mervantel\\Quillorvane";
// Has to match the name the module builds from "MV_", the log name and a fixed tail. With any
// other name the recording sink would probe a mutex that the log does not use.
constexpr const char* LOG_MUTEX = "MV_QuillorvaneSrv_LOGFILE_12345987_MUTEX";
constexpr const char* CHILD_ENV = "QV_LOG_TEST_CHILD";

// A local time, as the manual clock's count (the tests run with TZ=UTC).
ULONGLONG ClockAt(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    return FileTimeToU64(At(year, month, day, hour, minute, second));
}

// The lines of a log file; each must end in CR LF.
std::vector<std::string> ReadLines(const std::string& path)
{
    const std::string text = ReadFileText(path);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size())
    {
        const size_t end = text.find("\r\n", pos);
        // A rest without CR LF is reported but not returned, so the complete lines before it can
        // still be compared.
        if (end == std::string::npos)
        {
            ADD_FAILURE() << "unterminated line: " << text.substr(pos);
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        // Steps over the CR LF. For "ab\r\n" end is 2 and pos becomes 4, the size of the text, so
        // the loop ends without adding an empty last line.
        pos = end + 2;
    }
    return lines;
}

// The registry values hold folders in Windows form, while the tests work with Linux paths.
std::string Windows(const std::string& linuxPath)
{
    return LinuxPathToWindows(linuxPath).value();
}

// Keeps the lines it is given, in order, and notes for each whether the log mutex was free at that
// moment.
class CRecordingSink : public ILogWindow
{
  public:
    // The probe needs a thread of its own: a mutex can be taken again by the thread that owns it,
    // so a wait on the logging thread would succeed even while the log held it.
    void AddLine(const std::string& line) override
    {
        // The sink is called outside the log mutex: another thread can take it now.
        std::thread(
            [this]
            {
                CNamedMutex m = OpenMutex(SYNCHRONIZE, FALSE, LOG_MUTEX);
                // A wait of 0 returns at once. The logging thread is blocked in join() meanwhile,
                // so waiting longer for a mutex it held could not succeed.
                const DWORD wait = m.Wait(0);
                if (wait == WAIT_OBJECT_0)
                    m.Release();
                std::lock_guard<std::mutex> guard(m_lock);
                m_mutexWasFree.push_back(wait == WAIT_OBJECT_0);
            })
            .join();
        // Taken only after the join, because the probe thread locks m_lock too and would wait
        // forever for a caller that already held it.
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line);
    }

    std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::vector<bool> m_mutexWasFree;
};

// The child process of the two-process test: the test binary started again with
// QV_LOG_TEST_CHILD="<name>:<lines>:<clock count>" writes its lines instead of testing.
int RunChild(const char* spec)
{
    char name[32] = {};
    int lines = 0;
    unsigned long long now = 0;
    // The name is limited to 31 characters, which leaves room for the final null in name[32].
    // "alpha:2000:5" gives the name alpha, 2000 lines and a clock count of 5. Anything with fewer
    // than three fields ends the child with 2.
    if (std::sscanf(spec, "%31[^:]:%d:%llu", name, &lines, &now) != 3)
        return 2;
    // The child takes over the parent's clock count, so the lines of all writers carry the same
    // time and one pattern fits them.
    CManualClock clock(now);
    SetClock(&clock);
    if (!LogInit("Quillorvane", "QuillorvaneSrv", nullptr, nullptr))
        return 3;
    // The long tail makes a line that was torn or mixed with another one fail the parent's
    // pattern.
    const std::string padding(120, 'x');
    for (int i = 0; i < lines; ++i)
        LogUser(nullptr, 0, "%s line %d %s", name, i, padding.c_str());
    // The clock is a local variable, so the module has to let go of it before this function
    // returns.
    SetClock(nullptr);
    return 0;
}
} // namespace

class LogTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Lines and file names show local time and ClockAt does no zone conversion, so another
        // zone would shift the expected times and perhaps the dates.
        setenv("TZ", "UTC", 1);
        tzset();
        m_clock.Set(ClockAt(2004, 5, 6, 13, 5, 9));
        SetClock(&m_clock);
        m_app = m_machine.Path("app");
        fs::create_directories(m_app);
        ASSERT_EQ(m_key.Create(HKEY_LOCAL_MACHINE, PRODUCT), ERROR_SUCCESS);
        ASSERT_EQ(m_key.SetStringValue("ApplicationPath", Windows(m_app)), ERROR_SUCCESS);
        // nobody (gid nogroup) is a member of the installation.
        ASSERT_TRUE(SetMachineSetting("InstallationGroup", "nogroup"));
    }
    // m_clock dies with the fixture, so the module must not keep pointing to it after the test.
    void TearDown() override { SetClock(nullptr); }

    void Init(ILogWindow* sink = nullptr)
    {
        std::string error;
        ASSERT_TRUE(LogInit("Quillorvane", "QuillorvaneSrv", sink, &error)) << error;
    }

    // The date follows the log name without a separator, as in QuillorvaneSrv2004-05-06.log.
    std::string DayFile(const std::string& folder, const char* date = "2004-05-06") const
    {
        return folder + "/QuillorvaneSrv" + date + ".log";
    }
    // Built from m_app at the time of the call, so a test that moves m_app gets the new folder.
    std::string ErrorLog() const { return m_app + "/ErrorLog"; }

    CTempMachine m_machine;
    CManualClock m_clock;
    CRegKey m_key;
    std::string m_app;
};

TEST_F(LogTest, LineHasTimeLevelWordAndText)
{
    Init();
    // The hours cover both ends of the 12-hour clock: 0 is shown as 12 AM, 12 as 12 PM and 13 as
    // 01 PM.
    struct Case
    {
        WORD hour, minute, second;
        int level;
        const char* expected;
    };
    const Case cases[] = {
        {13, 5, 9, LOG_LEVEL_CRITICAL, "01:05:09 PM\tCRITICAL\ttext"},
        {0, 0, 5, LOG_LEVEL_ERROR, "12:00:05 AM\tERROR\ttext"},
        {11, 59, 59, LOG_LEVEL_WARNING, "11:59:59 AM\tWARNING\ttext"},
        {12, 30, 0, LOG_LEVEL_USER, "12:30:00 PM\tUSER\ttext"},
        {23, 59, 59, 0, "11:59:59 PM\t\ttext"}, // outside 1 to 4: an empty word
        {9, 8, 7, 5, "09:08:07 AM\t\ttext"},
        {9, 8, 7, -1, "09:08:07 AM\t\ttext"},
    };
    for (const auto& c : cases)
    {
        m_clock.Set(ClockAt(2004, 5, 6, c.hour, c.minute, c.second));
        std::string line;
        ASSERT_TRUE(LogFormatLine(c.level, "text", line));
        EXPECT_EQ(line, c.expected);
    }
}

TEST_F(LogTest, EntryPointsWriteLevelsWithAndWithoutSourcePrefix)
{
    CRecordingSink sink;
    Init(&sink);
    // A null source file leaves the prefix out. Otherwise the prefix is what follows the last
    // slash or backslash, with the line number: "/work/src/common/model/Source.cpp" and 42 give
    // "Source.cpp<42> : ".
    LogCritical(nullptr, 0, "plain %s", "text");
    LogError("/work/src/common/model/Source.cpp", 42, "value=%d", 5);
    LogWarning("C:\\src\\service\\Monitor.cpp", 7, "%s", "backslash folders");
    LogUser("Bare.cpp", 1, "no folder");
    const std::vector<std::string> expected = {
        "01:05:09 PM\tCRITICAL\tplain text",
        "01:05:09 PM\tERROR\tSource.cpp<42> : value=5",
        "01:05:09 PM\tWARNING\tMonitor.cpp<7> : backslash folders",
        "01:05:09 PM\tUSER\tBare.cpp<1> : no folder",
    };
    EXPECT_EQ(ReadLines(DayFile(ErrorLog())), expected);
    // The sink gets the same lines (without CR LF), outside the mutex.
    EXPECT_EQ(sink.m_lines, expected);
    EXPECT_EQ(sink.m_mutexWasFree, std::vector<bool>(expected.size(), true));
}

TEST_F(LogTest, LongMessagesAreCutAndLineBreaksStayInTheLine)
{
    Init();
    LogUser("F.cpp", 1, "%s", std::string(5000, 'x').c_str());
    // Two-byte characters are not split by the cut.
    std::string accents;
    for (int i = 0; i < 3000; ++i)
        accents += "\xC3\xA9";
    LogUser(nullptr, 0, "%s", accents.c_str());
    LogUser(nullptr, 0, "first\r\nsecond\nthird");
    const auto lines = ReadLines(DayFile(ErrorLog()));
    ASSERT_EQ(lines.size(), 3u);
    const std::string head = "01:05:09 PM\tUSER\t";
    // The limit of 4095 bytes covers the source prefix but not the time and level. "F.cpp<1> : "
    // takes 11 bytes, which leaves 4084 for the message.
    EXPECT_EQ(lines[0], head + "F.cpp<1> : " + std::string(4095 - 11, 'x'));
    // Byte 4095 would be the first half of the 2048th character, so the cut falls back to 4094
    // bytes, which are 2047 whole characters.
    EXPECT_EQ(lines[1], head + accents.substr(0, 4094));
    // CR and LF each become one space, so "\r\n" leaves two and "\n" one. A message therefore
    // stays one line of the file.
    EXPECT_EQ(lines[2], head + "first  second third");
}

TEST_F(LogTest, DayFileFolderRules)
{
    struct Case
    {
        const char* name;
        const char* logPath; // nullptr: not set; "%" is replaced by the machine root
        const char* appPath; // nullptr: the folder of the fixture
        const char* folder;  // where the file must be, below the machine root
    };
    const Case cases[] = {
        {"LogPath without backslash", "%/logs", nullptr, "logs"},
        {"LogPath with backslash", "%/logs\\", nullptr, "logs"},
        {"LogPath one new level", "%/logs/day", nullptr, "logs/day"},
        {"ErrorLog under ApplicationPath", nullptr, nullptr, "app/ErrorLog"},
        {"ApplicationPath with backslash", nullptr, "%/other\\", "other/ErrorLog"},
        {"empty LogPath", "", nullptr, "app/ErrorLog"},
    };
    fs::create_directories(m_machine.Path("logs"));
    fs::create_directories(m_machine.Path("other"));
    // One init serves all the rows, so a changed registry value has to take effect with the next
    // message.
    Init();
    // Puts the machine root in place of "%" and converts the result to Windows form. A final
    // backslash is not part of the Linux path, so "%/logs\\" is converted as "/logs" and gets its
    // backslash back afterwards. Text without "%", such as the empty string, is returned as it is.
    auto expand = [&](const char* text)
    {
        std::string s = text;
        const size_t p = s.find('%');
        if (p == std::string::npos)
            return s;
        const bool slash = !s.empty() && s.back() == '\\';
        std::string linuxPart = s.substr(p + 1);
        if (slash)
            linuxPart.pop_back();
        return Windows(m_machine.Root() + linuxPart) + (slash ? "\\" : "");
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The value of the row before must go, since a row with nullptr tests a missing value,
        // which is a different case from an empty one. In the first pass there is nothing to
        // delete, so the result is not checked.
        m_key.DeleteValue("LogPath");
        if (c.logPath)
        {
            ASSERT_EQ(m_key.SetStringValue("LogPath", expand(c.logPath)), ERROR_SUCCESS);
        }
        ASSERT_EQ(
            m_key.SetStringValue("ApplicationPath", c.appPath ? expand(c.appPath) : Windows(m_app)),
            ERROR_SUCCESS);
        LogUser(nullptr, 0, "%s", c.name);
        const auto lines = ReadLines(DayFile(m_machine.Path(c.folder)));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), std::string("01:05:09 PM\tUSER\t") + c.name);
        // Several rows lead to the same file, for example the first two. Removing it means that
        // each row's message has to create the file itself.
        fs::remove(DayFile(m_machine.Path(c.folder)));
    }

    // Two missing levels: the folder is not made and the line is lost, silently.
    ASSERT_EQ(m_key.SetStringValue("LogPath", Windows(m_machine.Path("a")) + "\\b"), ERROR_SUCCESS);
    LogUser(nullptr, 0, "lost");
    EXPECT_FALSE(fs::exists(m_machine.Path("a")));
}

TEST_F(LogTest, WithoutApplicationPathTheProgramFolderHoldsErrorLog)
{
    ASSERT_EQ(m_key.DeleteValue("ApplicationPath"), ERROR_SUCCESS);
    // A log name of this test only, so that nothing else's file is touched.
    const std::string logName = "QvLogTest" + std::to_string(getpid());
    ASSERT_TRUE(LogInit("Quillorvane", logName.c_str(), nullptr, nullptr));
    LogUser(nullptr, 0, "beside the program");
    // This is the real folder of the test binary, not one below the temporary machine root, so the
    // test has to clean up after itself.
    const std::string folder = WindowsPathToLinux(GetModuleFolder() + "\\ErrorLog").value();
    const std::string file = folder + "/" + logName + "2004-05-06.log";
    const auto lines = ReadLines(file);
    fs::remove(file);
    std::error_code ec;
    // With an error code a folder that still holds other files is left alone. The form without one
    // would throw.
    fs::remove(folder, ec); // only when empty
    EXPECT_EQ(lines, std::vector<std::string>{"01:05:09 PM\tUSER\tbeside the program"});
}

TEST_F(LogTest, MessageJustAfterMidnightGoesToTheNewDaysFile)
{
    Init();
    // There is no new init between the messages, so the file name has to come from the clock at
    // each message and not from the time of LogInit.
    m_clock.Set(ClockAt(2004, 5, 6, 23, 59, 59));
    LogUser(nullptr, 0, "late");
    m_clock.Set(ClockAt(2004, 5, 7, 0, 0, 1));
    LogUser(nullptr, 0, "early");
    EXPECT_EQ(ReadLines(DayFile(ErrorLog(), "2004-05-06")),
              std::vector<std::string>{"11:59:59 PM\tUSER\tlate"});
    EXPECT_EQ(ReadLines(DayFile(ErrorLog(), "2004-05-07")),
              std::vector<std::string>{"12:00:01 AM\tUSER\tearly"});
    // A new year too.
    m_clock.Set(ClockAt(2004, 12, 31, 23, 59, 59));
    LogUser(nullptr, 0, "old");
    // The first second of a day already belongs to the new file.
    m_clock.Set(ClockAt(2005, 1, 1, 0, 0, 0));
    LogUser(nullptr, 0, "new");
    EXPECT_EQ(ReadLines(DayFile(ErrorLog(), "2005-01-01")),
              std::vector<std::string>{"12:00:00 AM\tUSER\tnew"});
}

TEST_F(LogTest, EnableLogFileIsReadForEveryMessage)
{
    // Only a number that can be read and is zero turns the log off. A missing value, any other
    // number or a value of the wrong type leaves it on.
    struct Case
    {
        const char* name;
        DWORD type; // REG_NONE: no value
        DWORD number;
        bool written;
    };
    const Case cases[] = {
        {"missing", REG_NONE, 0, true},
        {"one", REG_DWORD, 1, true},
        {"zero", REG_DWORD, 0, false},
        {"other number", REG_DWORD, 7, true},
        {"zero as text (cannot be read)", REG_SZ, 0, true},
    };
    CRecordingSink sink;
    Init(&sink);
    std::vector<std::string> expected;
    for (const auto& c : cases)
    {
        m_key.DeleteValue("EnableLogFile");
        if (c.type == REG_DWORD)
        {
            ASSERT_EQ(m_key.SetDWORDValue("EnableLogFile", c.number), ERROR_SUCCESS);
        }
        else if (c.type == REG_SZ)
        {
            ASSERT_EQ(m_key.SetStringValue("EnableLogFile", "0"), ERROR_SUCCESS);
        }
        EXPECT_EQ(IsLogEnabled(LOG_LEVEL_USER), c.written ? TRUE : FALSE) << c.name;
        LogUser(nullptr, 0, "%s", c.name);
        // Switching off holds for critical messages too, and for the sink as well as the file:
        // neither gets a line for the "zero" row.
        LogCritical(nullptr, 0, "%s", c.name);
        if (c.written)
        {
            expected.push_back(std::string("01:05:09 PM\tUSER\t") + c.name);
            expected.push_back(std::string("01:05:09 PM\tCRITICAL\t") + c.name);
        }
    }
    EXPECT_EQ(ReadLines(DayFile(ErrorLog())), expected);
    EXPECT_EQ(sink.m_lines, expected);
}

TEST_F(LogTest, WhatAnotherUserPutsAtADayFileNameIsNeverWrittenThrough)
{
    Init();
    LogUser(nullptr, 0, "makes the folder");
    // Stands for a file that only root may change. Its text must be the same after all the rows
    // below.
    const std::string victim = m_machine.Path("victim");
    WriteFileText(victim, "keep");
    // A member of the installation plants a link to root's file, a second name of a file
    // of its own, a FIFO and a file of its own, at the names of the next days.
    const std::string own = ErrorLog() + "/planted";
    ASSERT_EQ(RunNobodyChild(
                  [&]
                  {
                      // Without this the inherited umask could take bits away from the modes asked
                      // for below.
                      umask(0);
                      WriteFileText(own, "own\r\n");
                      bool planted = true;
                      // The names are planted for both logs, because the rows below run once with
                      // the service's log and once with the shared one.
                      for (const char* log : {"QuillorvaneSrv", "Quillorvane"})
                      {
                          const std::string base = ErrorLog() + "/" + log;
                          planted =
                              planted &&
                              symlink(victim.c_str(), (base + "2004-05-07.log").c_str()) == 0 &&
                              link(own.c_str(), (base + "2004-05-08.log").c_str()) == 0 &&
                              mkfifo((base + "2004-05-09.log").c_str(), 0666) == 0;
                          WriteFileText(base + "2004-05-10.log", "planted\r\n");
                      }
                      return planted ? 0 : 1;
                  }),
              0);
    struct Case
    {
        WORD day;
        EObjectAccess access;
        bool appended; // to what was planted; else a new file of root's holds the line alone
    };
    // The service's log accepts nothing that another user made. The shared log accepts a member's
    // plain file with a single name, day 10, but not the symbolic link, the second name or the
    // FIFO; in those cases a new file of root's must stand in its place.
    const Case cases[] = {
        {7, EObjectAccess::Creator, false},      {8, EObjectAccess::Creator, false},
        {9, EObjectAccess::Creator, false},      {10, EObjectAccess::Creator, false},
        {7, EObjectAccess::Installation, false}, {8, EObjectAccess::Installation, false},
        {9, EObjectAccess::Installation, false}, {10, EObjectAccess::Installation, true},
    };
    for (const auto& c : cases)
    {
        const bool shared = c.access == EObjectAccess::Installation;
        SCOPED_TRACE(std::string(shared ? "shared log, day " : "service log, day ") +
                     std::to_string(c.day));
        // Without a log name the file is named after the first argument, so this call switches
        // both the file and the access rule for the row.
        ASSERT_TRUE(LogInit("Quillorvane", shared ? nullptr : "QuillorvaneSrv", nullptr, nullptr,
                            c.access));
        m_clock.Set(ClockAt(2004, 5, c.day, 1, 0, 0));
        LogCritical(nullptr, 0, "line");
        const std::string date = (c.day < 10 ? "2004-05-0" : "2004-05-") + std::to_string(c.day);
        const std::string file =
            ErrorLog() + "/" + (shared ? "Quillorvane" : "QuillorvaneSrv") + date + ".log";
        struct stat st
        {
        };
        // lstat looks at the name itself. stat would follow a link that was still there and
        // describe its target instead.
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A count of 2 would mean that the name still leads to the file planted on day 8.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_uid, c.appended ? NOBODY : 0u);
        EXPECT_EQ(ReadFileText(file),
                  std::string(c.appended ? "planted\r\n" : "") + "01:00:00 AM\tCRITICAL\tline\r\n");
    }
    EXPECT_EQ(ReadFileText(victim), "keep");
    EXPECT_EQ(ReadFileText(own), "own\r\n");
}

TEST_F(LogTest, TheServicesLogStaysRootsAndEveryMemberAppendsToTheSharedOne)
{
    struct Case
    {
        const char* group; // "InstallationGroup"
        mode_t folderMode;
        gid_t folderGroup;
        mode_t sharedMode;
        gid_t sharedGroup;
    };
    // 03770 is set-group-ID plus sticky: new files take the folder's group, and members cannot
    // delete each other's files. 01777 is open to everybody, with the sticky bit giving the same
    // protection.
    const Case cases[] = {
        {"nogroup", 03770, NOBODY, 0660, NOBODY},
        {"QvNoSuchGroup", 01777, 0, 0666, 0}, // no group: every user of the machine
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.group);
        ASSERT_TRUE(SetMachineSetting("InstallationGroup", c.group));
        // Each row gets a folder of its own, app1 and then app2, so that ErrorLog is created under
        // the group being tested and not left over with the modes of the row before.
        m_app = m_machine.Path("app" + std::to_string(++n));
        fs::create_directories(m_app);
        ASSERT_EQ(m_key.SetStringValue("ApplicationPath", Windows(m_app)), ERROR_SUCCESS);
        Init();
        LogUser(nullptr, 0, "service");
        ASSERT_TRUE(LogInit("Quillorvane", nullptr, nullptr, nullptr, EObjectAccess::Installation));
        LogUser(nullptr, 0, "root's console");

        struct stat st
        {
        };
        ASSERT_EQ(stat(ErrorLog().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.folderMode);
        EXPECT_EQ(st.st_gid, c.folderGroup);
        const std::string service = DayFile(ErrorLog());
        ASSERT_EQ(stat(service.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(st.st_uid, 0u);
        const std::string shared = ErrorLog() + "/Quillorvane2004-05-06.log";
        ASSERT_EQ(stat(shared.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.sharedMode);
        EXPECT_EQ(st.st_gid, c.sharedGroup);

        // An ordinary user's console logs into the shared file, and can put nothing into
        // the service's, neither itself nor through the module.
        EXPECT_EQ(RunNobodyChild(
                      [&]
                      {
                          // The exit code tells which step failed: 1 for the start of the shared
                          // log, 2 for the direct open and 3 for the start of the service's log.
                          if (!LogInit("Quillorvane", nullptr, nullptr, nullptr,
                                       EObjectAccess::Installation))
                              return 1;
                          LogUser(nullptr, 0, "nobody's console");
                          // The reason matters as much as the failure: an error other than EACCES,
                          // such as a missing file, would say nothing about permissions.
                          if (open(service.c_str(), O_WRONLY | O_APPEND) >= 0 || errno != EACCES)
                              return 2;
                          // Starting the service's log has to succeed even for this user, but the
                          // line logged next must not arrive: the file is checked below to hold
                          // the one line from root.
                          if (!LogInit("Quillorvane", "QuillorvaneSrv", nullptr, nullptr))
                              return 3;
                          LogUser(nullptr, 0, "forged");
                          return 0;
                      }),
                  0);
        EXPECT_EQ(ReadLines(shared),
                  (std::vector<std::string>{"01:05:09 PM\tUSER\troot's console",
                                            "01:05:09 PM\tUSER\tnobody's console"}));
        EXPECT_EQ(ReadLines(service), std::vector<std::string>{"01:05:09 PM\tUSER\tservice"});
    }
}

TEST_F(LogTest, AUserHoldingTheLogMutexStallsNoLogging)
{
    // The console's log: its mutex is one every member may open.
    ASSERT_TRUE(LogInit("Quillorvane", nullptr, nullptr, nullptr, EObjectAccess::Installation));
    LogUser(nullptr, 0, "before");
    // The mutexes are backed by files, so the test can open and lock them directly. Those that
    // members share lie in a different run folder from the service's own.
    const std::string sharedMutex =
        GetRunFolder(ERunFolder::SharedMutexes) + "/MV_Quillorvane_LOGFILE_12345987_MUTEX";
    const std::string serviceMutex =
        GetRunFolder(ERunFolder::Mutexes) + "/MV_QuillorvaneSrv_LOGFILE_12345987_MUTEX";
    // Creates the service's mutex, so that there is something for the child to be refused.
    Init();
    // The service's own mutex is root's alone: no other user opens it to hold it.
    EXPECT_EQ(RunNobodyChild(
                  [&]
                  {
                      return open(serviceMutex.c_str(), O_RDWR) < 0 &&
                                     !OpenMutex(SYNCHRONIZE, FALSE, LOG_MUTEX).IsOpen()
                                 ? 0
                                 : 1;
                  }),
              0);

    // A member holds the shared mutex and the bytes an open takes, and never lets go.
    CHoldingChild holder(NOBODY, NOBODY,
                         [&] {
                             return LockFileBytes(open(sharedMutex.c_str(), O_RDWR), {0, 1, 2});
                         });
    // The locks must be in place before the program starts, or it could finish without ever
    // meeting the holder.
    ASSERT_TRUE(holder.Holding());

    // A program that starts its log now, and logs: nothing waits for the holder.
    constexpr int LINES = 40;
    std::atomic<bool> done{false};
    std::atomic<bool> started{false};
    // Runs on a thread of its own so that a stall can be noticed after 60 seconds instead of
    // hanging the test.
    std::thread program(
        [&]
        {
            started =
                LogInit("Quillorvane", nullptr, nullptr, nullptr, EObjectAccess::Installation);
            for (int i = 0; i < LINES; ++i)
                LogUser(nullptr, 0, "line %d", i);
            done = true;
        });
    const bool finished = WaitUntil([&] { return done.load(); }, 60000);
    EXPECT_EQ(holder.Release(), 0); // also when the test failed, so that the program ends
    // Joined before the file is read and before done and started, which the thread uses by
    // reference, go out of scope.
    program.join();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(started.load());
    std::vector<std::string> expected{"01:05:09 PM\tUSER\tbefore"};
    for (int i = 0; i < LINES; ++i)
        expected.push_back("01:05:09 PM\tUSER\tline " + std::to_string(i));
    // The lines are all there and in order although the mutex could not be had while they were
    // written.
    EXPECT_EQ(ReadLines(ErrorLog() + "/Quillorvane2004-05-06.log"), expected);

    // The holder is gone: lines take the mutex again and give it back.
    LogUser(nullptr, 0, "after");
    CNamedMutex m = OpenMutex(SYNCHRONIZE, FALSE, "MV_Quillorvane_LOGFILE_12345987_MUTEX");
    std::atomic<DWORD> wait{WAIT_FAILED};
    // Tried from another thread, since the one that has just logged could take a mutex it still
    // owned a second time.
    std::thread([&] { wait = m.Wait(0); }).join();
    // WAIT_ABANDONED_0 also means that the mutex was obtained; it adds that an earlier owner ended
    // without releasing it.
    EXPECT_TRUE(wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0) << wait.load();
}

TEST_F(LogTest, NewFilesAreMode0644AndExistingOnesAppended)
{
    Init();
    // Under this umask a plain create would give 0600, so finding 0644 shows that the mode does
    // not depend on the caller's umask.
    const mode_t old = umask(0077);
    LogUser(nullptr, 0, "first");
    // The umask belongs to the whole process, so it is put back before anything else creates
    // files.
    umask(old);
    struct stat st
    {
    };
    ASSERT_EQ(stat(DayFile(ErrorLog()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    LogUser(nullptr, 0, "second");
    EXPECT_EQ(ReadLines(DayFile(ErrorLog())),
              (std::vector<std::string>{"01:05:09 PM\tUSER\tfirst", "01:05:09 PM\tUSER\tsecond"}));
}

TEST_F(LogTest, FailedInitLeavesTheModuleOff)
{
    // The log works before the failing call, which makes the test show that a failed init also
    // ends an earlier, good one.
    Init();
    std::string error;
    // Longer than the 255 bytes a file name can have on Linux, so the mutex cannot be created.
    const std::string longName(300, 'n');
    EXPECT_FALSE(LogInit("Quillorvane", longName.c_str(), nullptr, &error));
    EXPECT_EQ(error, "Failed to create mutex 'MV_" + longName + "_LOGFILE_12345987_MUTEX'. Error=" +
                         std::to_string(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_FALSE(IsLogEnabled());
    // Filled beforehand, so that the check sees the failing call empty the string and not merely
    // leave it alone.
    std::string line = "left over";
    EXPECT_FALSE(LogFormatLine(LOG_LEVEL_USER, "text", line));
    EXPECT_TRUE(line.empty());
    LogUser(nullptr, 0, "nothing");
    // The folder is made with the first message that is written, so its absence shows that neither
    // the inits nor the dropped message touched the disk.
    EXPECT_FALSE(fs::exists(ErrorLog()));
}

TEST_F(LogTest, TwoProcessesShareOneDayFileWithoutLosingOrMixingLines)
{
    constexpr int LINES = 2000;
    const std::string spec = std::to_string(LINES) + ":" + std::to_string(m_clock.Now());
    std::vector<pid_t> children;
    for (const char* name : {"alpha", "beta"})
    {
        const std::string env = std::string(CHILD_ENV) + "=" + name + ":" + spec;
        // /proc/self/exe is the running test binary. The variable in its environment sends main
        // into RunChild, so the new process writes lines and runs no tests.
        CExecSpec run{"/proc/self/exe", {}, "log_child", EnvironmentWith({env})};
        const pid_t pid = ForkExec(run);
        ASSERT_GE(pid, 0);
        children.push_back(pid);
    }
    // This process writes at the same time, through its own handle of the mutex.
    Init();
    const std::string padding(120, 'x');
    for (int i = 0; i < LINES; ++i)
        LogUser(nullptr, 0, "gamma line %d %s", i, padding.c_str());
    // Both children must have ended before the file is read. An exit code of 0 also rules out a
    // bad spec (2) and a failed init (3).
    for (const pid_t pid : children)
        EXPECT_EQ(WaitChild(pid), 0);

    const auto lines = ReadLines(DayFile(ErrorLog()));
    EXPECT_EQ(lines.size(), 3u * LINES);
    const std::regex form("01:05:09 PM\tUSER\t(alpha|beta|gamma) line ([0-9]+) x{120}");
    std::map<std::string, int> next;
    for (const auto& line : lines)
    {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        // Each writer's lines arrive complete and in its order.
        EXPECT_EQ(std::stoi(m[2]), next[m[1]]++) << line;
    }
    EXPECT_EQ(next["alpha"], LINES);
    EXPECT_EQ(next["beta"], LINES);
    EXPECT_EQ(next["gamma"], LINES);
}

int main(int argc, char** argv)
{
    // Asked before GoogleTest is set up, so a child process goes straight to writing and its
    // result becomes the exit code the parent checks.
    if (const char* spec = std::getenv(CHILD_ENV))
        return RunChild(spec);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
