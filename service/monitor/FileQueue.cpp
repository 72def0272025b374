/*
 * Turns the records of a file-activity device into text lines and hands them to a consumer thread.
 * The constructor opens the device, attaches the volumes and opens the driver's event; StartThread
 * then runs a loop that waits on that event, reads one buffer, walks its records and appends the
 * resulting lines to a queue. That queue, its last logged size and the consumer's event change
 * together under one mutex, while the record counters and the last sequence number belong to the
 * walk and take no lock. For the end, the stop event must be set before Shutdown, and the thread
 * has to be gone before the device is closed.
 */
#include "service/monitor/FileQueue.h"

#include "common/log/Log.h"
#include "common/model/RecordText.h"
#include "common/threads/ThreadApi.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/DeviceEvent.h"
#include "platform/files/DriveMap.h"
#include "platform/sync/Wait.h"
#include "service/logwindow/LogDlg.h"
#include "service/monitor/IrpNames.h"

#include <algorithm>
#include <cstring>

namespace
{
// The longest volume name the device takes, in characters.
constexpr size_t MAX_VOLUME_CHARS = 10;
// How long the reader rests when the device's event was set but it had nothing.
constexpr DWORD EMPTY_READ_PAUSE_MS = 100;
// This pause keeps the loop from spinning when a read fails while the driver's event is still set.
constexpr DWORD FAILED_READ_PAUSE_MS = 5;
constexpr int STOP_TEST_RECORDS = 16;
} // namespace

CFileQueue::CFileQueue(CEvent& consumerEvent, const CEvent& stopEvent, DWORD ownPid)
    : m_consumerEvent(consumerEvent), m_stopEvent(stopEvent), m_ownPid(ownPid)
{
    m_device =
        OpenDevice(FILEDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, FILE_FLAG_OVERLAPPED);
    if (!m_device.IsOpen())
    {
        m_openError = GetLastError();
        LogCritical(nullptr, 0, "CreateFile failed!! error=%lu",
                    static_cast<unsigned long>(m_openError));
    }
    else
        AttachVolumes(TRUE);
    m_driverEvent = OpenDeviceEvent(FILEDET_EVENT_NAME);
    if (!m_driverEvent.IsOpen())
    {
        // A failed open that left no error code still has to give a nonzero reason, as 0 in
        // m_openError stands for no error.
        const DWORD error = GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
        // The device's error came first and is kept; the event's error is stored only when the
        // device opened.
        if (m_openError == 0)
            m_openError = error;
        LogError(nullptr, 0, "OpenEvent failed! error=%lu", static_cast<unsigned long>(error));
    }
}

CFileQueue::~CFileQueue()
{
    // The reader thread uses the device and its event, so it is ended before either is closed.
    Shutdown();
    AttachVolumes(FALSE);
    m_driverEvent.Close();
    std::lock_guard lock(m_cs);
    m_queue.clear();
}

BOOL CFileQueue::SetClientPid()
{
    DWORD n = 0;
    if (DeviceIoControl(m_device, IOCTL_FILEDET_SET_CLIENT_PID, &m_ownPid, sizeof m_ownPid, nullptr,
                        0, &n, nullptr))
        return TRUE;
    LogError(nullptr, 0, "Failed to set client pid. error=%lu",
             static_cast<unsigned long>(GetLastError()));
    return FALSE;
}

BOOL CFileQueue::AttachVolumes(BOOL attach)
{
    if (!m_device.IsOpen())
        return FALSE;
    BOOL all = TRUE;
    if (!attach)
    {
        // The call stands before "&& all" so that one failed detach does not keep the remaining
        // volumes from being tried.
        for (const auto& name : m_volumes)
            all = AttachVolume(FALSE, name.c_str()) && all;
        m_volumes.clear();
        m_device.Close();
        return all;
    }
    all = SetClientPid();
    // Each root such as "C:\" takes 4 bytes with its terminator, so 26 drives need 104 bytes and
    // one more for the empty string that ends the list.
    char drives[4 * 26 + 2] = {};
    const DWORD n = GetLogicalDriveStrings(sizeof drives, drives);
    // A result not below the buffer's size means that the list did not fit, and then no drive is
    // walked. Otherwise each step skips one root and its terminator until the empty string.
    for (const char* root = drives; n < sizeof drives && *root; root += std::strlen(root) + 1)
    {
        const UINT type = GetDriveType(root);
        if (type <= DRIVE_REMOVABLE || type == DRIVE_CDROM)
            continue;
        const std::string name{root[0], ':'};
        // Only a volume that was attached is remembered, so the later detach goes to those alone.
        // A failure makes the result FALSE but the other drives are still tried.
        if (AttachVolume(TRUE, name.c_str()))
            m_volumes.push_back(name);
        else
            all = FALSE;
    }
    return all;
}

