// The client of the process-creation device "\\.\MVObSrvr1", driven by the thread that judges
// new processes: one overlapped read always waits at the device, so that the device hands its
// records straight into this reader's buffer and sets ReadEvent; TakeRecords walks them and
// starts the next read. No thread of its own lies between the device and the verdict.
#pragma once

#include "platform/devices/DeviceIo.h"
#include "platform/devices/ProcDet.h"
#include "platform/sync/Event.h"
#include "platform/sync/Waitable.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

class CProcessQueue
{
  public:
    // Where the reader's warnings go (the monitor's queued log writer; the reader must
    // not wait for the log file).
    using WarningFunction = std::function<void(const std::string& text)>;

    // One record of a read: its process record text and its kind of notice (PROCDET_NOTICE_*).
    struct CRecord
    {
        std::string text;
        DWORD kind = PROCDET_NOTICE_UNSPECIFIED;
    };

    // Opens the device (started) and its named event.
    explicit CProcessQueue(WarningFunction warning = {});
    virtual ~CProcessQueue();
    CProcessQueue(const CProcessQueue&) = delete;
    CProcessQueue& operator=(const CProcessQueue&) = delete;

    // Whether the device and its event opened; when not, GetOpenError says why.
    BOOL IsDeviceOpen() const { return m_device.IsOpen(); }
    BOOL IsEventOpen() const { return m_driverEvent.IsOpen(); }
    DWORD GetOpenError() const { return m_openError; }

    // Set once the waiting read has completed (manual reset; TakeRecords clears it).
    CEvent& ReadEvent() { return m_readDone; }
    // Starts the read that waits for the device's next records, unless one waits already.
    // FALSE when the device is closed or refuses the read.
    BOOL StartRead();
    // The records of the completed read, in order, appended to `out`, and the next read
    // started. FALSE when no read has completed (nothing is appended) or the read failed.
    BOOL TakeRecords(std::vector<CRecord>& out);
    // Ends the waiting read; the device is stopped and closed by the destructor.
    void Shutdown();

    // The walk over one read's bytes (exactly `bytes` of them, never more): the texts in
    // order. A gap in the sequence numbers or an empty text is reported through the
    // warning function and the walk goes on; a text without its NUL inside the bytes ends it.
    // `kinds`, when given, receives the kind of each text.
    std::deque<std::string> WalkRecords(const BYTE* buffer, DWORD bytes,
                                        std::vector<DWORD>* kinds = nullptr);

  private:
    void ControlDevice(BOOL start);
    void Warn(const std::string& text);

    WarningFunction m_warning;
    CWaitable m_driverEvent;
    CDeviceHandle m_device;
    DWORD m_openError = 0;
    // The waiting read: its buffer and completion stay alive while it waits.
    std::vector<BYTE> m_buffer;
    CEvent m_readDone{TRUE, FALSE};
    OVERLAPPED m_read;
    bool m_reading = false;
};
