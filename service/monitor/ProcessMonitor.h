// The service's process monitor: the lists of processes it knows (Current, Suspended,
// Recorded, Logged, MonitorTarget) with their locks and files, the shield mode, the road
// of every new process (device -> "CreateHandler", which reads the device's notices, judges and
// then records; "ProcessPublish" publishes after the verdict) and the subscribers of process
// events.
//
// Lock order, everywhere: m_csFlusherEx, m_csFlusher, m_csCurrent, m_csSuspended, then
// m_csLogged or m_csRecorded, then the rule manager's locks. m_csPmClients, m_csPublish,
// m_csFsClients, m_csPM, m_csInvalidSuspend and m_csWriteLog are leaves: nothing is taken
// while one is held (but a subscriber's own queue lock). File activity: see
// ProcessMonitorFiles.cpp.
//
// Holds: a new process is held (one counted hold taken by the monitor at its image-load
// notice) until its verdict; the monitor releases exactly the holds it took.
//
// The verdict cache: an allowed program judged on its path alone is remembered at the live
// device (by the file's identity), which then lets later execs of the unchanged file go at
// once and reports them afterwards; their records are judged and published as any other.
// Every change of what verdicts rest on (rules, program files, signers, the shield mode)
// empties the cache first.
#pragma once

#include "common/collections/HashTable.h"
#include "common/collections/SafeHashTable.h"
#include "common/collections/SafeRecordList.h"
#include "common/model/FileEvent.h"
#include "common/model/Pid.h"
#include "common/model/Process.h"
#include "common/model/ProcessId.h"
#include "common/model/ProcessImage.h"
#include "common/registry/ProductValues.h"
#include "common/threads/MVThread.h"
#include "platform/sync/CriticalSection.h"
#include "platform/sync/Event.h"
#include "service/monitor/MonitorSinks.h"
#include "service/monitor/MonitorTarget.h"
#include "service/monitor/MonitoredProcess.h"
#include "service/rules/ProcessAncestry.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CRuleManager;
class CRule;
class CExecVerdictCache;
class CHoldsAhead;
class CProcessQueue;
class CMVObSrvrDriver;
class CFileQueue;
class CMVFileSvDriver;
class CFlushBuffer;

// List ids shared with the RPC procedures and the console.
constexpr int LIST_ID_RECORDED = 10;
constexpr int LIST_ID_SUSPENDED = 20;
constexpr int LIST_ID_CURRENT = 40;
constexpr int LIST_ID_LOGGED = 50;

constexpr int RECORDED_LIST_SIZE = 256;
constexpr int LOGGED_LIST_SIZE = 1024;
constexpr int WRITE_LOG_QUEUE_SIZE = 100;

// Bit 0 of the flags of SuspendProcess and ApplyRules: the record's details are read.
constexpr DWORD PM_FLAG_DETAILS_READ = 0x1;

// One invalid suspend count per pid.
class CInvalidSuspendItem final : public IHashValue
{
  public:
    explicit CInvalidSuspendItem(DWORD pid) : m_pid(pid) {}
    virtual ~CInvalidSuspendItem() = default;
    IXmlObj* Clone() const override { return nullptr; }
    std::string GetXmlID() const override { return {}; }
    BOOL WriteXml(CXML&) const override { return FALSE; }
    BOOL ReadXml(CXML&) override { return FALSE; }
    void Delete() override { delete this; }
    const IHashKey& GetKey() const override { return m_pid; }

    CPid m_pid;
    DWORD m_count = 0;
};

// Where the monitor lives; defaults are the running service's.
struct CProcessMonitorSetup
{
    std::string applicationFolder; // Windows path; empty: GetApplicationPath
    std::string modulePath;        // the service's program file; empty: the running one
    DWORD ownPid = 0;              // 0: the running process
    // How long a held new process waits for its details before it is judged without them.
    DWORD detailsDeadlineMs = 2000;
    // Apply the rules to every running process at Start in shield mode 10.
    BOOL applyRulesAtStart = TRUE;
};

