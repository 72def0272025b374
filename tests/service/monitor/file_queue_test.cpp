// The client of the file-activity device: the walk over the records of one read, the line
// it makes of a read or write, the volumes it attaches and its "File Queue" thread.
#include "FileActivityFixture.h"
#include "TempMachine.h"
#include "WaitUntil.h"
#include "collections/LogLines.h"

#include "common/threads/ThreadApi.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/MachineRoot.h"
#include "platform/sync/Wait.h"
#include "service/monitor/FileQueue.h"
#include "service/monitor/IrpNames.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace
{
// Each queue under test is told this pid is its own. Records carrying it are walked but give no
// line, so the other records use pid 77.
constexpr DWORD OWN_PID = 4242;

struct CRec
{
    DWORD sequence;
    DWORD type;
    BYTE major;
    DWORD pid;
    std::u16string name;
};

// Lays the records back to back, the form in which one read of the device hands them to
// WalkRecords. Each record therefore starts where the one before it ends.
std::vector<BYTE> Build(const std::vector<CRec>& recs)
{
    std::vector<BYTE> buf;
    for (const auto& r : recs)
    {
        CFileDetRecord d;
        d.type = r.type;
        d.majorFunction = r.major;
        d.pid = r.pid;
        d.time = FILETIME{0x5A5A0000u, 0x01DA0000u};
        d.name = r.name;
        AppendFileDetRecord(buf, r.sequence, d);
    }
    return buf;
}

CRec Read(DWORD sequence, const char16_t* name)
{
    return {sequence, FILEDET_TYPE_IRP, FILEDET_IRP_MJ_READ, 77, name};
}

// Overwrites the length field, the first DWORD of the record starting at offset `at`. The caller
// keeps `at` plus 4 bytes inside the buffer; memcpy makes the alignment of that offset irrelevant.
void SetLength(std::vector<BYTE>& buf, size_t at, DWORD length)
{
    std::memcpy(buf.data() + at, &length, sizeof length);
}
} // namespace

class FileQueueTest : public ::testing::Test
{
  protected:
    void SetUp() override { MvxThreadApiInit(); }
    // Uses EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value.
    // After a failed open the test goes on with a queue whose device is closed.
    std::unique_ptr<CFileQueue> NewQueue()
    {
        auto q = std::make_unique<CFileQueue>(m_lines, m_stop, OWN_PID);
        EXPECT_TRUE(q->IsDeviceOpen()) << q->GetOpenError();
        EXPECT_TRUE(q->IsEventOpen());
        return q;
    }

    CTempMachine m_machine;
    CLogLines m_log;
    CEvent m_lines{TRUE, FALSE};
    CEvent m_stop{TRUE, FALSE};
};

