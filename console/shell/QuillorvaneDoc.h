// The console's document: its one RPC session with a protection service and the local
// copies of the service's lists. Every pane, dialog and wizard page reaches the host
// through the wrappers here; the two monitor threads keep the process lists current from
// the server's callbacks and tell the user-interface thread by posting window messages.
//
// Wrapper convention (unless a wrapper says otherwise): the call runs inside an RPC
// exception guard; an exception stores its code in the last error and gives FALSE;
// otherwise the status is the last error and 0 means success; a success is mirrored in
// the local lists and sets the modified flag for every change of the host's
// configuration. Wrappers marked "writable" fail at once, without a call and without
// touching the last error, when the session is not an administrator's.
//
// Threads: everything runs on the user-interface thread except the "ProcessMonitor" and
// "FileMonitor" threads, which only take the process-list locks (current before
// suspended; log and recorded alone) and post messages.
#pragma once

#include "common/model/Certificate.h"
#include "common/model/FileEvent.h"
#include "common/model/PendingFile.h"
#include "common/model/Process.h"
#include "common/model/ProcessImage.h"
#include "common/model/QVUser.h"
#include "common/model/Rule.h"
#include "common/model/ScriptPattern.h"
#include "common/rpc/ProtectionService.h"
#include "common/threads/MVThread.h"
#include "console/shell/DiskFileInfo.h"
#include "console/shell/Version.h"
#include "platform/sync/CriticalSection.h"
#include "platform/ui/Window.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The local service's endpoint of "ncalrpc".
constexpr const char* QV_LOCAL_ENDPOINT = "QuillorvaneSrv_LPC";
// The application name the console logs in with.
constexpr const char* QV_CONSOLE_APPLICATION = "Quillorvane";

// List ids of procedures 30 and 31.
constexpr LONG LIST_RECORDED = 10;
constexpr LONG LIST_SUSPENDED = 20;
constexpr LONG LIST_PROGRAM_FILES = 30;
constexpr LONG LIST_CURRENT = 40;
constexpr LONG LIST_LOGGED = 50;
constexpr LONG LIST_RULES = 60;

// The local bounds of the recorded list and the process log (oldest dropped).
constexpr size_t MAX_RECORDED_PROCESSES = 256;
constexpr size_t MAX_LOGGED_PROCESSES = 1024;

// The last error of a failed version check (ERROR_REVISION_MISMATCH).
constexpr DWORD CONSOLE_ERROR_VERSION = 1306;
// How long a disconnect waits for a monitor thread before it cancels the thread's call, and
// how long the thread then has to end.
constexpr DWORD DISCONNECT_WAIT_MS = 100;
constexpr DWORD FILE_MONITOR_STOP_WAIT_MS = 5000;
constexpr DWORD CANCELLED_CALL_END_MS = 5000;

// File monitor filters.
constexpr LONG FILE_MONITOR_ALL = 1;
constexpr LONG FILE_MONITOR_IMAGE = 2;
constexpr LONG FILE_MONITOR_PID = 3;

using ProcessList = std::vector<std::unique_ptr<CProcess>>;
// A process as the document's lists keep it: never changed once filed, so that one record
// serves every list it is in.
using ProcessRecord = std::shared_ptr<const CProcess>;

// What a session's monitor threads share with the document: the closing flag and the
// context, which the ProcessMonitor thread forgets when the connection is lost. A thread
// that has to be left behind keeps its session's link alive, never the document.
struct CSessionLink
{
    CCriticalSection cs;
    BOOL closing = FALSE;
    CLIENT_CONTEXT_HANDLE context;
};

class CQuillorvaneDoc
{
  public:
    CQuillorvaneDoc();
    // A quiet disconnect; every list is emptied.
    ~CQuillorvaneDoc();
    CQuillorvaneDoc(const CQuillorvaneDoc&) = delete;
    CQuillorvaneDoc& operator=(const CQuillorvaneDoc&) = delete;

    // ---- Session ---------------------------------------------------------------------

    // Binds to the host (local channel for an empty or local host name, TCP with TLS
    // otherwise), waits for it to answer (with retry: up to 3000 ms), checks the versions
    // and logs in; asks before taking over another administrator's session when
    // askTakeOver is set. Any earlier session is closed first. TRUE when a session exists
    // afterwards; every failure has been shown and leaves no session and no binding. The
    // password is used for the login only and never kept.
    BOOL Connect(const std::string& host, const std::string& user, const std::string& password,
                 BOOL readOnly, BOOL askTakeOver, BOOL retry);
    // Procedure 2 and both version tests (messages shown).
    BOOL CheckVersion();
    // Procedure 0; FALSE only when it raises an RPC exception.
    BOOL Ping();
    // Closes the session: procedure 6, then each monitor thread ends (its long call is
    // cancelled when it does not end by itself); quiet suppresses the "not responding"
    // messages.
    void Disconnect(BOOL quiet);
    // Back to the session's reset values; the script-pattern cache is emptied.
    void ResetSession();

