// The client of the process-creation device "\\.\MVObSrvr1": its "Process Queue" thread
// reads the device's records when the device signals its event and queues their process
// record texts, each with its kind of notice, for the "ProcessMonitor" thread.
#pragma once

#include "common/threads/MVThread.h"
#include "platform/devices/DeviceIo.h"
#include "platform/devices/ProcDet.h"
#include "platform/sync/Event.h"
#include "platform/sync/Waitable.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CProcessQueue
{
  public:
    // Where the reader's warnings go (the monitor's queued log writer; the reader must
    // not wait for the log file).
    using WarningFunction = std::function<void(const std::string& text)>;

    // Opens the device and its named event. consumerEvent is set after every push;
    // stopEvent ends the reader thread.
    CProcessQueue(CEvent& consumerEvent, const CEvent& stopEvent, WarningFunction warning = {});
    virtual ~CProcessQueue();
    CProcessQueue(const CProcessQueue&) = delete;
    CProcessQueue& operator=(const CProcessQueue&) = delete;

    // Whether the device and its event opened; when not, GetOpenError says why.
    BOOL IsDeviceOpen() const { return m_device.IsOpen(); }
    BOOL IsEventOpen() const { return m_driverEvent.IsOpen(); }
    DWORD GetOpenError() const { return m_openError; }

    // Starts "Process Queue"; FALSE when it runs already or cannot be made.
    BOOL StartThread(int priority = 0);
    BOOL Push(const std::string& text, DWORD kind = PROCDET_NOTICE_UNSPECIFIED);
    BOOL Pop(std::string& out);
    // The same with the notice's kind (PROCDET_NOTICE_*).
    BOOL Pop(std::string& out, DWORD& kind);
    // Ends the thread; the caller has set the stop event.
    void Shutdown();

    // One read of the device: every record it holds, pushed in order. FALSE when the
    // device is closed or the read failed; *count receives the texts pushed.
    BOOL ReadRecords(int* count);
    // The walk over one read's bytes (exactly `bytes` of them, never more): the texts in
    // order. A gap in the sequence numbers or an empty text is reported through the
    // warning function and the walk goes on; a text without its NUL inside the bytes ends it.
    // `kinds`, when given, receives the kind of each text.
    std::deque<std::string> WalkRecords(const BYTE* buffer, DWORD bytes,
                                        std::vector<DWORD>* kinds = nullptr);

  private:
    static UINT ThreadProc(void* param);
    UINT Run();
    void ControlDevice(BOOL start);
    void Warn(const std::string& text);

    CEvent& m_consumerEvent;
    const CEvent& m_stopEvent;
    WarningFunction m_warning;
    CWaitable m_driverEvent;
    CDeviceHandle m_device;
    DWORD m_openError = 0;
    std::mutex m_mutex;
    std::deque<std::pair<std::string, DWORD>> m_queue; // text, kind
    CMVThread* m_thread = nullptr;
};