TEST_F(FileQueueTest, TheWalkTakesWellFormedReadsAndWritesAndStopsAtARecordThatIsNot)
{
    // Size of a record with an 8-character name, hence the offset of the second record in each row
    // that starts with C:\a.txt. The spoilers use it to damage the second record and leave the
    // first whole.
    const size_t one = FileDetRecordSize(8); // "C:\a.txt"
    struct
    {
        const char* what;
        std::vector<CRec> records;
        // Empty where the buffer is to stay as Build made it.
        std::function<void(std::vector<BYTE>&)> spoil;
        std::vector<std::string> files; // of the lines, in order
        int errors;
        BOOL loss;
        // Records the walk accepted as well formed, whether or not they gave a line. The row of
        // short and '<' names walks 6 but yields 2: "abc<d" passes because its '<' is the fourth
        // character, "ab" because 2 characters are enough.
        int walked;
    } rows[] = {
        {"in order",
         {Read(1, u"C:\\a.txt"), Read(2, u"C:\\b.txt")},
         {},
         {"C:\\a.txt", "C:\\b.txt"},
         0,
         FALSE,
         2},
        {"a gap in the numbers loses nothing of what came",
         {Read(1, u"C:\\a.txt"), Read(9, u"C:\\b.txt")},
         {},
         {"C:\\a.txt", "C:\\b.txt"},
         0,
         FALSE,
         2},
        {"a record shorter than its header",
         {Read(1, u"C:\\a.txt"), Read(2, u"C:\\b.txt")},
         [&](std::vector<BYTE>& b) { SetLength(b, one, 40); },
         {"C:\\a.txt"},
         1,
         FALSE,
         1},
        {"a length past what a header needs but short of the name",
         {Read(1, u"C:\\a.txt"), Read(2, u"C:\\b.txt")},
         [&](std::vector<BYTE>& b) { SetLength(b, one, FILEDET_NAME_OFFSET + 4); },
         {"C:\\a.txt"},
         1,
         FALSE,
         1},
        {"a name without its terminator at the buffer's end",
         {Read(1, u"C:\\a.txt"), Read(2, u"C:\\a-much-longer-name.txt")},
         [&](std::vector<BYTE>& b) { b.resize(one + FILEDET_NAME_OFFSET + 10); },
         {"C:\\a.txt"},
         1,
         FALSE,
         1},
        {"a piece too short to hold a length",
         {Read(1, u"C:\\a.txt")},
         [](std::vector<BYTE>& b)
         {
             // Two bytes after a whole record cannot hold a 4-byte length, so the walk has to
             // report an error there, unlike a length of 0, which ends it without one.
             b.push_back(1);
             b.push_back(2);
         },
         {"C:\\a.txt"},
         1,
         FALSE,
         1},
        {"a length of 0 ends the walk quietly",
         {Read(1, u"C:\\a.txt"), Read(2, u"C:\\b.txt")},
         [&](std::vector<BYTE>& b) { SetLength(b, one, 0); },
         {"C:\\a.txt"},
         0,
         FALSE,
         1},
        {"loss flags are noted, their records kept",
         {{1, FILEDET_TYPE_IRP | FILEDET_FLAG_OUT_OF_MEMORY, FILEDET_IRP_MJ_READ, 77, u"C:\\a.txt"},
          {2, FILEDET_TYPE_IRP | FILEDET_FLAG_OVER_ALLOWANCE, FILEDET_IRP_MJ_WRITE, 77,
           u"C:\\b.txt"}},
         {},
         {"C:\\a.txt", "C:\\b.txt"},
         0,
         TRUE,
         2},
        {"the service's own records",
         {{1, FILEDET_TYPE_IRP, FILEDET_IRP_MJ_WRITE, OWN_PID, u"C:\\own.txt"},
          Read(2, u"C:\\b.txt")},
         {},
         {"C:\\b.txt"},
         0,
         FALSE,
         2},
        {"names shorter than 2 characters or with '<' among the first three",
         {Read(1, u"x"), Read(2, u"<x"), Read(3, u"a<b"), Read(4, u"ab<c"), Read(5, u"abc<d"),
          Read(6, u"ab")},
         {},
         {"abc<d", "ab"},
         0,
         FALSE,
         6},
        {"only reads and writes of requests",
         {{1, FILEDET_TYPE_FASTIO, FILEDET_IRP_MJ_READ, 77, u"C:\\fast.txt"},
          {2, 3, FILEDET_IRP_MJ_READ, 77, u"C:\\odd.txt"},
          {3, FILEDET_TYPE_IRP, 0, 77, u"C:\\create.txt"},
          {4, FILEDET_TYPE_IRP, FILEDET_IRP_MJ_WRITE, 77, u"C:\\w.txt"}},
         {},
         {"C:\\w.txt"},
         0,
         FALSE,
         4},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The log lives as long as the test while the rows share it, so each row counts only the
        // errors added since this point.
        const int errorsBefore = m_log.Count("\tERROR\t");
        // A new queue for each row starts the loss flag and both counters afresh. It is destroyed
        // at the end of the row, before the next row opens the device.
        auto q = NewQueue();
        std::vector<BYTE> buf = Build(row.records);
        // Calling an empty std::function would throw.
        if (row.spoil)
            row.spoil(buf);
        const auto lines = q->WalkRecords(buf.data(), static_cast<DWORD>(buf.size()));
        std::vector<std::string> files;
        for (const auto& line : lines)
        {
            CFileEvent e;
            // Reading the line back with CFileEvent checks that what the walk writes is what the
            // event parser accepts.
            EXPECT_TRUE(e.FromString(line)) << line;
            files.push_back(e.m_file);
        }
        EXPECT_EQ(files, row.files);
        EXPECT_EQ(m_log.Count("\tERROR\t") - errorsBefore, row.errors);
        EXPECT_EQ(q->GetRecordLoss(), row.loss);
        EXPECT_EQ(q->GetRecordCount(), row.walked);
        // Counts just the records that became lines. With the service's own record in the buffer,
        // 2 are walked and 1 is counted here.
        EXPECT_EQ(q->GetReadWriteCount(), static_cast<int>(row.files.size()));
    }
}

