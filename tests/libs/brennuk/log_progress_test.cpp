// The log writer's file, lines and switch, and progress texts through the mailslot.
#include "ChildProcess.h"
#include "FileText.h"
#include "TempMachine.h"
#include "TimeAt.h"
#include "WaitUntil.h"

#include "libs/brennuk/SDMLog.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace
{
// Runs the log writer on a temporary machine under a manual clock and compares the text it leaves
// on disk, then passes progress texts to mailslot readers, partly from child processes. The
// fixture installs the clock before a log object exists, because the file name and line times
// follow it. Configure changes the registry values that steer the log object, also while it is
// running. LocalTime turns local date and time fields into UTC for the clock, so the expected
// texts can be written in local time.
FILETIME LocalTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    const FILETIME local = At(year, month, day, hour, minute, second);
    FILETIME utc{};
    LocalFileTimeToFileTime(&local, &utc);
    return utc;
}

class CLogFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // 14:05:09 on 5 March 2004 gives the file name part 05032004, day before month, and the
        // line time 02:05:09 PM.
        m_clock.Set(FileTimeToU64(LocalTime(2004, 3, 5, 14, 5, 9)));
        SetClock(&m_clock);
        m_folder = m_machine.Path("Logs");
        ASSERT_EQ(m_key.Create(HKEY_LOCAL_MACHINE, SDM_PRODUCT_KEY), ERROR_SUCCESS);
    }
    // The clock is a member of the fixture, so it has to be taken out of global use before the
    // fixture is destroyed.
    void TearDown() override { SetClock(nullptr); }

    // A null path leaves the stored value alone, so Configure(0, nullptr, nullptr) flips the
    // switch and keeps the LogPath of an earlier call.
    void Configure(DWORD enable, const char* logPath, const char* appPath)
    {
        ASSERT_EQ(m_key.SetDWORDValue("EnableLog", enable), ERROR_SUCCESS);
        if (logPath)
        {
            ASSERT_EQ(m_key.SetStringValue("LogPath", logPath), ERROR_SUCCESS);
        }
        if (appPath)
        {
            ASSERT_EQ(m_key.SetStringValue("ApplicationPath7", appPath), ERROR_SUCCESS);
        }
    }

    // A path without a Windows form gives an empty text.
    std::string Windows(const std::string& linux) { return LinuxPathToWindows(linux).value_or(""); }

    // Members are destroyed in reverse order, so the key closes before the machine that holds its
    // registry goes away.
    CTempMachine m_machine;
    CManualClock m_clock;
    CRegKey m_key;
    std::string m_folder;
};
} // namespace

TEST_F(CLogFixture, LinesGoToTheDayFileInTheirFormat)
{
    Configure(1, Windows(m_folder).c_str(), nullptr);
    CSDMLog log;
    const std::string file = m_folder + "/SDM_LogFile_05032004.log";
    EXPECT_EQ(log.FilePath(), file);
    log.WriteLine(SDM_LOG_USER, "t");
    // Only the name after the last separator is kept, backslash here and slash in the critical
    // line below, so this one starts with "F<12> : ".
    log.LogError("C:\\src\\dir\\F", 12, "x=%d", 5);
    // A null source name drops the whole name and number prefix.
    log.LogWarning(nullptr, 0, "plain");
    // The prefix "G.cpp<7> : " takes 11 characters, so the full text has 611. It is cut to 511,
    // which leaves 500 of the 600 letters.
    log.LogCritical("/src/G.cpp", 7, "%s", std::string(600, 'c').c_str());
    log.LogPrefixed("REG: ", "text", SDM_LOG_ERROR);
    log.LogFourTexts("a", "b", "c", "d", SDM_LOG_USER);
    // Level 4 gives no line at all: the expected text ends with the four joined texts.
    log.LogPrefixed("REG: ", "dropped", 4);
    const std::string critical = "G.cpp<7> : " + std::string(600, 'c');
    EXPECT_EQ(ReadFileText(file), "02:05:09 PM\tUSER\tt\r\n"
                                  "02:05:09 PM\tERROR\tF<12> : x=5\r\n"
                                  "02:05:09 PM\tWARNING\tplain\r\n"
                                  "02:05:09 PM\tCRITICAL\t" +
                                      critical.substr(0, 511) +
                                      "\r\n"
                                      "02:05:09 PM\tERROR\tREG:  text  \r\n"
                                      "02:05:09 PM\tUSER\ta b c d\r\n");

    // Switched off while running: nothing from the next line on. A second writer appends.
    Configure(0, nullptr, nullptr);
    log.WriteLine(SDM_LOG_USER, "after");
    Configure(1, nullptr, nullptr);
    // One minute past midnight must read 12:01:02 AM in the twelve-hour form. The date stays the
    // same, so both writers below use the same file.
    m_clock.Set(FileTimeToU64(LocalTime(2004, 3, 5, 0, 1, 2)));
    CSDMLog second;
    second.WriteLine(SDM_LOG_USER, "second");
    // The older object writes after the newer one, and the two lines must stand one behind the
    // other, so neither overwrites the other's text.
    log.WriteLine(SDM_LOG_USER, "first again");
    const std::string text = ReadFileText(file);
    EXPECT_EQ(text.find("after"), std::string::npos);
    EXPECT_NE(text.find("12:01:02 AM\tUSER\tsecond\r\n12:01:02 AM\tUSER\tfirst again\r\n"),
              std::string::npos);
}

