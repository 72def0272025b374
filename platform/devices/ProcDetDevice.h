// The device object of "\\.\MVObSrvr1": the queue of records, their sequence numbers, the
// named event and the waiting reads, in front of one backend.
#pragma once

#include "platform/devices/DeviceEvent.h"
#include "platform/devices/DeviceIo.h"
#include "platform/devices/ProcDet.h"

#include <deque>
#include <memory>
#include <mutex>

class CProcDetDevice final : public IDevice, public IProcDetSink
{
  public:
    explicit CProcDetDevice(std::unique_ptr<IProcDetBackend> backend);
    ~CProcDetDevice() override;

    // Creates the named event and opens the backend; an error code fails the open.
    DWORD Open();

    DWORD Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                  DWORD* returned, const std::shared_ptr<CIoRequest>& pending) override;
    void CancelRequests() override;
    DWORD Deliver(const CProcDetNotice& notice) override;
    DWORD DeliverTogether(const std::vector<CProcDetNotice>& notices) override;

  private:
    struct CRecord
    {
        DWORD sequence;
        DWORD kind;
        FILETIME queued;
        std::u16string text;
    };

    // Queues one notice. m_cs is held.
    void QueueLocked(const CProcDetNotice& notice);
    // Moves the records that fit into a buffer; ERROR_INSUFFICIENT_BUFFER when not even
    // the first one does. m_cs is held.
    DWORD TakeRecords(void* out, DWORD outSize, DWORD* bytes);
    // Completes waiting reads from the queue and signals the event while records remain.
    // m_cs is held.
    void ServeLocked();

    std::unique_ptr<IProcDetBackend> m_backend;
    std::unique_ptr<CDeviceEvent> m_event;
    std::mutex m_cs;
    bool m_opened = false;
    bool m_started = false;
    DWORD m_lastSequence = 0;
    std::deque<CRecord> m_records;
    std::deque<std::shared_ptr<CIoRequest>> m_reads;
};
