// The file-activity device with its scripted backend: pushed records come out of the log
// request byte for byte, numbered, with their loss flags, while the device's event is set;
// volumes and the client pid are what its client told it.
#include "ChildProcess.h"
#include "FileDeviceFixture.h"

#include "platform/devices/FileDetBackends.h"
#include "platform/devices/FileDetDevice.h"
#include "platform/devices/ScriptedFileDetBackend.h"
#include "platform/files/MachineRoot.h"

#include <unistd.h>

namespace
{
// The sequence number, time, length and offset keep their defaults here. A test that leaves the
// number and time so gets the device's own count and the moment of queuing.
CFileDetPush Record(const std::string& name, DWORD pid = 7, BYTE major = FILEDET_IRP_MJ_READ)
{
    CFileDetPush r;
    r.name = name;
    r.pid = pid;
    r.majorFunction = major;
    return r;
}

// Copies through memcpy because an offset into a byte vector promises no alignment for a DWORD.
// Nothing checks the range, so the caller must keep at + 4 within the buffer.
DWORD ReadDword(const std::vector<BYTE>& b, size_t at)
{
    DWORD v = 0;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}
} // namespace

class CScriptedFileDeviceTest : public CFileDeviceTest
{
  protected:
    // The drive map is written before the device opens, so the volumes are known by then. Q has no
    // entry, and the volumes test relies on that.
    void SetUp() override
    {
        SetMachineSetting("Drive.C", "/;\\Device\\HarddiskVolume1;fixed");
        SetMachineSetting("Drive.D", m_machine.Path("d") + ";\\Device\\HarddiskVolume2;remote");
        OpenFileDevice();
    }
    CFileDetPusher m_pusher;
};

TEST_F(CScriptedFileDeviceTest, PushedRecordsComeOutByteForByteWhileTheEventIsSet)
{
    // A zero timeout only polls: with nothing queued yet the event must be clear.
    EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_TIMEOUT);
    FILETIME before{};
    // Taken before the push, so it is a lower bound for the time the device gives the first
    // record, which brings none of its own.
    GetSystemTimeAsFileTime(&before);
    // Each accented letter is two bytes in UTF-8 but one UTF-16 unit, so this name has 16 bytes
    // and 14 units. That is why the expected size below is computed from the converted name.
    CFileDetPush write = Record("C:\\dir\\\xC3\xA9t\xC3\xA9.txt", 77, FILEDET_IRP_MJ_WRITE);
    write.minorFunction = 2;
    write.time = FILETIME{0x11223344u, 0x01D00000u};
    write.transferLength = 512;
    write.offset = 4096;
    ASSERT_EQ(m_pusher.Push({Record("C:\\a"), write}), ERROR_SUCCESS);
    // A notification event: it stays set, whoever looks, until the records are taken.
    EXPECT_EQ(WaitForSingleObject(m_event, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_OBJECT_0);

    std::vector<BYTE> buf;
    const auto bytes = Read(buf);
    ASSERT_TRUE(bytes) << GetLastError();
    // The name C:\a has four units.
    const DWORD first = FileDetRecordSize(4);
    // Record lengths are multiples of 8, so the record that follows starts on an 8-byte boundary
    // as well.
    EXPECT_EQ(first % 8, 0u);
    EXPECT_EQ(*bytes, first + FileDetRecordSize(Utf8ToUtf16(write.name).size()));
    // The first record: its length, number, type, the time it was queued (UTC, now).
    EXPECT_EQ(ReadDword(buf, 0), first);
    EXPECT_EQ(ReadDword(buf, 4), 1u);
    EXPECT_EQ(ReadDword(buf, 8), FILEDET_TYPE_IRP);
    // The low half of the time is at offset 16 and the high half at 20, the order of FILETIME's
    // own members.
    FILETIME queued{ReadDword(buf, 16), ReadDword(buf, 20)};
    EXPECT_GE(FileTimeToU64(queued), FileTimeToU64(before));
    EXPECT_EQ(buf[32], FILEDET_IRP_MJ_READ);
    EXPECT_EQ(ReadDword(buf, 56), 7u);
    // The name in UTF-16 from offset 88, with its NUL, zeros up to the next record.
    EXPECT_EQ(buf[88], 'C');
    EXPECT_EQ(buf[89], 0);
    // The fourth unit of the name: three units of two bytes each come before it.
    EXPECT_EQ(buf[88 + 6], 'a');
    // The four units fill bytes 88 to 95, so the loop starts at the NUL in 96 and goes on through
    // the padding.
    for (DWORD at = 88 + 8; at < first; ++at)
        EXPECT_EQ(buf[at], 0) << at;
    // The second, with every field given.
    const size_t s = first;
    // Offsets in the second record count from its own start, which is the length of the first.
    EXPECT_EQ(ReadDword(buf, s + 4), 2u);
    EXPECT_EQ(ReadDword(buf, s + 16), 0x11223344u);
    EXPECT_EQ(ReadDword(buf, s + 20), 0x01D00000u);
    EXPECT_EQ(buf[s + 32], FILEDET_IRP_MJ_WRITE);
    EXPECT_EQ(buf[s + 33], 2);
    EXPECT_EQ(ReadDword(buf, s + 56), 77u);
    EXPECT_EQ(ReadDword(buf, s + 64), 512u);
    EXPECT_EQ(ReadDword(buf, s + 72), 4096u);
    const auto recs = FileRecords(buf, *bytes);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].name, "C:\\dir\\\xC3\xA9t\xC3\xA9.txt");

    // Taken: the event is clear and a read finds nothing.
    EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_TIMEOUT);
    const auto none = Read(buf);
    // This tests that the request succeeded, not that it brought bytes: an empty queue is a
    // success with a count of 0.
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
}