TEST_F(CLogFixture, FolderComesFromTheApplicationPathWithoutLogPath)
{
    const std::string app = m_machine.Path("App");
    ASSERT_TRUE(EnsureLinuxFolder(app));
    // The extra backslash must be gone from what GetAppPath returns and must not double the
    // separator in the log path.
    Configure(1, nullptr, (Windows(app) + "\\").c_str());
    char path[1096];
    EXPECT_EQ(CSDMLog::GetAppPath(sizeof(path), path), 1);
    EXPECT_EQ(std::string(path), Windows(app));
    CSDMLog log;
    EXPECT_EQ(log.FilePath(), app + "/log/SDM_LogFile_05032004.log");
    // Without the switch nothing is opened.
    Configure(0, nullptr, nullptr);
    CSDMLog off;
    EXPECT_EQ(off.FilePath(), "");
}

TEST_F(CLogFixture, UsersWithoutWriteAccessToTheKeyLogNothing)
{
    Configure(1, Windows(m_folder).c_str(), nullptr);
    EXPECT_TRUE(CSDMLog::IsEnabled());
    // The child's number comes back as the result, so 0 means that IsEnabled was false there,
    // although the same value has just given true in this process.
    EXPECT_EQ(RunNobodyChild([] { return CSDMLog::IsEnabled() ? 1 : 0; }), 0);
}

TEST(BrennukProgress, ReaderReceivesEachTextAndNoneGoesWithoutOne)
{
    CTempMachine machine;
    // This object is made before any reader exists and is used for all the writes below, so it has
    // to find readers that appear later.
    CSDMLog log;
    EXPECT_EQ(log.WriteProgress("lost"), 0); // no reader
    CMailslotReader reader;
    ASSERT_TRUE(reader.Create(SDM_PROGRESS_MAILSLOT));
    const char* texts[] = {"Step 1", "", "Step 2 of 2"};
    // All three texts are sent before the first is read, so the mailslot has to queue them and
    // keep their order. The empty one arrives as a single NUL byte.
    for (const char* t : texts)
        EXPECT_EQ(log.WriteProgress(t), 1) << t;
    for (const char* t : texts)
    {
        std::string message;
        SMailslotSender sender;
        ASSERT_TRUE(reader.Read(message, 10000, &sender)) << t;
        EXPECT_EQ(message, std::string(t) + '\0'); // one datagram per text, NUL included
        EXPECT_EQ(sender.pid, getpid());
    }
    std::string none;
    // With a wait of 0 an empty mailslot answers at once, and the time-out code tells this from
    // other failures.
    EXPECT_FALSE(reader.Read(none, 0));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

    // The reader goes away: the write fails, the mailslot is opened once more, and the
    // new reader gets the text.
    reader.Close();
    EXPECT_EQ(log.WriteProgress("gone"), 0);
    CMailslotReader again;
    // This works because reader was closed above; a name still in use is refused, as for twin
    // below.
    ASSERT_TRUE(again.Create(SDM_PROGRESS_MAILSLOT));
    EXPECT_EQ(log.WriteProgress("back"), 1);
    std::string message;
    ASSERT_TRUE(again.Read(message, 10000));
    EXPECT_EQ(message, std::string("back") + '\0');
    // A second reader of the same name is refused while the first lives.
    CMailslotReader twin;
    EXPECT_FALSE(twin.Create(SDM_PROGRESS_MAILSLOT));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

TEST(BrennukProgress, TextsOfAnotherUserNeverReachTheReader)
{
    CTempMachine machine;
    CMailslotReader reader;
    ASSERT_TRUE(reader.Create(SDM_PROGRESS_MAILSLOT));
    // The reader's socket lies in root's own folder: another user's writer finds no reader
    // under the name, and a datagram sent straight to the socket (opened up for the attack)
    // is dropped, because the kernel vouches for its sender.
    const std::string rootSocket = GetMailslotPath(SDM_PROGRESS_MAILSLOT);
    chmod(rootSocket.c_str(), 0666);
    // The child returns 0 only if the open fails and the whole datagram is sent. A failed send
    // gives 2, since the reader would then have had nothing to drop.
    EXPECT_EQ(RunNobodyChild(
                  [&rootSocket]
                  {
                      CMailslotWriter w;
                      if (w.Open(SDM_PROGRESS_MAILSLOT))
                          return 1;
                      const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
                      sockaddr_un addr{};
                      addr.sun_family = AF_UNIX;
                      // copy adds no NUL. The zeroed address and the limit of one byte less than
                      // the field keep the path terminated.
                      rootSocket.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
                      const char text[] = "forged";
                      return sendto(fd, text, sizeof(text), 0, reinterpret_cast<sockaddr*>(&addr),
                                    sizeof(addr)) == static_cast<ssize_t>(sizeof(text))
                                 ? 0
                                 : 2;
                  }),
              0);
    EXPECT_EQ(RunChild(
                  []
                  {
                      CMailslotWriter w;
                      const char text[] = "genuine";
                      return w.Open(SDM_PROGRESS_MAILSLOT) && w.Write(text, sizeof(text)) ? 0 : 1;
                  }),
              0);
    std::string message;
    // The forged text was sent first, so reading "genuine" here shows that the other was dropped
    // and not merely queued.
    ASSERT_TRUE(reader.Read(message, 10000));
    EXPECT_EQ(message, std::string("genuine") + '\0');
    EXPECT_FALSE(reader.Read(message, 0));
}
