// A process record as the monitor keeps it in its lists: the shared record plus what only
// the service knows about the process (its handle, whether the service holds it, how often
// its details were asked for, the verdict, the dialog's flags).
#pragma once

#include "common/model/Process.h"
#include "platform/process/ProcessHandle.h"

class CFlushBuffer;

constexpr DWORD MONITORED_PROCESS_GUARD = 0xCDCDCDCDu;
// Monitor states besides PROCESS_MONITOR_GONE.
constexpr WORD PROCESS_MONITOR_READ = 0;    // details read
constexpr WORD PROCESS_MONITOR_PENDING = 1; // made from an image-load notice, details to read

class CMonitoredProcess : public CProcess
{
  public:
    CMonitoredProcess(DWORD pid, const char* imagePath) : CProcess(pid, imagePath) {}
    // The collection reader's constructor (a decimal pid).
    explicit CMonitoredProcess(const char* pidText) : CProcess(pidText) {}
    explicit CMonitoredProcess(const CProcess& record) : CProcess(record) {}
    CMonitoredProcess(const CMonitoredProcess& other) = default;

    // Copies handed out of the lists are plain records: the handle and the hold stay with
    // the list's own record.
    IXmlObj* Clone() const override { return new CProcess(*this); }
    void Delete() override { delete this; }

    // Opens (once) the handle that names this very process, whatever later takes its pid.
    BOOL OpenProcessHandle();
    const CProcessHandle& GetHandle() const { return m_handle; }
    void SetHandle(CProcessHandle handle) { m_handle = std::move(handle); }
    void CloseProcessHandle() { m_handle.Close(); }

    DWORD m_readAttempts = 0;
    BOOL m_verdict = FALSE;   // may run (allowed, or not blocked in the shield mode)
    BOOL m_suspended = FALSE; // the service holds the process
    BOOL m_answered = FALSE;  // the device let its exec go at once (its verdict cache)
    BOOL m_heldAhead = FALSE; // held by the scripted device's thread before its notice came
    // Allowed while held ahead: "ProcessPublish" lets it go just before it is published.
    BOOL m_releaseOnPublish = FALSE;
    DWORD m_processFlags = 0;
    DWORD m_guard1 = MONITORED_PROCESS_GUARD;
    DWORD m_guard2 = MONITORED_PROCESS_GUARD;
    // When the details of a held process stop being waited for (tick count, ms).
    ULONGLONG m_detailsDeadline = 0;

    // The program's file-activity log while the record is in Current or Suspended, counted
    // by the monitor under m_csFlusher. A copy of the record does not refer to it.
    struct CFlushBufferRef
    {
        CFlushBufferRef() = default;
        CFlushBufferRef(const CFlushBufferRef&) {}
        CFlushBufferRef& operator=(const CFlushBufferRef&) { return *this; }
        CFlushBuffer* buffer = nullptr;
    };
    CFlushBufferRef m_flushBuffer;

  private:
    CProcessHandle m_handle;
};
