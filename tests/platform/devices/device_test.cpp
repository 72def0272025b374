/*
 * Drives the process-creation device from both ends within one program: notices are pushed in as a
 * driver would deliver them and read back through device controls. The fixture has already opened,
 * set up and started the device and opened its event, so each fixture test begins with an empty
 * queue and sequence number 1 next. Pushed notices either complete a waiting read or queue up and
 * signal the event; a read then returns as many whole records as fit. The last test runs without
 * the fixture, to see what happens when nobody has the device open.
 */
#include "ChildProcess.h"
#include "DeviceFixture.h"

#include "platform/base/Errors.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/sync/Wait.h"

#include <unistd.h>

TEST_F(CDeviceTest, DeliversPushedNoticesInOrderWithSequenceNumbers)
{
    // Nothing has been pushed yet, so the event must start clear.
    EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_TIMEOUT);
    CProcDetPusher pusher;
    ASSERT_EQ(pusher.Push("first\t1", PROCDET_NOTICE_CREATED), ERROR_SUCCESS);
    ASSERT_EQ(pusher.Push("", PROCDET_NOTICE_IMAGE_LOADED), ERROR_SUCCESS);
    ASSERT_EQ(pusher.Push("dritt \xC3\xA9\xF0\x9F\x98\x80", PROCDET_NOTICE_ENDED), ERROR_SUCCESS);
    // The event tells the reader, once.
    EXPECT_EQ(WaitForSingleObject(m_event, 10000), WAIT_OBJECT_0);
    // The wait before took the signal. Three pushes left one signal, not three, so a reader must
    // take all the records it gets and not count wakes.
    EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_TIMEOUT);

    std::vector<BYTE> buf;
    // The sizes are 36, 22 and 40 bytes, 98 in all. The third text has 9 UTF-16 units: six plain
    // characters, one for the accented letter and a surrogate pair for the last.
    const DWORD bytes = Read(buf);
    // Back to back: 20 bytes of header and the UTF-16 text with its NUL, each.
    EXPECT_EQ(bytes, ProcDetRecordSize(7) + ProcDetRecordSize(0) + ProcDetRecordSize(9));
    const auto recs = WalkRecords(buf, bytes);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].sequence, 1u);
    EXPECT_EQ(recs[0].kind, PROCDET_NOTICE_CREATED);
    EXPECT_EQ(recs[0].text, "first\t1");
    // The length is in UTF-16 units and leaves out the NUL.
    EXPECT_EQ(recs[0].textLength, 7u);
    EXPECT_EQ(recs[1].sequence, 2u);
    EXPECT_EQ(recs[1].text, "");
    EXPECT_EQ(recs[2].sequence, 3u);
    EXPECT_EQ(recs[2].kind, PROCDET_NOTICE_ENDED);
    EXPECT_EQ(recs[2].text, "dritt \xC3\xA9\xF0\x9F\x98\x80");
    // Byte for byte: the text starts at offset 20, little-endian UTF-16.
    EXPECT_EQ(buf[20], 'f');
    EXPECT_EQ(buf[21], 0);
    // Seven units take 14 bytes, so the NUL fills bytes 34 and 35 and the next record starts at
    // 36.
    EXPECT_EQ(buf[20 + 14], 0);
    EXPECT_EQ(buf[20 + 15], 0);
    EXPECT_EQ(buf[ProcDetRecordSize(7)], 2); // the second record's sequence number
}

TEST_F(CDeviceTest, ExplicitSequenceNumbersMakeGapsAndLaterOnesCountOn)
{
    CProcDetPusher pusher;
    // The third argument sets the sequence number, and a push without it takes the last number
    // plus one. The result is 7, 8, 10, 11, where the missing 9 looks to a reader like a lost
    // notice.
    ASSERT_EQ(pusher.Push("a", 0, 7), ERROR_SUCCESS);
    ASSERT_EQ(pusher.Push("b"), ERROR_SUCCESS);
    ASSERT_EQ(pusher.Push("c", 0, 10), ERROR_SUCCESS);
    ASSERT_EQ(pusher.Push("d"), ERROR_SUCCESS);
    std::vector<BYTE> buf;
    // The walk takes the buffer by reference, so it sees the filled bytes whichever argument is
    // evaluated first.
    const auto recs = WalkRecords(buf, Read(buf));
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].sequence, 7u);
    EXPECT_EQ(recs[1].sequence, 8u);
    EXPECT_EQ(recs[2].sequence, 10u);
    EXPECT_EQ(recs[3].sequence, 11u);
}