BOOL CFileQueue::AttachVolume(BOOL attach, const char* name)
{
    std::u16string wide =
        Utf8ToUtf16(std::string_view(name ? name : "").substr(0, MAX_VOLUME_CHARS));
    // The terminator is part of what the device gets: "C:" goes out as 3 units, 6 bytes.
    wide.push_back(u'\0');
    DWORD n = 0;
    if (DeviceIoControl(m_device, attach ? IOCTL_FILEDET_ATTACH : IOCTL_FILEDET_DETACH, wide.data(),
                        static_cast<DWORD>(wide.size() * sizeof(char16_t)), nullptr, 0, &n,
                        nullptr))
        return TRUE;
    // A failed detach is told by the result only; the log gets failed attaches.
    if (attach)
        LogError(nullptr, 0, "Failed %s to device %s. error=%lu", "attaching", name,
                 static_cast<unsigned long>(GetLastError()));
    return FALSE;
}

BOOL CFileQueue::StartThread()
{
    // The pointer stays set until Shutdown deletes the thread, so a reader that has already ended
    // by itself also blocks a second start.
    if (m_thread)
        return FALSE;
    m_thread = BeginWorkerThread(&CFileQueue::ThreadProc, this, "File Queue");
    return m_thread != nullptr;
}

BOOL CFileQueue::Push(const std::string& line)
{
    std::deque<std::string> lines{line};
    Append(lines);
    return TRUE;
}

void CFileQueue::Append(std::deque<std::string>& lines)
{
    std::lock_guard lock(m_cs);
    for (auto& line : lines)
        m_queue.push_back(std::move(line));
    const size_t size = m_queue.size();
    // The size is logged per 100 lines of growth, not per append: after a report at 100 the next
    // one comes at 200 or more. Pop reports the way down by the same distance.
    if (size >= m_reportedSize + 100)
    {
        LogDebug(nullptr, 0, "FQ size: %d", static_cast<int>(size));
        m_reportedSize = size;
    }
    // Set while the lock is held, as Pop resets the event under the same lock; otherwise a reset
    // for an empty queue could follow this set and leave the new lines unannounced.
    m_consumerEvent.Set();
}

BOOL CFileQueue::Pop(std::string& line)
{
    std::vector<std::string> lines;
    // When nothing waits, the caller's line keeps its old content.
    if (!Pop(lines, 1))
        return FALSE;
    line = std::move(lines.front());
    return TRUE;
}

BOOL CFileQueue::Pop(std::vector<std::string>& lines, size_t most)
{
    lines.clear();
    std::lock_guard lock(m_cs);
    while (lines.size() < most && !m_queue.empty())
    {
        lines.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
    }
    const size_t size = m_queue.size();
    // Falling from a report at 250, the next one comes at 150 or less, or when the queue runs
    // empty. A call that took nothing does not report.
    if (!lines.empty() && (m_reportedSize >= size + 100 || (size == 0 && m_reportedSize > 0)))
    {
        LogDebug(nullptr, 0, "FQ size: %d", static_cast<int>(size));
        m_reportedSize = size;
    }
    // The event is cleared only once the queue is empty, so a consumer that took part of the lines
    // is woken again for the rest.
    if (size == 0)
        m_consumerEvent.Reset();
    return !lines.empty();
}

size_t CFileQueue::GetSize()
{
    std::lock_guard lock(m_cs);
    return m_queue.size();
}

void CFileQueue::Shutdown()
{
    if (!m_thread)
        return;
    // The thread first gets 100 ms to end by itself on the stop event its owner has set; only then
    // is it asked to stop, with 1000 ms more. The object is deleted only after one of the two
    // succeeded.
    if (m_thread->WaitForEnd(100) != WAIT_OBJECT_0 && !CMVThread::StopOrDetach(m_thread, 1000))
    {
        LogError(nullptr, 0, "FileQueue thread not responding => terminated!");
        return;
    }
    delete m_thread;
    m_thread = nullptr;
}

UINT CFileQueue::ThreadProc(void* param)
{
    // No exception may leave the thread's entry function, so it is turned into a log line and the
    // exit code 1.
    try
    {
        return static_cast<CFileQueue*>(param)->Run();
    }
    catch (...)
    {
        LogUser(nullptr, 0, "ERROR: Exception in file queue thread! code=%lu. Thread terminated.",
                0ul);
        return 1;
    }
}

