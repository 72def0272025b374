/*
 * Turns the requests a backend delivers into a bounded queue of ready headers and names, which the
 * reader drains through Control with IOCTL_FILEDET_GET_LOG. Deliver numbers and queues them,
 * TakeRecords writes whole records into the reader's buffer, and the event tells the reader that
 * something is waiting. Both sides share the queue and the pending loss flags under m_cs, and the
 * event is set and reset under that lock too, so its state matches the queue.
 */
#include "platform/devices/FileDetDevice.h"

#include "platform/base/Clock.h"
#include "platform/base/Errors.h"

#include <cstring>

namespace
{
// One record at `at`: its header (whose length is set), the name and the zeros after it.
void WriteRecord(BYTE* at, const FILEDET_LOG_RECORD& header, std::u16string_view name)
{
    std::memset(at, 0, header.length);
    std::memcpy(at, &header, sizeof header);
    BYTE* p = at + FILEDET_NAME_OFFSET;
    for (const char16_t c : name)
    {
        *p++ = static_cast<BYTE>(c & 0xFF);
        *p++ = static_cast<BYTE>(c >> 8);
    }
}
} // namespace

FILEDET_LOG_RECORD FileDetHeader(const CFileDetRequest& request, DWORD sequence, DWORD length)
{
    FILEDET_LOG_RECORD h{};
    h.length = length;
    h.sequence = sequence;
    h.type = request.type;
    h.time = request.time;
    h.majorFunction = request.majorFunction;
    h.minorFunction = request.minorFunction;
    h.pid = request.pid;
    h.transferLength = request.transferLength;
    h.offset = request.offset;
    return h;
}

void AppendFileDetRecord(std::vector<BYTE>& buffer, DWORD sequence, const CFileDetRecord& record)
{
    // A name of 4 characters takes 88 + 10 = 98 bytes with its NUL, rounded up to 104.
    const FILEDET_LOG_RECORD h =
        FileDetHeader(record, sequence, FileDetRecordSize(record.name.size()));
    const size_t at = buffer.size();
    buffer.resize(at + h.length);
    WriteRecord(buffer.data() + at, h, record.name);
}

CFileDetDevice::CFileDetDevice(std::unique_ptr<IFileDetBackend> backend)
    : m_backend(std::move(backend))
{
}

CFileDetDevice::~CFileDetDevice()
{
    // Only an opened backend is closed, and before the members its records go to are destroyed.
    if (m_opened)
        m_backend->Close();
}

DWORD CFileDetDevice::Open()
{
    // Made before the backend opens, because records may arrive from then on and Deliver sets the
    // event.
    m_event = std::make_unique<CDeviceEvent>(FILEDET_EVENT_NAME, true);
    const DWORD rc = m_backend->Open(*this);
    m_opened = rc == ERROR_SUCCESS;
    return rc;
}

// Expects a letter, a colon and a NUL in UTF-16LE, so the bytes 63 00 3A 00 00 00 (hex) give 'C'.
// The result 0 stands for any other input.
char CFileDetDevice::VolumeLetter(const void* in, DWORD inSize)
{
    if (!in || inSize < 6)
        return 0;
    const BYTE* b = static_cast<const BYTE*>(in);
    const char16_t c0 = static_cast<char16_t>(b[0] | (b[1] << 8));
    const char16_t c1 = static_cast<char16_t>(b[2] | (b[3] << 8));
    const char16_t c2 = static_cast<char16_t>(b[4] | (b[5] << 8));
    if (c1 != u':' || c2 != 0)
        return 0;
    if (c0 >= u'a' && c0 <= u'z')
        return static_cast<char>(c0 - u'a' + 'A');
    if (c0 >= u'A' && c0 <= u'Z')
        return static_cast<char>(c0);
    return 0;
}