TEST_F(CDeviceTest, AWaitingReadCompletesWhenANoticeArrives)
{
    std::vector<BYTE> buf;
    // The buffer, the event and the OVERLAPPED belong to the pending read and must outlive it. The
    // event is manual-reset, so waiting on it does not clear it.
    CEvent done(TRUE, FALSE);
    OVERLAPPED ov;
    // An ASSERT inside the helper returns from the helper alone; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(StartWaitingRead(buf, done, ov));
    DWORD bytes = 0;
    // With FALSE the call polls: a read still pending gives ERROR_IO_INCOMPLETE instead of
    // blocking.
    EXPECT_FALSE(GetOverlappedResult(m_device, &ov, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT);

    ASSERT_EQ(PushProcDetNotice("late"), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(m_device, &ov, &bytes, FALSE));
    EXPECT_EQ(bytes, ProcDetRecordSize(4));
    const auto recs = WalkRecords(buf, bytes);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].text, "late");
    // The waiting read took it: nothing waits, the event stays clear.
    EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_TIMEOUT);
}

TEST_F(CDeviceTest, ABufferTooSmallKeepsTheRecordsForTheNextRead)
{
    ASSERT_EQ(PushProcDetNotice("0123456789"), ERROR_SUCCESS);
    ASSERT_EQ(PushProcDetNotice("abc"), ERROR_SUCCESS);
    ASSERT_EQ(WaitForSingleObject(m_event, 10000), WAIT_OBJECT_0);

    // The first record needs 20 + 2 * 11 = 42 bytes and gets 41. The read fails at once instead of
    // waiting or cutting the text.
    std::vector<BYTE> small(ProcDetRecordSize(10) - 1, 0);
    DWORD bytes = 99;
    EXPECT_FALSE(DeviceIoControl(m_device, IOCTL_PROCDET_READ, nullptr, 0, small.data(),
                                 static_cast<DWORD>(small.size()), &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(bytes, 0u);

    // Room for the first record only: the second stays, and the event says so.
    std::vector<BYTE> buf;
    // The two records need 42 + 28 = 70 bytes and the buffer has 69, so the read returns 42.
    const DWORD first = Read(buf, ProcDetRecordSize(10) + ProcDetRecordSize(3) - 1);
    auto recs = WalkRecords(buf, first);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].text, "0123456789");
    // The signal of the pushes was taken above, so this one can only have been raised since, for
    // the record left over.
    EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_OBJECT_0);
    recs = WalkRecords(buf, Read(buf));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].text, "abc");
    EXPECT_EQ(recs[0].sequence, 2u);
}