    BOOL IsConnected() const;
    BOOL IsClosing() const;
    BOOL IsWritable() const { return m_bWritable; }
    LONG GetMonitorTask() const { return m_nMonitorTask; }
    // Procedure 17: the host's shield mode, cached (an exception: last error, 0).
    LONG MonitorGetTask();
    // Procedure 24: whether the host has unsaved changes (an exception: last error, FALSE).
    BOOL QueryModified();
    // The host's display name is exactly "(local host)".
    BOOL IsLocalConnection() const;

    // The "FileMonitor" thread with its filter (pid -1 for FILE_MONITOR_ALL); FALSE when
    // one runs already or no session exists.
    BOOL StartFileMonitor(LONG mode, DWORD pid, const std::string& path);
    // Procedure 15, then the thread ends; FALSE when none ran or it did not end.
    BOOL StopFileMonitor();
    BOOL IsFileMonitorRunning(LONG* mode = nullptr) const;

    // The work of callbacks 0 and 2 (on the monitor threads).
    void OnProcessEvent(const char* text);
    void OnFileEvent(const char* text);
    // Whether a process belongs in the recorded list: RUNNING with no allowed-by text; with
    // flag, *flag is set and duplicates are the caller's to check; without, the recorded
    // list must hold no entry of the same image path (without case) and command line.
    BOOL IsRecordCandidate(const CProcess& process, BOOL* flag = nullptr);

    // The host's display name ("(local host)" for the local one) and the login's user.
    const std::string& GetTitle() const { return m_strTitle; }
    const std::string& GetUser() const { return m_strUser; }
    // Whether the host has unsaved changes, as last learned.
    BOOL IsModified() const { return m_bModified; }
    void SetModifiedFlag(BOOL modified) { m_bModified = modified ? TRUE : FALSE; }
    // Status or exception code of the last failed wrapper.
    DWORD GetLastErrorCode() const { return m_dwLastError; }
    // Batch use without a user interface: process events are ignored and rule bindings
    // are not mirrored locally.
    void SetQuiet(BOOL quiet) { m_bQuiet = quiet ? TRUE : FALSE; }
    BOOL IsQuiet() const { return m_bQuiet; }

    // The windows the session talks to (0: none; what would be posted there is dropped).
    void SetMainWindow(HWND hwnd) { m_hMainWnd = hwnd; }
    HWND GetMainWindow() const { return m_hMainWnd; }
    // Called after every successful login with the host and the user (the application
    // records the pair and registers its window).
    void SetConnectedHandler(std::function<void(const std::string&, const std::string&)> handler)
    {
        m_onConnected = std::move(handler);
    }
    void SetFileActivityWindow(HWND hwnd) { m_hFileActivityWnd = hwnd; }
    void SetContentWindow(HWND hwnd) { m_hContentWnd = hwnd; }

    // The versions of the version check: the console's own and the oldest service it
    // accepts (tests try both sides of the check with them).
    void SetVersions(const CVersion& own, const CVersion& oldestService);

    // ---- Lists (loads replace the local list) ----------------------------------------

    BOOL LoadCurrentList();
    BOOL LoadSuspendedList();
    BOOL LoadRecordedList();
    BOOL LoadProcessLog();
    BOOL LoadRules();
    // Every program file with its allowed command lines.
    BOOL LoadProgramFiles();
    // The local program file of the path, else procedure 46 with its command lines; the
    // file is appended and given in *file.
    BOOL LoadExecutable(const std::string& path, CProcessImage** file);
    // The rule names of every program file (procedures 32, 33), bound to the local rules.
    BOOL UpdateRuleBindings();
    // The same for one program file.
    BOOL LoadImageRules(CProcessImage& file);
    BOOL LoadUsers();
    BOOL LoadCertificates();

    // Copies of every entry appended to the caller's list (under the list's lock).
    void CopyCurrentList(ProcessList& out);
    void CopySuspendedList(ProcessList& out);
    void CopyRecordedList(ProcessList& out);
    // The log's entries: copies, or (copy FALSE) the document's records themselves, shared
    // so that an entry the log drops meanwhile stays valid for the caller.
    void CopyProcessLog(std::vector<ProcessRecord>& out, BOOL copy);
    // The text form of the process of that pid in the current list, else the suspended one.
    BOOL GetProcessText(DWORD pid, std::string& text);
    BOOL IsCurrentProcess(DWORD pid);
    BOOL IsSuspendedProcess(DWORD pid);
    // A copy of the newest log entry with that pid and exactly that image path.
    std::unique_ptr<CProcess> FindLogEntry(DWORD pid, const std::string& path);
    size_t GetCurrentCount();
    size_t GetSuspendedCount();
    size_t GetRecordedCount();
    size_t GetLogCount();

