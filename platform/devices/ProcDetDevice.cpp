/*
 * Queues notices as numbered records and hands them to readers as packed bytes. A backend delivers
 * through the sink methods, and each delivery queues its notices, then serves waiting reads from
 * the front of the queue. A read that finds records is answered at once unless earlier reads wait;
 * otherwise it joins them. One mutex guards the records, the waiting reads, the sequence counter
 * and the started flag. Deliveries are refused before a successful start and after a stop request.
 */
#include "platform/devices/ProcDetDevice.h"

#include "platform/base/Clock.h"
#include "platform/base/Errors.h"

#include <cstring>

namespace
{
// One record at `at`, which has room for ProcDetRecordSize(text.size()) bytes.
void WriteProcDetRecord(BYTE* at, DWORD sequence, DWORD kind, const FILETIME& queued,
                        std::u16string_view text)
{
    const size_t size = ProcDetRecordSize(text.size());
    PROCDET_RECORD_HEADER h{sequence, kind, queued, static_cast<DWORD>(text.size())};
    std::memcpy(at, &h, sizeof h);
    BYTE* p = at + PROCDET_RECORD_TEXT_OFFSET;
    // Each unit goes out low byte first, whatever the machine's byte order: 0x0416 becomes 16 04.
    for (const char16_t c : text)
    {
        *p++ = static_cast<BYTE>(c & 0xFF);
        *p++ = static_cast<BYTE>(c >> 8);
    }
    // The terminator and the padding to the next record.
    std::memset(p, 0, size - static_cast<size_t>(p - at));
}
} // namespace

void AppendProcDetRecord(std::vector<BYTE>& buffer, DWORD sequence, DWORD kind,
                         const FILETIME& queued, std::u16string_view text)
{
    const size_t at = buffer.size();
    // Growing the vector may move its storage, so the place is kept as an offset and turned into a
    // pointer afterwards.
    buffer.resize(at + ProcDetRecordSize(text.size()));
    WriteProcDetRecord(buffer.data() + at, sequence, kind, queued, text);
}

CProcDetDevice::CProcDetDevice(std::unique_ptr<IProcDetBackend> backend)
    : m_backend(std::move(backend))
{
}

CProcDetDevice::~CProcDetDevice()
{
    CancelRequests();
    if (m_opened)
        m_backend->Close();
}

DWORD CProcDetDevice::Open()
{
    // The event must exist before any delivery or read, since both signal it without a null check.
    m_event = std::make_unique<CDeviceEvent>(PROCDET_EVENT_NAME);
    const DWORD rc = m_backend->Open(*this);
    m_opened = rc == ERROR_SUCCESS;
    return rc;
}