TEST_F(CScriptedFileDeviceTest, RecordsBeyondOneReadComeInTheNextOnesWhole)
{
    // Each name has 3 + 40 = 43 units, and the letter changes from record to record.
    std::vector<CFileDetPush> records;
    for (int i = 0; i < 100; ++i)
        records.push_back(Record("C:\\" + std::string(40, static_cast<char>('a' + i % 26))));
    ASSERT_EQ(m_pusher.Push(records), ERROR_SUCCESS);
    // A buffer too small for even one record.
    std::vector<BYTE> buf;
    // The refused read must not consume anything: the loop below still expects the first record to
    // be number 1.
    EXPECT_FALSE(Read(buf, 100));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    DWORD expected = 1;
    int reads = 0;
    // The event drives the loop, so it has to stay set while records remain and clear with the
    // last one. Clearing it early would end the loop before expected reaches 101.
    while (WaitForSingleObject(m_event, 0) == WAIT_OBJECT_0)
    {
        const auto bytes = Read(buf);
        ASSERT_TRUE(bytes);
        ASSERT_LE(*bytes, FILEDET_LOG_BUFFER_SIZE);
        ++reads;
        for (const auto& r : FileRecords(buf, *bytes))
        {
            // The count runs on across reads, so a record lost, repeated or split at a buffer's
            // end would show as a wrong number.
            EXPECT_EQ(r.header.sequence, expected++);
            EXPECT_EQ(r.name.size(), 43u);
        }
    }
    EXPECT_EQ(expected, 101u);
    // Without a second read the test would prove nothing about records carried over.
    EXPECT_GT(reads, 1);

    // A name longer than one read can hold is cut so that its record fits.
    ASSERT_EQ(m_pusher.Push(Record("C:\\" + std::string(5000, 'n'))), ERROR_SUCCESS);
    const auto bytes = Read(buf);
    ASSERT_TRUE(bytes);
    const auto recs = FileRecords(buf, *bytes);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].name.size(), FILEDET_MAX_NAME_CHARS);
}

TEST_F(CScriptedFileDeviceTest, ExplicitSequenceNumbersMakeGapsAndLaterOnesCountOn)
{
    // The two records pushed between these carry no number. After 7 the device gives 8, and after
    // 20 it gives 21, so 9 to 19 form the gap.
    CFileDetPush a = Record("C:\\a"), c = Record("C:\\c");
    a.sequence = 7;
    c.sequence = 20;
    ASSERT_EQ(m_pusher.Push({a, Record("C:\\b"), c, Record("C:\\d")}), ERROR_SUCCESS);
    std::vector<BYTE> buf;
    const auto bytes = Read(buf);
    ASSERT_TRUE(bytes);
    std::vector<DWORD> numbers;
    for (const auto& r : FileRecords(buf, *bytes))
        numbers.push_back(r.header.sequence);
    EXPECT_EQ(numbers, (std::vector<DWORD>{7, 8, 20, 21}));
}