    // User-interface thread only.
    const std::vector<std::unique_ptr<CRule>>& GetRules() const { return m_rules; }
    const std::vector<std::unique_ptr<CProcessImage>>& GetProgramFiles() const
    {
        return m_programFiles;
    }
    const std::vector<std::unique_ptr<CQVUser>>& GetUsers() const { return m_users; }
    const std::vector<std::unique_ptr<CCertificate>>& GetCertificates() const
    {
        return m_certificates;
    }
    // Case-insensitive name or path matches; nullptr or -1 when none.
    CRule* FindRule(const std::string& name) const;
    int FindRuleIndex(const std::string& name) const;
    CProcessImage* FindProgramFile(const std::string& path) const;
    int FindProgramFileIndex(const std::string& path) const;

    // ---- Processes and shield mode ---------------------------------------------------

    BOOL MonitorSuspend(const CProcess& process);
    BOOL MonitorResume(const CProcess& process);
    BOOL TerminateProcess(const CProcess& process);
    // Procedure 38 for every local recorded entry of the process (same pid, name and
    // timestamp); each one the host removed goes locally. FALSE when none was removed.
    BOOL RemoveFromList(const CProcess& process);
    // Procedure 40; the process is filed locally by its status (current for RUNNING,
    // suspended for BLOCKED or SUSPENDED, neither otherwise).
    BOOL GetProcessByPid(DWORD pid, CProcess& process);
    // Procedure 18 with 10, 20 or 30; then the mode is read back from the host. For 20
    // the recorded list is reloaded and the content pane told.
    BOOL MonitorSetTask(LONG mode);
    // Procedure 19; the current and suspended lists are reloaded afterwards in any case.
    BOOL ApplyAllRules();
    // Procedure 20: flags in and out, the host's process text in *result.
    BOOL ApplyProcessRules(const std::string& processText, LONG* flags, std::string* result);
    // Procedure 21: the status itself (an exception: its code, also stored).
    DWORD ApplyExecRules(const std::string& path);
    // Procedure 36 with list 40 or 20.
    BOOL RefreshProcessList(LONG listId);
    BOOL RefreshCurrentList();   // writable
    BOOL RefreshSuspendedList(); // writable
    // Procedure 37 with list 40.
    BOOL ReloadProcessList();
    // Procedures 30 and 31: 1 while an item was delivered, 0 at the end, negative on
    // failure (an exception stores its code; any other answer stores itself).
    LONG GetFirstListItem(LONG listId, LONG (&cursor)[2], std::string& text);
    LONG GetNextListItem(LONG listId, LONG (&cursor)[2], std::string& text);
    // Procedure 23; the modified flag is cleared.
    BOOL SaveAll();

    // ---- Program files and rules -----------------------------------------------------

    // Procedures 32 and 33: the status (0 item, 259 end; 14 for a path of 260 characters or
    // more, without a call; an exception gives its code).
    DWORD GetFirstImageRule(const std::string& path, LONG (&cursor)[2], std::string& name);
    DWORD GetNextImageRule(const std::string& path, LONG (&cursor)[2], std::string& name);
    // Takes the rule; on success it is appended.
    BOOL AddRule(std::unique_ptr<CRule> rule);
    BOOL UpdateRule(const CRule& rule); // writable
    BOOL RenameRule(const std::string& oldName, const std::string& newName);
    // The status itself (0 on success); the local rule leaves the list but stays alive
    // for the program files that still point to it.
    DWORD RemoveRule(const std::string& name);
    // Takes the file; on success it is appended with the checksum the host computed.
    BOOL AddProcImage(std::unique_ptr<CProcessImage> file);
    BOOL IsProcImage(const std::string& path, BOOL* exists, BOOL* registered,
                     BOOL* checksumMatches);
    BOOL AddRuleToImage(const std::string& ruleName, const std::string& path);
    BOOL RemoveRuleFromImage(const std::string& ruleName, const std::string& path);
    BOOL RemoveProcImage(const std::string& path);
    // Procedure 51, then for a file whose command lines are checked (mask bit 0) 50 and 45
    // for each of its command lines. Writable. The first failing call's status counts.
    BOOL UpdateImage(const CProcessImage& file);
    // Procedure 52; the new checksum in the local file of that path and in the record.
    BOOL UpdateChecksum(CProcessImage& file); // writable