class CProcessMonitor : public IProcessAncestry
{
  public:
    using FatalFunction = std::function<void(int exitCode)>;

    // Builds the lists and loads Suspended, Recorded, Logged and MonitorTarget from
    // "Config"; reads the shield mode. stopEvent is the service's (manual-reset) stop event.
    CProcessMonitor(CRuleManager& rules, const CEvent& stopEvent,
                    const CProcessMonitorSetup& setup = {});
    virtual ~CProcessMonitor();
    CProcessMonitor(const CProcessMonitor&) = delete;
    CProcessMonitor& operator=(const CProcessMonitor&) = delete;

    // The receivers of blocked processes (either may be none).
    void SetEmailQueue(IProcessEmailQueue* queue) { m_email = queue; }
    void SetBlockedProcessQueue(IBlockedProcessQueue* queue) { m_blockedDialog = queue; }
    // What ends the service on an unrecoverable pipeline fault (default: the process ends).
    void SetFatalFunction(FatalFunction fatal) { m_fatal = std::move(fatal); }

    // Starts the driver, the device client and the threads, loads Suspended and Current
    // and, in shield mode 10, applies the rules. FALSE when it cannot protect: the driver
    // does not start, the device or its event cannot be opened, a thread cannot be made
    // (GetStartError says which, the log says why). The caller ends the service then.
    BOOL Start();
    // The caller has set the stop event. Ends the threads (cooperatively), the device
    // client and the driver controller. Nothing when Start never ran.
    void Stop();
    DWORD GetStartError() const { return m_startError; }
    BOOL IsStarted() const { return m_started; }

    // Persistence: a temporary file per list, renamed over the old one. FALSE when a list
    // could not be written (it then stays modified).
    BOOL SaveLists();
    BOOL IsModified();

    // Shield mode.
    int GetMonitorTask();
    BOOL SetMonitorTask(int task);

    // List access for the RPC procedures; items handed out are new copies the caller
    // deletes (IXmlObj::Delete).
    // The list of the id, its lock and the lock's name in the lock trace.
    BOOL SelectList(int id, CXmlCollection*& collection, CCriticalSection*& lock,
                    const char** lockName = nullptr);
    int GetListCount(int id);
    IXmlObj* GetFirstListItem(int id, XmlCursor& cursor);
    IXmlObj* GetNextListItem(int id, XmlCursor& cursor);
    BOOL FindProcess(int id, DWORD pid, CProcess& out);
    BOOL SetProcessFlags(DWORD pid, DWORD mask, DWORD value);
    BOOL GetProcessFlags(DWORD pid, DWORD& flags);
    DWORD RemoveFromList(int id, DWORD pid, const char* name, const FILETIME& time);
    int GetHashDispersion(int id, std::vector<UINT>& out);

    // Rules and re-evaluation.
    DWORD ApplyRules(const char* image, const char* processText, DWORD* flags, std::string* out);
    void RefreshCurrent();
    void RefreshSuspended();
    BOOL LoadCurrent();
    BOOL ClearCurrent();
    void LoadSuspended();
    // IProcessAncestry: parent first, from Current.
    std::vector<CProcessId> GetAncestors(const CProcess& process) override;

    // Process control. SuspendProcess: reason nullptr is the administrator's own suspend
    // (SUSPENDED, "/Admin") or resume (allowed by "/Admin"); a reason given (the rules')
    // makes a suspend BLOCKED. 0, 6 (not in the list concerned, or not held/released) or 5
    // (the service itself or a system process). flags bit 0: the details are read.
    DWORD SuspendProcess(DWORD pid, BOOL suspend, const char* reason, DWORD* flags, CProcess* out);
    DWORD TerminateProcess(DWORD pid, const char* name);
    void RefreshImageProcesses(const char* path);
    void CleanupSuspendList();