UINT CFileQueue::Run()
{
    for (;;)
    {
        // The order of the list gives the results their meaning: WAIT_OBJECT_0 is the stop,
        // WAIT_OBJECT_0 + 1 the driver's event.
        const DWORD rc = WaitForMultipleObjects({&m_stopEvent, &m_driverEvent}, FALSE, INFINITE);
        if (rc == WAIT_OBJECT_0)
        {
            LogDebug(nullptr, 0, "FileQueue: Stop event -> Exiting thread.");
            return 0;
        }
        if (rc != WAIT_OBJECT_0 + 1)
        {
            LogError(nullptr, 0,
                     "FileQueue: Unexpected result from multiple wait: %lu. Exiting file queue "
                     "thread.",
                     static_cast<unsigned long>(rc));
            return 1;
        }
        // The device's event stays set while records wait: the next read follows at once.
        if (!ReadRecords())
        {
            // The pause waits on the stop event instead of sleeping, so that a stop cuts it short.
            WaitForSingleObject(m_stopEvent, FAILED_READ_PAUSE_MS);
            continue;
        }
        // A wait of 0 ms only asks whether the event is still set. If not, the device has been
        // drained, and the counters start again for the next burst, with a summary first if
        // records were lost in this one.
        if (WaitForSingleObject(m_driverEvent, 0) != WAIT_OBJECT_0)
        {
            if (m_recordLoss)
            {
                LogDebug(nullptr, 0,
                         "MVFileSv queue cleared. %d records retrieved (%d Read/Write IRP:s)",
                         m_records, m_readWrites);
                m_recordLoss = FALSE;
            }
            m_records = 0;
            m_readWrites = 0;
        }
    }
}

BOOL CFileQueue::ReadRecords()
{
    if (!m_device.IsOpen())
        return FALSE;
    BYTE buffer[FILEDET_LOG_BUFFER_SIZE];
    DWORD bytes = 0;
    if (!DeviceIoControl(m_device, IOCTL_FILEDET_GET_LOG, nullptr, 0, buffer, sizeof buffer, &bytes,
                         nullptr))
    {
        LogDebug(nullptr, 0, "Failed to get MVFileSv records. error=%lu",
                 static_cast<unsigned long>(GetLastError()));
        return FALSE;
    }
    if (bytes == 0)
    {
        LogDebug(nullptr, 0, "No MVFileSv records! Sleeping.");
        WaitForSingleObject(m_stopEvent, EMPTY_READ_PAUSE_MS);
        // An empty read counts as a success, since the pause has been taken here and Run would
        // otherwise add its own for a failed read.
        return TRUE;
    }
    std::deque<std::string> lines = WalkRecords(buffer, std::min<DWORD>(bytes, sizeof buffer));
    // Append sets the consumer's event even for an empty batch, so a read that gave no lines must
    // not reach it.
    if (!lines.empty())
        Append(lines);
    return TRUE;
}