    // ---- Users, signers, login options ------------------------------------------------

    BOOL GetCertFromImage(const std::string& path, CCertificate& signer);
    BOOL AddCertificate(std::unique_ptr<CCertificate> signer);
    BOOL RemoveCert(const std::string& name);
    BOOL AddUser(std::unique_ptr<CQVUser> user);
    BOOL UpdateUser(const CQVUser& user); // writable
    BOOL RemoveUser(const std::string& name);
    BOOL GetLoginOptions(LONG* allowAnonymousRead);
    BOOL SetLoginOptions(LONG allowAnonymousRead); // writable

    // ---- The host's machine ----------------------------------------------------------

    // The fixed drives, each as its letter, a colon and a backslash ("C:\D:\").
    BOOL GetFixedDriveList(std::string& drives);
    BOOL GetSystemDirectory(std::string& path);
    BOOL GetWindowsDirectory(std::string& path);
    BOOL EnumSubFolders(const std::string& folder, std::vector<std::string>& names);
    // The list is emptied first.
    BOOL EnumExecutables(const std::string& folder, const std::string& patterns,
                         std::vector<std::string>& paths);
    BOOL EnumExecRecur(const std::string& folder, const std::string& patterns,
                       std::vector<std::string>& paths);
    // Each autostart entry as a process record text (program path, command line) and
    // where it is started from.
    BOOL EnumAutoStart(std::vector<std::string>& processTexts, std::vector<std::string>& origins);
    BOOL EnumSuiteApps(std::vector<std::string>& paths, std::vector<std::string>& names);
    // TRUE with the program when the host associates one.
    BOOL GetExtensionProgram(const std::string& extension, std::string& program);
    BOOL GetMailClient(std::string& program);
    // Statuses 2 and 3 (not found) clear the exists mark and still succeed.
    BOOL GetDiskFileInfo(const std::string& path, CDiskFileInfo& info);
    BOOL GetVolumeInfo(const std::string& root, std::string& name, DWORD* serial,
                       DWORD* maxComponent, DWORD* flags);
    // The chain length of every bucket of one of the host's hash tables.
    BOOL DiagEnumHashDisp(LONG tableId, std::vector<LONG>& counts);
    // The host's file-activity records of a program (all its processes, or one pid).
    BOOL EnumFmCache(BOOL all, DWORD pid, const std::string& path,
                     std::vector<std::unique_ptr<CFileEvent>>& events);
    BOOL GetEmailNotify(DWORD* flags, std::string* from, std::string* server, std::string* subject,
                        std::string* recipients);
    // Writable; procedures 77 to 81 in order, each must answer non-zero.
    BOOL SetEmailNotify(DWORD flags, const std::string& from, const std::string& server,
                        const std::string& subject, const std::string& recipients);
    // The enabled flag and the pattern texts, from the cache (read once). A list the host
    // had to cut gives FALSE with 111 and the patterns that arrived whole.
    BOOL GetScriptPatterns(LONG* enabled, std::vector<std::string>* patterns);
    // Procedure 97 into the cache.
    BOOL QueryScriptPatterns();
    // Writable; refused with 111 when the joined text would exceed 4096 characters or the
    // host's list arrived cut (writing back would lose its tail).
    BOOL SetScriptPatterns(LONG enabled, const std::vector<std::string>& patterns);
    // Whether the program is the one the host associates with the extension of an enabled
    // plain pattern; the extension in *extension.
    BOOL IsScriptHost(const std::string& path, std::string* extension);
    BOOL ShowDiagnostics();
    // The number of pending file replacements (negative on failure).
    LONG EnumPendingFiles();
    // 259 (no such item) gives FALSE and leaves the last error.
    BOOL GetPendingFile(LONG index, CPendingFile& record);
    BOOL UpdatePendingSel(LONG index, BOOL selected);
    BOOL SetPendingReviewDone();

