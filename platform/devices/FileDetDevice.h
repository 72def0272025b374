// The device object of "\\.\MVFileSv2": the queue of records with their sequence numbers
// and loss flags, the named event (set while records wait), the attached volumes and the
// client's pid, in front of one backend.
#pragma once

#include "platform/devices/DeviceEvent.h"
#include "platform/devices/DeviceIo.h"
#include "platform/devices/FileDet.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>

// The most records the device keeps for its reader (its memory allowance); what comes
// beyond is lost and the next record says so.
constexpr size_t FILEDET_QUEUE_LIMIT = 65536;

class CFileDetDevice final : public IDevice, public IFileDetSink
{
  public:
    explicit CFileDetDevice(std::unique_ptr<IFileDetBackend> backend);
    ~CFileDetDevice() override;

    // Creates the named event and opens the backend; an error code fails the open.
    DWORD Open();

    DWORD Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                  DWORD* returned, const std::shared_ptr<CIoRequest>& pending) override;
    void CancelRequests() override {}
    DWORD Deliver(const std::vector<CFileDetRecord>& records, std::vector<DWORD>* results) override;
    void ReportLoss(DWORD flag) override;

  private:
    struct CQueued
    {
        FILEDET_LOG_RECORD header;
        std::u16string name;
    };

    // The drive letter of a volume name "X:" with its NUL (UTF-16), or 0.
    static char VolumeLetter(const void* in, DWORD inSize);
    // Moves the records that fit into the buffer. m_cs is held.
    DWORD TakeRecords(void* out, DWORD outSize, DWORD* bytes);

    std::unique_ptr<IFileDetBackend> m_backend;
    std::unique_ptr<CDeviceEvent> m_event;
    std::mutex m_cs;
    bool m_opened = false;
    DWORD m_lastSequence = 0;
    DWORD m_pendingLoss = 0;
    std::deque<CQueued> m_records;
};