TEST_F(FileQueueTest, ALineHoldsTheLocalTimeThePidTheRequestTheFileAndTheTransfer)
{
    FILEDET_LOG_RECORD r{};
    r.sequence = 31;
    r.time = FILETIME{0x12345678u, 0x01DA1234u};
    r.majorFunction = FILEDET_IRP_MJ_WRITE;
    r.pid = 2718;
    r.transferLength = 512;
    // As a signed 32-bit number this is 4294967280 - 4294967296 = -16, which is how the line shows
    // the offset.
    r.offset = 0xFFFFFFF0u;
    FILETIME local{};
    // The expected time goes through the same conversion as an event's, so the test holds in
    // whatever time zone it runs.
    FileTimeToLocalFileTime(&r.time, &local);
    // Both halves are written as signed decimals, so a half of 0x80000000 or more would appear
    // negative.
    const std::string time = std::to_string(static_cast<int>(local.dwLowDateTime)) + ":" +
                             std::to_string(static_cast<int>(local.dwHighDateTime));
    // The two tabs in a row enclose the empty process name, since the record carries a pid and no
    // name. The file name changes from UTF-16 to UTF-8: U+00E9 becomes the bytes C3 A9.
    EXPECT_EQ(CFileQueue::FormatRecord(r, u"C:\\dir\\f\u00e9.txt"),
              "31\t" + time +
                  "\t\t2718\tIRP_MJ_WRITE\tC:\\dir\\f\xC3\xA9.txt\tOffset: -16 Length: 512");
    // What would split the line is a blank in it.
    r.majorFunction = FILEDET_IRP_MJ_READ;
    // Tab, line feed, carriage return and vertical tab each turn into one blank. A tab left in the
    // name would shift the fields after it when the line is parsed.
    const std::string line = CFileQueue::FormatRecord(r, u"C:\\a\tb\nc\rd\ve");
    CFileEvent e;
    ASSERT_TRUE(e.FromString(line)) << line;
    EXPECT_EQ(e.m_file, "C:\\a b c d e");
    EXPECT_EQ(e.m_request, "IRP_MJ_READ");
    EXPECT_EQ(e.m_pid, 2718u);
    EXPECT_EQ(e.m_time, local);
    EXPECT_EQ(e.m_processName, "");
}

TEST(IrpNames, MajorAndMinorNames)
{
    // The rows take both sides of the limits: major 0x1B has a name and 0x1C has none, and minor 8
    // is named while 9 is not. Unknown codes are printed in decimal, so 0x1C reads 28.
    struct
    {
        BYTE major;
        BYTE minor;
        const char* name;
        const char* second;
    } rows[] = {
        {0, 0, "IRP_MJ_CREATE", ""},
        {3, 0, "IRP_MJ_READ", "IRP_MN_NORMAL"},
        {4, 2, "IRP_MJ_WRITE", "IRP_MN_MDL"},
        {4, 8, "IRP_MJ_WRITE", "IRP_MN_COMPRESSED"},
        {3, 5, "IRP_MJ_READ", "Unknown Irp minor code (5)"},
        {3, 9, "IRP_MJ_READ", "Unknown Irp minor code (9)"},
        {0x0E, 0, "IRP_MJ_DEVICE_CONTROL", "User request"},
        {0x0E, 1, "IRP_MJ_DEVICE_CONTROL", "IRP_MN_SCSI_CLASS"},
        {0x1B, 0, "IRP_MJ_PNP", ""},
        {0x1C, 0, "Unknown Irp major code (28)", ""},
    };
    for (const auto& row : rows)
    {
        // A value no row expects, so a call that leaves the string untouched fails even where the
        // minor name should be empty.
        std::string second = "?";
        EXPECT_EQ(GetIrpName(row.major, row.minor, 0, &second), row.name);
        EXPECT_EQ(second, row.second) << row.name;
    }
}