TEST_F(CDeviceTest, NoticesNeedAStartedDeviceAndARecordThatFitsARead)
{
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(m_device, IOCTL_PROCDET_STOP, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(PushProcDetNotice("while stopped"), ERROR_INVALID_STATE);
    ASSERT_TRUE(
        DeviceIoControl(m_device, IOCTL_PROCDET_START, nullptr, 0, nullptr, 0, &n, nullptr));
    // The longest text whose record still fits: the header comes off, two bytes go to each unit,
    // and one unit is kept for the NUL.
    const std::string largest((PROCDET_READ_BUFFER_SIZE - PROCDET_RECORD_TEXT_OFFSET) / 2 - 1, 'x');
    EXPECT_EQ(PushProcDetNotice(largest + "x"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PushProcDetNotice(largest), ERROR_SUCCESS);
    std::vector<BYTE> buf;
    // The full size also shows that neither refused notice was queued ahead of this one.
    EXPECT_EQ(Read(buf), PROCDET_READ_BUFFER_SIZE);
}

TEST_F(CDeviceTest, RefusesUnknownControlsAndAWrongSetupBlock)
{
    DWORD n = 0;
    // One byte longer than the block the fixture's setup call gets accepted.
    const BYTE block[PROCDET_SETUP_SIZE + 1] = {};
    EXPECT_FALSE(DeviceIoControl(m_device, 0x84000024, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(DeviceIoControl(m_device, IOCTL_PROCDET_SETUP, block, sizeof block, nullptr, 0, &n,
                                 nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A read without a buffer is refused as a bad parameter; it does not wait, although nothing is
    // queued.
    EXPECT_FALSE(
        DeviceIoControl(m_device, IOCTL_PROCDET_READ, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CDeviceTest, ClosingTheLastHandleCancelsTheWaitingReadAndEndsTheDevice)
{
    std::vector<BYTE> buf;
    CEvent done(TRUE, FALSE);
    OVERLAPPED ov;
    ASSERT_NO_FATAL_FAILURE(StartWaitingRead(buf, done, ov));
    DWORD bytes = 0;
    // A second handle of the program shares the device; closing it cancels nothing.
    CDeviceHandle second = OpenDevice(PROCDET_DEVICE_PATH, GENERIC_READ, 0, FILE_FLAG_OVERLAPPED);
    ASSERT_TRUE(second.IsOpen());
    second.Close();
    EXPECT_FALSE(GetOverlappedResult(m_device, &ov, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    m_device.Close();
    // Cancelling also signals the read's event, so a thread waiting on it wakes and finds the
    // abort code.
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(m_device, &ov, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    // Nobody has the device any more: pushes find no device, its event is gone.
    EXPECT_EQ(PushProcDetNotice("after"), ERROR_FILE_NOT_FOUND);
    // The fixture's m_event is still open here, yet it does not keep the name alive: the event can
    // be found only while the device is open.
    EXPECT_FALSE(OpenDeviceEvent(PROCDET_EVENT_NAME).IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(CDeviceTest, EveryEventHandleIsAViewOfTheOneEvent)
{
    CWaitable other = OpenDeviceEvent(PROCDET_EVENT_NAME);
    ASSERT_TRUE(other.IsOpen());
    other.Close();
    ASSERT_EQ(PushProcDetNotice("x"), ERROR_SUCCESS);
    // Closing one handle ended only its own waits.
    EXPECT_EQ(WaitForSingleObject(m_event, 10000), WAIT_OBJECT_0);
}

TEST_F(CDeviceTest, OnlyRootAndTheDevicesUserMayPush)
{
    // The child turns the expected refusal into exit code 0 and anything else into 11.
    ASSERT_EQ(
        RunNobodyChild([] { return PushProcDetNotice("forged") == ERROR_ACCESS_DENIED ? 0 : 11; }),
        0);
    // The refused push left nothing behind.
    ASSERT_EQ(PushProcDetNotice("genuine"), ERROR_SUCCESS);
    std::vector<BYTE> buf;
    const DWORD bytes = Read(buf);
    const auto recs = WalkRecords(buf, bytes);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].text, "genuine");
    // Number 1 shows that the refused push did not use up a sequence number either.
    EXPECT_EQ(recs[0].sequence, 1u);
}

TEST(DeviceOpen, UnknownDevicesAndEventsAreNotFound)
{
    CTempMachine machine;
    EXPECT_FALSE(OpenDevice("\\\\.\\NoSuchDevice", GENERIC_READ, 0, 0).IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(OpenDevice("C:\\MVObSrvr1", GENERIC_READ, 0, 0).IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(OpenDeviceEvent(PROCDET_EVENT_NAME).IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(PushProcDetNotice("nobody listens"), ERROR_FILE_NOT_FOUND);
    // Availability is about the backend, not an open device: it holds here although the push just
    // before found nobody listening.
    EXPECT_TRUE(IsDeviceBackendAvailable("mvobsrvr1"));
    EXPECT_FALSE(IsDeviceBackendAvailable("NoSuchDriver"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}