TEST_F(CScriptedFileDeviceTest, AFullQueueLosesRecordsAndTheNextOneSaysSo)
{
    // Three more than the queue holds, in a single push and with nobody reading meanwhile.
    std::vector<CFileDetPush> records(FILEDET_QUEUE_LIMIT + 3, Record("C:\\x"));
    std::vector<DWORD> results;
    // The call as a whole fails even though most records were queued; only the results per record
    // tell which ones got in.
    EXPECT_EQ(m_pusher.Push(records, &results), ERROR_NO_SYSTEM_RESOURCES);
    ASSERT_EQ(results.size(), records.size());
    // The last record that fits; the loop below covers the three after it.
    EXPECT_EQ(results[FILEDET_QUEUE_LIMIT - 1], ERROR_SUCCESS);
    for (size_t i = FILEDET_QUEUE_LIMIT; i < results.size(); ++i)
        EXPECT_EQ(results[i], ERROR_NO_SYSTEM_RESOURCES) << i;
    std::vector<BYTE> buf;
    size_t taken = 0;
    // Ends on an empty read as well as on a failed one, so the count below is what shows that the
    // whole queue came out.
    for (auto bytes = Read(buf); bytes && *bytes > 0; bytes = Read(buf))
        for (const auto& r : FileRecords(buf, *bytes))
        {
            // The queued records came before the loss, so none of them may carry a loss flag.
            EXPECT_EQ(r.header.type, FILEDET_TYPE_IRP);
            ++taken;
        }
    EXPECT_EQ(taken, FILEDET_QUEUE_LIMIT);

    // The lost ones kept their numbers: the next record follows a gap and carries the flag.
    ASSERT_EQ(m_pusher.Push({Record("C:\\after"), Record("C:\\later")}), ERROR_SUCCESS);
    const auto bytes = Read(buf);
    ASSERT_TRUE(bytes);
    const auto recs = FileRecords(buf, *bytes);
    ASSERT_EQ(recs.size(), 2u);
    // The first push used up numbers 1 to the limit + 3, counting its three lost records.
    EXPECT_EQ(recs[0].header.sequence, FILEDET_QUEUE_LIMIT + 4);
    EXPECT_EQ(recs[0].header.type, FILEDET_TYPE_IRP | FILEDET_FLAG_OVER_ALLOWANCE);
    // The flag goes with one record only, and the one after it is plain again.
    EXPECT_EQ(recs[1].header.type, FILEDET_TYPE_IRP);
}