TEST_F(FileQueueTest, AttachesFixedRemoteAndRamDisksOnlyAndTellsTheDeviceItsPid)
{
    const char* drives[][2] = {{"C", "fixed"},     {"D", "remote"},  {"E", "cdrom"},
                               {"F", "removable"}, {"G", "ramdisk"}, {"H", "unknown"}};
    // The drives must be set up before NewQueue, as the volumes are already attached when it
    // returns. All six share one root and one device path, which leaves the type as the sole
    // difference between them.
    for (const auto& d : drives)
        SetMachineSetting(std::string("Drive.") + d[0],
                          m_machine.Root() + ";\\Device\\HarddiskVolume1;" + d[1]);
    auto q = NewQueue();
    EXPECT_EQ(q->GetAttachedVolumes(), (std::vector<std::string>{"C:", "D:", "G:"}));
    CFileDetPusher pusher;
    CFileDetState state;
    ASSERT_EQ(pusher.GetState(state), ERROR_SUCCESS);
    EXPECT_EQ(state.clientPid, OWN_PID);
    // The device's own view, asked for over a separate connection: letters without colons, in the
    // order C, D, G.
    EXPECT_EQ(state.attached, "CDG");
    // FALSE detaches; the device's state below must lose D and keep the other two.
    EXPECT_TRUE(q->AttachVolume(FALSE, "D:"));
    ASSERT_EQ(pusher.GetState(state), ERROR_SUCCESS);
    EXPECT_EQ(state.attached, "CG");
    // A volume the device does not have is refused, and said so.
    EXPECT_FALSE(q->AttachVolume(TRUE, "Q:"));
    EXPECT_EQ(m_log.Count("Failed attaching to device Q:. error=3"), 1);
    // At its end the client detaches and closes the device.
    q.reset();
    // The order of these two results matters: the first call meets the broken connection, the next
    // one finds no device.
    EXPECT_EQ(pusher.GetState(state), ERROR_BROKEN_PIPE);
    EXPECT_EQ(pusher.GetState(state), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileQueueTest, TheReaderQueuesTheLinesOfWhatTheDeviceReportsInOrder)
{
    auto q = NewQueue();
    ASSERT_TRUE(q->StartThread());
    // A second start is refused while the thread of the first is running.
    EXPECT_FALSE(q->StartThread());
    CFileDetPusher pusher;
    std::vector<CFileDetPush> records;
    for (int i = 0; i < 120; ++i)
        records.push_back(FileRecord(77, "C:\\f" + std::to_string(i),
                                     i % 2 ? FILEDET_IRP_MJ_WRITE : FILEDET_IRP_MJ_READ));
    // Goes between f59 and f60. It must vanish without disturbing its neighbours, so 121 records
    // pushed give 120 lines.
    records.insert(records.begin() + 60, FileRecord(OWN_PID, "C:\\own"));
    ASSERT_EQ(pusher.Push(records), ERROR_SUCCESS);
    std::vector<std::string> files;
    // The lines may arrive over several polls, so `files` lies outside the lambda and keeps what
    // earlier polls took.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            std::string line;
            // The event is tested first, and Pop is tried only while it is signalled.
            while (WaitForSingleObject(m_lines, 0) == WAIT_OBJECT_0 && q->Pop(line))
            {
                CFileEvent e;
                e.FromString(line);
                files.push_back(e.m_file);
            }
            // At least 120 rather than exactly 120: a surplus line ends the wait at once and fails
            // the size check below, instead of running into the timeout.
            return files.size() >= 120;
        }));
    ASSERT_EQ(files.size(), 120u);
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(files[static_cast<size_t>(i)], "C:\\f" + std::to_string(i));
    // Nothing waits: the consumer's event is clear.
    EXPECT_EQ(WaitForSingleObject(m_lines, 0), WAIT_TIMEOUT);
    m_stop.Set();
    q->Shutdown();
}

TEST_F(FileQueueTest, ADeviceAnotherProgramHoldsIsAFailedOpenWithItsReason)
{
    // Has to hold the device before the queue is constructed, because the constructor is what
    // tries to open it.
    CFileDeviceHolder holder;
    ASSERT_TRUE(holder.IsHolding());
    // Built directly, since NewQueue would report the refused open as a failure.
    CFileQueue q(m_lines, m_stop, OWN_PID);
    EXPECT_FALSE(q.IsDeviceOpen());
    EXPECT_FALSE(q.IsEventOpen());
    // The same value as the 32 in the logged line: the reason is kept for the caller as well as
    // written to the log.
    EXPECT_EQ(q.GetOpenError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(m_log.Count("CreateFile failed!! error=32"), 1);
    // With no device open, a read reports failure to its caller.
    EXPECT_FALSE(q.ReadRecords());
}