std::deque<std::string> CFileQueue::WalkRecords(const BYTE* buffer, DWORD bytes)
{
    std::deque<std::string> lines;
    int walked = 0;
    for (DWORD at = 0; at < bytes; ++walked)
    {
        // A stop ends the walk; asked every few records, as asking costs a system call.
        if (walked % STOP_TEST_RECORDS == 0 && WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0)
            break;
        DWORD length = 0;
        if (bytes - at >= sizeof length)
            std::memcpy(&length, buffer + at, sizeof length);
        else
            length = bytes - at; // a piece too short to hold its length
        // A zero length would leave the walk at the same offset for good.
        if (length == 0)
            break;
        // Both are tested because the length is the record's own claim, while the header is copied
        // from the bytes that are really left.
        if (length < sizeof(FILEDET_LOG_RECORD) || bytes - at < sizeof(FILEDET_LOG_RECORD))
        {
            LogError(nullptr, 0,
                     "MVFileSv record shorter than its header! offset=%lu, length=%lu, bytes=%lu",
                     static_cast<unsigned long>(at), static_cast<unsigned long>(length),
                     static_cast<unsigned long>(bytes));
            break;
        }
        FILEDET_LOG_RECORD h;
        // Copied rather than cast, as a record may start at an offset that does not suit the
        // alignment of the structure.
        std::memcpy(&h, buffer + at, sizeof h);
        // The name and its terminator lie inside the record and the bytes returned.
        const DWORD end = bytes - at < length ? bytes : at + length;
        // With at=4000, length=2000 and bytes=5000 the end is 5000, not 6000. The test subtracts
        // because at + length could overflow for a huge length.
        std::u16string name;
        bool terminated = false;
        // A character needs two bytes, low byte first, so an odd byte before the end is not read
        // as half of one.
        for (DWORD p = at + FILEDET_NAME_OFFSET; p + 1 < end; p += 2)
        {
            const char16_t c = static_cast<char16_t>(buffer[p] | (buffer[p + 1] << 8));
            if (c == 0)
            {
                terminated = true;
                break;
            }
            name += c;
        }
        if (!terminated)
        {
            LogError(nullptr, 0,
                     "MVFileSv record without the end of its name! offset=%lu, length=%lu, "
                     "bytes=%lu",
                     static_cast<unsigned long>(at), static_cast<unsigned long>(length),
                     static_cast<unsigned long>(bytes));
            break;
        }
        at += length;
        // Counts a record of any type once its header and name have passed; m_readWrites counts
        // only those that became lines.
        ++m_records;
        // 0 means that no record has been seen yet. A gap is only logged: after 7, a 10 gives
        // expected=8, found=10, and the walk goes on from 10.
        if (m_lastSequence != 0 && h.sequence != m_lastSequence + 1)
            LogDebug(nullptr, 0, "MVFileSv sequence gap! expected=%lu, found=%lu",
                     static_cast<unsigned long>(m_lastSequence + 1),
                     static_cast<unsigned long>(h.sequence));
        m_lastSequence = h.sequence;

        // The same field carries the type and the loss flags; the flags are tested after the type,
        // so a record that gave a line can report a loss as well.
        const DWORD type = h.type & FILEDET_TYPE_MASK;
        if (type == FILEDET_TYPE_IRP)
        {
            if (h.pid == m_ownPid)
                LogDebug(nullptr, 0, "*** QuillorvaneSrv file activity record: %d, %s",
                         static_cast<int>(h.majorFunction), Utf16ToUtf8(name).c_str());
            else if (h.majorFunction != FILEDET_IRP_MJ_READ &&
                     h.majorFunction != FILEDET_IRP_MJ_WRITE)
                LogDebug(nullptr, 0, "*** Non Read/Write IRP! Major=%lu ***",
                         static_cast<unsigned long>(h.majorFunction));
            else if (name.size() >= 2 && name.substr(0, 3).find(u'<') == std::u16string::npos)
            {
                // Reached only by names of two or more characters without '<' among the first
                // three: "C:\a" gives a line, "<a>" is passed over without a log entry.
                lines.push_back(FormatRecord(h, name));
                ++m_readWrites;
            }
        }
        else if (type == FILEDET_TYPE_FASTIO)
            LogDebug(nullptr, 0, "*** FASTIO record! ***");
        else
            LogDebug(nullptr, 0, "*** Unknown log record type! ***");

        if (h.type & FILEDET_FLAG_OUT_OF_MEMORY)
        {
            LogDebug(nullptr, 0, "M %08X SYSTEM OUT OF MEMORY", static_cast<unsigned>(h.sequence));
            // Stays set over later reads until Run finds the device drained and reports it.
            m_recordLoss = TRUE;
        }
        if (h.type & FILEDET_FLAG_OVER_ALLOWANCE)
        {
            LogDebug(nullptr, 0, "M %08X EXCEEDED MEMORY ALLOWANCE",
                     static_cast<unsigned>(h.sequence));
            m_recordLoss = TRUE;
        }
    }
    return lines;
}

std::string CFileQueue::FormatRecord(const FILEDET_LOG_RECORD& record, std::u16string_view name)
{
    FILETIME local{};
    FileTimeToLocalFileTime(&record.time, &local);
    // A Linux file name may hold what would split the line.
    std::string file = Utf16ToUtf8(name);
    ReplaceRecordBreaks(file);
    const bool transfer =
        record.majorFunction == FILEDET_IRP_MJ_READ || record.majorFunction == FILEDET_IRP_MJ_WRITE;
    // For requests other than read and write the line shows 0 for both numbers, though GetIrpName
    // still gets the record's own offset.
    const DWORD offset = transfer ? record.offset : 0;
    const DWORD length = transfer ? record.transferLength : 0;
    return std::to_string(record.sequence) + '\t' + FileTimeField(local) + "\t\t" +
           std::to_string(record.pid) + '\t' +
           GetIrpName(record.majorFunction, record.minorFunction, record.offset) + '\t' + file +
           "\tOffset: " + SignedDecimal(offset) + " Length: " + SignedDecimal(length);
}