  private:
    // The session's context, read under the closing lock (the monitor thread forgets it
    // when the connection is lost).
    CLIENT_CONTEXT_HANDLE Context() const;
    // Runs one procedure inside the exception guard: *status gets its result; FALSE (the
    // exception's code in the last error) when it raised.
    template <class F> BOOL Guard(F&& call, LONG* status)
    {
        try
        {
            *status = static_cast<LONG>(call());
            return TRUE;
        }
        catch (const CRpcException& e)
        {
            m_dwLastError = e.Code();
            return FALSE;
        }
    }
    // The status becomes the last error; TRUE for 0.
    BOOL Status(LONG status)
    {
        m_dwLastError = static_cast<DWORD>(status);
        return status == 0;
    }
    // Guard and Status: the wrapper convention for one call.
    template <class F> BOOL Call(F&& call)
    {
        LONG status = 0;
        return Guard(std::forward<F>(call), &status) && Status(status);
    }
    BOOL Writable() const { return m_bWritable; }
    // The record's text for a procedure; FALSE (last error 87 for a record that cannot be
    // written, 14 for a text over the limit) otherwise.
    BOOL RecordText(const CQVObject& record, std::string& text, size_t limit);
    // Builds the binding and pings the host (with retry for up to 3000 ms).
    BOOL BindHost(const std::string& address, const std::string& protseq,
                  const std::string& endpoint, BOOL retry);
    // Starts the "ProcessMonitor" thread of the new session.
    BOOL StartProcessMonitor();
    BOOL Login(const std::string& user, const std::string& password, BOOL readOnly,
               BOOL askTakeOver);
    // Ends a monitor thread: waits up to waitMs, then cancels its long call; FALSE (after
    // the message unless quiet) when it still did not end and had to be left behind.
    BOOL EndMonitor(std::unique_ptr<CMVThread>& thread, DWORD waitMs, const char* message,
                    BOOL quiet);
    // An Enum procedure (count and handle), then get(handle, index) for each item.
    template <class E, class G> BOOL Enumerate(E&& enumerate, G&& get);
    template <class List> BOOL LoadProcessList(List& list, CCriticalSection& lock, LONG listId);
    BOOL LoadCommandLines(CProcessImage& file);
    // Procedures 32 and 33 into the file's rule names; the final status in *status.
    BOOL LoadRuleNames(CProcessImage& file, LONG* status);
    // Files a process by its status, both list locks held (current, then suspended).
    void FileProcess(const ProcessRecord& process);
    void Post(HWND hwnd, UINT message, std::shared_ptr<void> object);
    int Message(const std::string& text, UINT type);

    // Session (see ResetSession).
    std::string m_strTitle;
    std::string m_strUser;
    std::shared_ptr<CSessionLink> m_link;
    RPC_BINDING_HANDLE m_hBinding;
    std::atomic<BOOL> m_bQuiet{FALSE};
    std::atomic<LONG> m_nMonitorTask{0};
    DWORD m_dwLastError = 0;
    BOOL m_bWritable = FALSE;
    BOOL m_bModified = FALSE;
    std::unique_ptr<CMVThread> m_pProcessMonitor;
    std::unique_ptr<CMVThread> m_pFileMonitor;
    LONG m_nFileMonMode = 0;
    DWORD m_dwFileMonPid = static_cast<DWORD>(-1);
    std::string m_strFileMonPath;
    LONG m_lCookie = 0;
    CVersion m_ownVersion = CONSOLE_VERSION;
    CVersion m_oldestService = OLDEST_SERVICE_VERSION;

    std::atomic<HWND> m_hMainWnd{0};
    std::atomic<HWND> m_hFileActivityWnd{0};
    HWND m_hContentWnd = 0;
    std::function<void(const std::string&, const std::string&)> m_onConnected;

    // Process lists, shared with the ProcessMonitor thread.
    CCriticalSection m_csCurrent;
    CCriticalSection m_csSuspended;
    CCriticalSection m_csRecorded;
    CCriticalSection m_csLog;
    std::vector<ProcessRecord> m_current;
    std::vector<ProcessRecord> m_suspended;
    std::deque<ProcessRecord> m_recorded;
    std::deque<ProcessRecord> m_log;

    // User-interface thread only.
    std::vector<std::unique_ptr<CProcessImage>> m_programFiles;
    std::vector<std::unique_ptr<CRule>> m_rules;
    // Rules removed from the list that program files may still point to.
    std::vector<std::unique_ptr<CRule>> m_removedRules;
    std::vector<std::unique_ptr<CQVUser>> m_users;
    std::vector<std::unique_ptr<CCertificate>> m_certificates;
    // Command lines that arrived cut, by program-file path: never written back.
    std::map<std::string, std::set<std::string>> m_cutCommandLines;

    // Script patterns: -1 while not loaded, else the host's enabled flag.
    LONG m_nScriptPatternsEnabled = -1;
    BOOL m_bScriptPatternsCut = FALSE;
    std::vector<std::string> m_scriptPatterns;
    // Script hosts: built on first use, kept for the document's life.
    BOOL m_bScriptHostsBuilt = FALSE;
    std::vector<std::string> m_scriptExtensions;
    std::vector<std::string> m_scriptPrograms;
};