DWORD CFileDetDevice::Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                              DWORD* returned, const std::shared_ptr<CIoRequest>&)
{
    if (returned)
        *returned = 0;
    switch (code)
    {
    case IOCTL_FILEDET_SET_CLIENT_PID:
    {
        if (!in || inSize < sizeof(DWORD))
            return ERROR_INVALID_PARAMETER;
        DWORD pid = 0;
        std::memcpy(&pid, in, sizeof pid);
        return m_backend->SetClientPid(pid);
    }
    case IOCTL_FILEDET_ATTACH:
    case IOCTL_FILEDET_DETACH:
    {
        const char letter = VolumeLetter(in, inSize);
        if (!letter)
            return ERROR_INVALID_PARAMETER;
        return code == IOCTL_FILEDET_ATTACH ? m_backend->Attach(letter) : m_backend->Detach(letter);
    }
    case IOCTL_FILEDET_GET_LOG:
    {
        if (!out)
            return ERROR_INVALID_PARAMETER;
        std::lock_guard lock(m_cs);
        DWORD bytes = 0;
        const DWORD rc = TakeRecords(out, outSize, &bytes);
        if (returned)
            *returned = bytes;
        return rc;
    }
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

DWORD CFileDetDevice::Deliver(const std::vector<CFileDetRecord>& records,
                              std::vector<DWORD>* results)
{
    if (results)
        results->assign(records.size(), ERROR_SUCCESS);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    DWORD first = ERROR_SUCCESS;
    std::lock_guard lock(m_cs);
    for (size_t i = 0; i < records.size(); ++i)
    {
        const CFileDetRecord& r = records[i];
        // After number 5, a request that brings 9 leaves 6 to 8 as a gap, and the next one without
        // a number gets 10.
        const DWORD sequence = r.sequence != 0 ? r.sequence : m_lastSequence + 1;
        m_lastSequence = sequence;
        if (m_records.size() >= FILEDET_QUEUE_LIMIT)
        {
            // Lost: its number stays unused, and the next record tells the reader.
            m_pendingLoss |= FILEDET_FLAG_OVER_ALLOWANCE;
            if (results)
                (*results)[i] = ERROR_NO_SYSTEM_RESOURCES;
            if (first == ERROR_SUCCESS)
                first = ERROR_NO_SYSTEM_RESOURCES;
            continue;
        }
        CQueued q{};
        // Cut before the length is computed, so header and name agree; 2003 characters fill
        // exactly 4096 bytes.
        q.name = r.name.substr(0, FILEDET_MAX_NAME_CHARS);
        q.header = FileDetHeader(r, sequence, FileDetRecordSize(q.name.size()));
        // The first record to find room carries the losses noted since the last queued one, and
        // then the flags are cleared.
        q.header.type |= m_pendingLoss;
        m_pendingLoss = 0;
        if (q.header.time == FILETIME{})
            q.header.time = now;
        m_records.push_back(std::move(q));
    }
    if (!m_records.empty())
        m_event->Set();
    return first;
}

void CFileDetDevice::ReportLoss(DWORD flag)
{
    std::lock_guard lock(m_cs);
    m_pendingLoss |= flag & (FILEDET_FLAG_OUT_OF_MEMORY | FILEDET_FLAG_OVER_ALLOWANCE);
}

// Needs m_cs held by the caller. Copies whole records from the front: with 200 bytes of room and
// three records of 96, two are taken (192) and the third stays. An empty queue gives success with
// 0 bytes; a first record that does not fit gives ERROR_INSUFFICIENT_BUFFER and stays queued.
DWORD CFileDetDevice::TakeRecords(void* out, DWORD outSize, DWORD* bytes)
{
    *bytes = 0;
    BYTE* p = static_cast<BYTE*>(out);
    DWORD used = 0;
    while (!m_records.empty())
    {
        const CQueued& q = m_records.front();
        if (used + q.header.length > outSize)
            break;
        WriteRecord(p + used, q.header, q.name);
        used += q.header.length;
        m_records.pop_front();
    }
    // Reset only once the queue is empty, so a reader with records left is still signalled.
    if (m_records.empty())
        m_event->Reset();
    else if (used == 0)
        return ERROR_INSUFFICIENT_BUFFER;
    *bytes = used;
    return ERROR_SUCCESS;
}