TEST_F(CScriptedFileDeviceTest, VolumesAreThoseOfTheDriveMapAndTheStateTellsThemAndTheClientPid)
{
    // The rows run in order on one device, so they depend on each other: the second detach of C:
    // fails because the first has removed it.
    struct
    {
        DWORD code;
        const char* name;
        DWORD result;
    } rows[] = {
        {IOCTL_FILEDET_ATTACH, "d:", ERROR_SUCCESS},        // any case
        {IOCTL_FILEDET_ATTACH, "D:", ERROR_SUCCESS},        // again: nothing changes
        {IOCTL_FILEDET_ATTACH, "Q:", ERROR_PATH_NOT_FOUND}, // not in the drive map
        {IOCTL_FILEDET_ATTACH, "C", ERROR_INVALID_PARAMETER},
        {IOCTL_FILEDET_ATTACH, "CC:", ERROR_INVALID_PARAMETER},
        {IOCTL_FILEDET_ATTACH, "1:", ERROR_INVALID_PARAMETER},
        {IOCTL_FILEDET_ATTACH, "C:\\", ERROR_INVALID_PARAMETER},
        {IOCTL_FILEDET_DETACH, "C:", ERROR_SUCCESS},
        {IOCTL_FILEDET_DETACH, "C:", ERROR_NOT_FOUND},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Volume(row.code, row.name), row.result) << row.name;
    // A name without its NUL, or none at all.
    const BYTE unended[] = {'C', 0, ':', 0};
    DWORD n = 0;
    // These four bytes are C: in UTF-16 without the two zero bytes that should end it.
    EXPECT_FALSE(DeviceIoControl(m_device, IOCTL_FILEDET_ATTACH, unended, sizeof unended, nullptr,
                                 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(
        DeviceIoControl(m_device, IOCTL_FILEDET_ATTACH, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    CFileDetState state;
    ASSERT_EQ(m_pusher.GetState(state), ERROR_SUCCESS);
    EXPECT_EQ(state.clientPid, 1234u);
    // C: was detached above, and the volume attached as d: is told in upper case without its
    // colon.
    EXPECT_EQ(state.attached, "D");
}

TEST_F(CScriptedFileDeviceTest, BadRequestsAreRefused)
{
    DWORD n = 0;
    // Two bytes, where a pid is a DWORD of four.
    const WORD shortPid = 5;
    EXPECT_FALSE(DeviceIoControl(m_device, IOCTL_FILEDET_SET_CLIENT_PID, &shortPid, sizeof shortPid,
                                 nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(
        DeviceIoControl(m_device, IOCTL_FILEDET_GET_LOG, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A code the device does not handle gets another error than a known code with bad buffers.
    EXPECT_FALSE(DeviceIoControl(m_device, 0x84010, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

TEST_F(CScriptedFileDeviceTest, OnlyRootAndTheDevicesUserMayPush)
{
    // The child answers through its exit code, since a failed expectation in another process would
    // not reach this one: 11 means the push was not denied, 12 the state request.
    EXPECT_EQ(RunNobodyChild(
                  []
                  {
                      // Made inside the child, so that its requests come from the nobody account.
                      CFileDetPusher forged;
                      CFileDetState state;
                      if (forged.Push(Record("C:\\forged")) != ERROR_ACCESS_DENIED)
                          return 11;
                      return forged.GetState(state) == ERROR_ACCESS_DENIED ? 0 : 12;
                  }),
              0);
    std::vector<BYTE> buf;
    const auto bytes = Read(buf);
    ASSERT_TRUE(bytes);
    // The denied push must also have left nothing in the queue.
    EXPECT_EQ(*bytes, 0u);
}

TEST_F(CScriptedFileDeviceTest, WhenTheDeviceClosesPushesFindNoDeviceAndItsEventIsGone)
{
    // Both handles go, so that nothing in the test itself keeps the event or the device open.
    m_event.Close();
    m_device.Close();
    EXPECT_EQ(m_pusher.Push(Record("C:\\after")), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(OpenDeviceEvent(FILEDET_EVENT_NAME).IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A backend that only keeps the sink, so that a test reports what a kernel would.
class CSinkBackend final : public IFileDetBackend
{
  public:
    // Keeps a borrowed pointer: the sink belongs to the caller and must outlive its use here.
    DWORD Open(IFileDetSink& sink) override
    {
        m_sink = &sink;
        return ERROR_SUCCESS;
    }
    DWORD SetClientPid(DWORD) override { return ERROR_SUCCESS; }
    DWORD Attach(char) override { return ERROR_SUCCESS; }
    DWORD Detach(char) override { return ERROR_SUCCESS; }
    void Close() override {}
    // Null until the device's Open has handed over the sink, so tests use it only after that
    // succeeded.
    IFileDetSink* m_sink = nullptr;
};

TEST(FileDeviceLoss, ALossTheBackendReportsMarksTheNextRecordOnly)
{
    CTempMachine machine;
    auto backend = std::make_unique<CSinkBackend>();
    // Taken before the move below. Moving the unique_ptr passes on ownership but leaves the object
    // where it is, so the reference holds as long as the device keeps its backend.
    CSinkBackend& b = *backend;
    CFileDetDevice device(std::move(backend));
    ASSERT_EQ(device.Open(), ERROR_SUCCESS);
    CFileDetRecord r;
    r.name = u"C:\\x";
    // Two different losses before any record: their flags must add up, not replace each other.
    b.m_sink->ReportLoss(FILEDET_FLAG_OUT_OF_MEMORY);
    b.m_sink->ReportLoss(FILEDET_FLAG_OVER_ALLOWANCE);
    // The same record twice, so that only the loss can make the two types differ.
    ASSERT_EQ(b.m_sink->Deliver({r, r}), ERROR_SUCCESS);
    std::vector<BYTE> buf(FILEDET_LOG_BUFFER_SIZE);
    DWORD bytes = 0;
    ASSERT_EQ(device.Control(IOCTL_FILEDET_GET_LOG, nullptr, 0, buf.data(),
                             static_cast<DWORD>(buf.size()), &bytes, nullptr),
              ERROR_SUCCESS);
    const auto recs = FileRecords(buf, bytes);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].header.type,
              FILEDET_TYPE_IRP | FILEDET_FLAG_OUT_OF_MEMORY | FILEDET_FLAG_OVER_ALLOWANCE);
    EXPECT_EQ(recs[1].header.type, FILEDET_TYPE_IRP);
}

TEST(FileDeviceBackends, TheScriptedOneIsAlwaysThereTheLiveOneNeedsRoot)
{
    CTempMachine machine;
    // Asked before the setting is written, so this is the backend used by default.
    EXPECT_TRUE(IsDeviceBackendAvailable("mvfilesv2"));
    SetMachineSetting(FILEDET_BACKEND_SETTING, "live");
    // Tells which backend is chosen, not whether it can run: the child below finds the same choice
    // unavailable.
    EXPECT_TRUE(IsFileDetLive());
    EXPECT_EQ(RunNobodyChild(
                  []
                  {
                      // The error is looked at only when the backend was reported unavailable,
                      // because || stops at the first true side.
                      if (IsDeviceBackendAvailable(FILEDET_DRIVER_NAME) ||
                          GetLastError() != ERROR_ACCESS_DENIED)
                          return 11;
                      if (GetFileDetBackendProblem().find("root") == std::string::npos)
                          return 12;
                      // Nor does the device open.
                      return OpenDevice(FILEDET_DEVICE_PATH, GENERIC_READ, 0, 0).IsOpen() ? 13 : 0;
                  }),
              0);
}