    // Subscribers of process events.
    void AddPmClient(IProcessEventSubscriber* client);
    BOOL RemovePmClient(IProcessEventSubscriber* client);
    int BroadcastProcessEvent(const std::string& text);

    // Invalid-suspend counters.
    void AddInvalidSuspend(DWORD pid);
    void ClearMultiSuspend(DWORD pid, const char* name);

    // The queued log writer of the time-critical threads.
    void QueueLogError(const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void QueueLogWarning(const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    BOOL QueueLogLine(const std::string& line);
    size_t GetQueuedLogLineCount();

    // Process details.
    BOOL ReadProcessDetails(CMonitoredProcess& p);
    BOOL GetProcessUser(CMonitoredProcess& p);
    BOOL CheckProcessIdentity(CMonitoredProcess& p);
    // The long image path of an open process; the position of the file name in `out`,
    // or npos.
    size_t GetImagePath(const CProcessHandle& process, std::string& out, DWORD* status, BOOL log);

    // The creation time of a process as records carry it (local time); zero when gone.
    static FILETIME ProcessCreationTime(const CProcessHandle& process);
    static FILETIME ProcessCreationTime(DWORD pid);

    // ---- File activity (ProcessMonitorFiles.cpp)
    // Subscribers of file events with their filter (FS_CLIENT_*): 0, or 14 when the record
    // cannot be made.
    DWORD AddFsClient(DWORD pid, const char* path, int type, IFileEventSubscriber* client);
    BOOL RemoveFsClient(IFileEventSubscriber* client);
    // Hands the text to every file client whose filter the event passes; the number of
    // clients visited.
    int BroadcastFileEvent(const std::string& text, const CFileEvent& event);
    // The display name of the program's monitor target, made when the path has none;
    // empty for an empty path.
    std::string GetMonitorTargetName(const CProcessImage& image);
    // The recent file-activity records of a program (of all its processes, or of the
    // pid) as file-event texts: from its running log's memory, else from its two files.
    // A program without a target has none. FALSE when the records could not be read.
    BOOL GetFmRecords(BOOL all, DWORD pid, const char* imagePath, std::vector<std::string>& out);
    // Lines of the file queue as the "FileMonitor" thread handles them: one, or up to
    // `most` under one hold of the monitor's locks. The number of lines taken.
    int OnFileEvent();
    int OnFileEvents(size_t most);
    // Whether the event lies in the life of the record's process: not before its creation,
    // and, once it has ended, not after its end. The event's times are local times. A
    // process found running is given in *running.
    static BOOL MatchFileEventToProcess(const CFileEvent& event, const CMonitoredProcess* process,
                                        const CMonitoredProcess** running = nullptr);
    // The flush buffers, for diagnostics and tests.
    size_t GetFlushBufferCount();

  private:
    friend class CListLocks;
    using CurrentTable = CSafeHashTable<CMonitoredProcess>;

    static UINT CreateHandlerThread(void* param);
    static UINT WriteLogThreadProc(void* param);
    static UINT PublishThreadProc(void* param);
    static UINT FileEventThread(void* param);
    // Runs one of the monitor's loops as the body of its thread: an exception ends the thread
    // with "Exception in '<name>' thread!" in the log.
    static UINT RunLoopThread(void* param, void (CProcessMonitor::*loop)(), const char* name);
    void FileEventLoop();
    // BroadcastFileEvent with m_csFsClients held.
    int BroadcastLocked(const std::string& text, const CFileEvent& event);
    static BOOL CreateTimeMismatch(const CMonitoredProcess& p);
    // The file-activity driver and the device client (a failed start says why).
    BOOL StartFileMonitor();
    void StopFileMonitor();
    // The program's buffer for a record that enters Current or Suspended (m_csFlusher
    // held): a new one the caller starts, or nullptr (none, or shared with the program's
    // other processes).
    CFlushBuffer* PrepareFlushBuffer(CMonitoredProcess& p);
    // The record forgets its buffer (m_csFlusher held): the buffer to stop and delete when
    // it is no longer used, else nullptr.
    CFlushBuffer* ReleaseFlushBuffer(CMonitoredProcess& p);
    // After the locks: stops and deletes a released buffer, starts a prepared one.
    static void DisposeFlushBuffer(CFlushBuffer* buffer, BOOL wait);
    // Stops and deletes every buffer (without waiting); the records forget theirs (and
    // close their process handles when asked).
    void StopFlushBuffers(BOOL closeHandles);
    static void StartFlushBuffer(CFlushBuffer* buffer);
    std::string FlushBasePath(const std::string& displayName) const;
    void RunProcCreateHandler();
    void WriteLogThread();

    // The device's notices of one read, each judged (or its record kept) before the next.
    void HandleNotices();
    // One notice of the device: the record to handle (an image load, held where it waits, or
    // an end), or nullptr (a creation notice kept for its image load, or nothing to do).
    // `kind`: the device's kind of notice (PROCDET_NOTICE_*).
    CMonitoredProcess* RecordOfNotice(const std::string& text, DWORD kind);
    void HandleNewRecord(CMonitoredProcess* p);
    void RetryHeldRecords(bool force);
    BOOL HandleCreatedProcess(CMonitoredProcess*& p, BOOL early, BOOL last);
    // A program whose verdict cannot depend on its command line or user is judged on the
    // notice's path before its details are read; one that may run goes at once (at the live
    // device its exec goes through with no stop). FALSE: it takes the full road.
    BOOL HandleOnNotice(CMonitoredProcess*& p);
    // CheckProcess on the record, its verdict and reason set; TRUE = allowed.
    BOOL JudgeRecord(CMonitoredProcess& p, CRule& rule);
    // Resumes a record that may run; FALSE (after Fatal) when a live process stays held.
    // Releases the monitor's hold of an allowed record (onPublish: on "ProcessPublish", just
    // before its publication).
    BOOL LetRecordRun(CMonitoredProcess& p, BOOL onPublish = FALSE);
    // Into Current or Suspended by its status, and published.
    void StoreAndPublish(CMonitoredProcess*& p, BOOL early);
    void TerminateHandler(CMonitoredProcess* p);

    // What the thread that judges hands to "ProcessPublish", in its order: a record stored in
    // Current or Suspended (its copy), or an end taken out of them with its log's buffer when
    // no other record uses it (stopped, its last lines written, and deleted there).
    struct CPublication
    {
        std::unique_ptr<CProcess> started;
        std::unique_ptr<CMonitoredProcess> ended;
        CFlushBuffer* released = nullptr;
        // A process allowed while held ahead, let go before its record is published.
        CProcessHandle release;
    };
    void PublishLoop();
    // The thread that judges has ended: the publisher publishes the rest and ends at a stop.
    void EndJudging();
    void QueuePublication(CPublication pub);
    // Publishes what is queued, in order, until nothing is.
    void PublishQueued();
    void Publish(CPublication& pub);
    BOOL GetProcessExitTime(CMonitoredProcess& p);
    void PublishProcessEvent(const CProcess& p);
    BOOL IsNewForRecorded(const CProcess& p);
    void DropProcess(DWORD pid);
    void NotifyByEmail(const CProcess& p);
    void AppendLogged(const CProcess& p);
    // SuspendProcessThreads / ResumeProcessThreads through the record's handle.
    BOOL SuspendThreads(const CProcessHandle& process, DWORD pid, const char* name, BOOL suspend,
                        DWORD* previous);
    BOOL ResumeHeld(CMonitoredProcess& p);
    BOOL ResumeWithRetries(const CProcessHandle& handle, DWORD pid, const char* name);
    // A release that must succeed: the service ends when a live process stays held.
    void ReleaseHeld(const CProcessHandle& handle, DWORD pid);
    BOOL IsOwnOrSystem(const CProcess& p) const;
    void Fatal(int exitCode);
    void QueueLog(int level, const char* file, int line, const char* format, va_list args);
    CRule* NewRule();

    CRuleManager& m_rules;
    const CEvent& m_stopEvent;
    CProcessMonitorSetup m_setup;
    // Given to the live device while the monitor runs.
    std::shared_ptr<CExecVerdictCache> m_verdictCache;

    // Holds taken on the scripted device's thread ahead of the judge, while the monitor runs.
    std::unique_ptr<CHoldsAhead> m_holdsAhead;
    // The CreateHandler thread's own: creation notices waiting for their image load.
    std::unordered_map<DWORD, std::unique_ptr<CMonitoredProcess>> m_pending;
    // The CreateHandler thread's own: held processes whose details are still unreadable.
    std::deque<CMonitoredProcess*> m_held;
    CHashTable m_invalidSuspend{256};
    CurrentTable m_current{64};
    CurrentTable m_suspended{32};
    CSafeRecordList<CProcess> m_recorded{RECORDED_LIST_SIZE};
    CSafeRecordList<CProcess> m_logged{LOGGED_LIST_SIZE};
    CMonTargetList m_monitorTarget;

    CCriticalSection m_csCurrent;
    CCriticalSection m_csSuspended;
    CCriticalSection m_csRecorded;
    CCriticalSection m_csLogged;
    CCriticalSection m_csPmClients;
    CCriticalSection m_csFsClients;
    CCriticalSection m_csInvalidSuspend;
    CCriticalSection m_csFlusher;
    CCriticalSection m_csFlusherEx;
    CCriticalSection m_csPM;
    CCriticalSection m_csWriteLog;
    CCriticalSection m_csPublish;

    DWORD m_modified = 0; // lists whose last save failed, under m_csPM
    std::string m_modulePath;
    std::string m_applicationPath;
    DWORD m_ownPid = 0;
    int m_monitorTask = MONITOR_NOT_CONFIGURED;

    CEvent m_ownStop;       // manual-reset: set by Stop, ends every thread of the monitor
    CEvent m_writeLogEvent; // manual-reset: lines for WriteLog
    CEvent m_publishEvent;  // manual-reset: publications queued, or the judge ended
    std::deque<CPublication> m_publications; // under m_csPublish
    std::atomic<bool> m_judgeEnded{true};

    CMVThread* m_createHandlerThread = nullptr;
    CMVThread* m_writeLogThread = nullptr;
    CMVThread* m_publishThread = nullptr;
    std::unique_ptr<CProcessQueue> m_processQueue;
    std::unique_ptr<CMVObSrvrDriver> m_procDriver;

    // File activity.
    struct CFsClient
    {
        int type;
        DWORD pid;
        std::string path;
        IFileEventSubscriber* client;
    };
    std::vector<CFsClient> m_fsClients;        // under m_csFsClients
    std::vector<CFlushBuffer*> m_flushBuffers; // under m_csFlusher
    CEvent m_fileQueueEvent;                   // manual-reset: lines on the file queue
    CMVThread* m_fileMonitorThread = nullptr;
    std::unique_ptr<CFileQueue> m_fileQueue;
    std::unique_ptr<CMVFileSvDriver> m_fileDriver;

    IProcessEmailQueue* m_email = nullptr;
    std::atomic<bool> m_emailDisabled{false};
    IBlockedProcessQueue* m_blockedDialog = nullptr;
    std::vector<IProcessEventSubscriber*> m_pmClients;
    std::deque<std::string> m_writeLog;
    FatalFunction m_fatal;
    BOOL m_started = FALSE;
    DWORD m_startError = 0;
};

// The service's one process monitor (set by the start-up sequence).
extern CProcessMonitor* g_pProcessMonitor;