DWORD CProcDetDevice::Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                              DWORD* returned, const std::shared_ptr<CIoRequest>& pending)
{
    if (returned)
        *returned = 0;
    switch (code)
    {
    case IOCTL_PROCDET_SETUP:
        if (!in || inSize != PROCDET_SETUP_SIZE)
            return ERROR_INVALID_PARAMETER;
        return m_backend->Setup(static_cast<const BYTE*>(in), inSize);
    case IOCTL_PROCDET_START:
    {
        const DWORD rc = m_backend->Start();
        if (rc == ERROR_SUCCESS)
        {
            // The flag goes up only once the backend has started. The mutex is not held across
            // Start, so a Deliver made from inside it cannot block on a lock this thread owns.
            std::lock_guard lock(m_cs);
            m_started = true;
        }
        return rc;
    }
    case IOCTL_PROCDET_STOP:
    {
        {
            // Dropped before the backend stops, so that what it still delivers while stopping is
            // refused. Records already queued stay readable.
            std::lock_guard lock(m_cs);
            m_started = false;
        }
        return m_backend->Stop();
    }
    case IOCTL_PROCDET_READ:
    {
        if (!out)
            return ERROR_INVALID_PARAMETER;
        std::unique_lock lock(m_cs);
        // A new read may not overtake one that already waits.
        if (!m_records.empty() && m_reads.empty())
        {
            DWORD bytes = 0;
            const DWORD rc = TakeRecords(out, outSize, &bytes);
            if (rc == ERROR_SUCCESS && !m_records.empty())
                m_event->Set();
            if (returned)
                *returned = bytes;
            if (pending)
                pending->Complete(rc, bytes);
            return rc;
        }
        // Nothing yet: the read waits for the next notice.
        auto request = pending ? pending : std::make_shared<CIoRequest>(out, outSize, nullptr);
        m_reads.push_back(request);
        // Released before the wait below, because Deliver and CancelRequests need the mutex to
        // reach the request and complete it.
        lock.unlock();
        if (pending)
            return ERROR_IO_PENDING;
        DWORD rc = 0, bytes = 0;
        request->Result(true, &rc, &bytes);
        if (returned)
            *returned = bytes;
        return rc;
    }
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

void CProcDetDevice::CancelRequests()
{
    std::deque<std::shared_ptr<CIoRequest>> reads;
    {
        std::lock_guard lock(m_cs);
        // Taken out under the lock but completed outside it, so Complete runs without m_cs held.
        reads.swap(m_reads);
    }
    for (auto& r : reads)
        r->Complete(ERROR_OPERATION_ABORTED, 0);
}

DWORD CProcDetDevice::Deliver(const CProcDetNotice& notice)
{
    if (ProcDetRecordSize(notice.text.size()) > PROCDET_READ_BUFFER_SIZE)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_cs);
    if (!m_started)
        return ERROR_INVALID_STATE;
    QueueLocked(notice);
    ServeLocked();
    return ERROR_SUCCESS;
}

DWORD CProcDetDevice::DeliverTogether(const std::vector<CProcDetNotice>& notices)
{
    size_t size = 0;
    for (const auto& n : notices)
        size += ProcDetRecordSize(n.text.size());
    if (size > PROCDET_READ_BUFFER_SIZE)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_cs);
    if (!m_started)
        return ERROR_INVALID_STATE;
    for (const auto& n : notices)
        QueueLocked(n);
    ServeLocked();
    return ERROR_SUCCESS;
}

void CProcDetDevice::QueueLocked(const CProcDetNotice& notice)
{
    CRecord r;
    // Sequence 0 asks for the next number: after an explicit 7, a notice with 0 becomes 8. An
    // explicit number resets the counter, even to a lower value.
    r.sequence = notice.sequence != 0 ? notice.sequence : m_lastSequence + 1;
    m_lastSequence = r.sequence;
    r.kind = notice.kind;
    GetSystemTimeAsFileTime(&r.queued);
    r.text = notice.text;
    m_records.push_back(std::move(r));
}

DWORD CProcDetDevice::TakeRecords(void* out, DWORD outSize, DWORD* bytes)
{
    // Straight into the reader's buffer: whole records only.
    *bytes = 0;
    size_t used = 0;
    while (!m_records.empty())
    {
        const CRecord& r = m_records.front();
        const size_t size = ProcDetRecordSize(r.text.size());
        // With records of 48, 48 and 64 bytes and a 100-byte buffer, two are taken (96 bytes) and
        // the third stays queued for a later read.
        if (used + size > outSize)
            break;
        WriteProcDetRecord(static_cast<BYTE*>(out) + used, r.sequence, r.kind, r.queued, r.text);
        used += size;
        // r refers into the queue, so the record is removed only after it has been copied.
        m_records.pop_front();
    }
    if (used == 0)
        return ERROR_INSUFFICIENT_BUFFER;
    *bytes = static_cast<DWORD>(used);
    return ERROR_SUCCESS;
}

void CProcDetDevice::ServeLocked()
{
    // Each pass uses up one read, even one too small for the first record: it completes with
    // ERROR_INSUFFICIENT_BUFFER, and the record is kept for the next read.
    while (!m_records.empty() && !m_reads.empty())
    {
        auto request = m_reads.front();
        m_reads.pop_front();
        DWORD bytes = 0;
        const DWORD rc = TakeRecords(request->Output(), request->OutputSize(), &bytes);
        request->Complete(rc, bytes);
    }
    if (!m_records.empty())
        m_event->Set();
}
