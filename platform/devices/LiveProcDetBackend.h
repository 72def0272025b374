// The live backend of "\\.\MVObSrvr1": real processes of this machine.
//
// The gate: fanotify exec permission events (FAN_OPEN_EXEC_PERM) on the file systems of
// the watched mounts (each must be a mount point).
// An exec of a file there waits in the kernel until the device answers. For each one the
// device delivers the creation notice and the image-load notice together and counts a
// hold of the process (the counted hold of platform/process; this backend is its keeper
// for processes at the gate). The first suspend of the program that reads the notices
// takes that hold over; while the exec still waits nothing needs to stop the process: a
// release lets the exec through, and a hold that outlasts a short settling time is made
// a real one (freezer or stop) before the exec is let through, so the new image never
// runs an instruction unjudged. Execs outside the watched mounts are never gated.
//
// An exec of a file that the verdict cache of the program allows (ExecVerdictCache.h) is let
// go at once, in the thread that read the kernel's event; its notices follow, the image-load
// notice of kind PROCDET_NOTICE_IMAGE_ANSWERED, and nothing is held.
//
// The netlink process connector, on a thread of its own, gives the end notices (every process that
// ends, also those that forked and never exec'd) and is the backstop for execs the gate did not see
// (a full fanotify queue): such a process is held at once and reported. Ends are kept back for at
// most END_GATHER_TIME, so that the reader wakes once for many of them. A new image's notices
// go out ahead of the ends kept back, so that the reader takes the new process first; only the
// ends of its own pid (an earlier process) and of its parent's go out before them.
//
// The backend's code: LiveProcDetBackend.cpp (opening, the gate's thread), LiveProcDetGate.cpp
// (exec events), LiveProcDetNotices.cpp, LiveProcDetConnector.cpp, LiveProcDetHolds.cpp.
//
// When the program ends, the kernel closes the fanotify group and lets every waiting
// exec go; at the gate nothing was stopped, so nothing stays frozen behind it. A hold made
// real ends with the program too (its guardian releases it), unless a verdict keeps it
// (KeepProcessHold): such a hold is made real at once, so that it outlives the program.
#pragma once

#include "platform/devices/ExecVerdictCache.h"
#include "platform/devices/ProcDet.h"
#include "platform/files/DriveMap.h"
#include "platform/process/ProcessHold.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <vector>

// The machine setting naming the mounts to watch ("ProcDetWatchMounts": Linux paths
// separated by ';'); empty: the live backend is off.
constexpr const char* PROCDET_WATCH_SETTING = "ProcDetWatchMounts";
// How long a gated exec waits for the reader's first hold before the device lets it go
// with a warning (milliseconds; setting "ProcDetClaimTimeout", default 10000).
constexpr const char* PROCDET_CLAIM_TIMEOUT_SETTING = "ProcDetClaimTimeout";

// The watched mounts of this machine root.
std::vector<std::string> GetProcDetWatchMounts();
// Whether the kernel offers what the live backend needs on these mounts: root, fanotify
// with permission events, the process connector; each mount a mount point. ERROR_SUCCESS,
// or ERROR_ACCESS_DENIED, ERROR_NOT_SUPPORTED, ERROR_PATH_NOT_FOUND, ERROR_INVALID_PARAMETER
// with the reason in `reason`.
DWORD CheckLiveProcDet(const std::vector<std::string>& mounts, std::string& reason);

// Brings a process that waits at the gate, held by its reader, past its exec under a real
// hold, and waits (bounded) until an exec the device let through has completed, so that
// what /proc tells of it is of its new image (its path, command line and user). False
// while /proc may still tell of the program before that exec (it waits at the gate unheld,
// or its exec has not completed yet): nothing read of it now may be judged. True for any
// other process. The helper library calls it before it reads.
bool SettleLiveProcess(const CProcessHandle& process);

// Tests: called with each gate descriptor just before the live device answers it, on the
// thread that answers (nullptr: none). Holding it back keeps an exec that the device has let
// through from completing.
using EXEC_ANSWER_HOOK = void (*)(int fd);
void SetExecAnswerHook(EXEC_ANSWER_HOOK hook);
// Tests: called with the pid of each exec event before the live device looks at it (nullptr:
// none). False lets that exec go unseen, as when the kernel's queue has lost its event.
using EXEC_EVENT_HOOK = bool (*)(pid_t pid);
void SetExecEventHook(EXEC_EVENT_HOOK hook);
// Tests: called on the gate's thread with the pid of an exec the verdict cache let go, just
// after its answer and before its process is read for its notices (nullptr: none). Holding it
// back lets the process run, end and be reaped first.
using EXEC_ANSWERED_HOOK = void (*)(pid_t pid);
void SetExecAnsweredHook(EXEC_ANSWERED_HOOK hook);
// Tests: called on the connector's thread before it reads a batch of events (nullptr: none).
// Holding it back lets the kernel's events gather for the next batch.
using CONNECTOR_BATCH_HOOK = void (*)();
void SetConnectorBatchHook(CONNECTOR_BATCH_HOOK hook);
// Tests: called on the connector's thread with the pid of an end it has just kept back, before
// it looks at anything else (nullptr: none). Holding it back keeps the end back.
using CONNECTOR_END_HOOK = void (*)(DWORD pid);
void SetConnectorEndHook(CONNECTOR_END_HOOK hook);

class CProcConnector;
struct CProcStat;
struct CProcConnectorEvent;

class CLiveProcDetBackend final : public IProcDetBackend, public IProcessHoldKeeper
{
  public:
    explicit CLiveProcDetBackend(std::vector<std::string> mounts);
    ~CLiveProcDetBackend() override;

    DWORD Open(IProcDetSink& sink) override;
    DWORD Setup(const BYTE* block, DWORD size) override;
    DWORD Start() override;
    DWORD Stop() override;
    void Close() override;

    bool KeeperSuspend(const CProcessHandle& process, DWORD* previous) override;
    bool KeeperResume(const CProcessHandle& process, DWORD* previous) override;
    bool KeeperCount(const CProcessHandle& process, DWORD* count) override;
    bool KeeperKeep(const CProcessHandle& process, BOOL* result) override;
    // SettleLiveProcess for this backend.
    bool Settle(const CProcessHandle& process);
    // RememberExecVerdict for this backend.
    BOOL RememberVerdict(const CProcessHandle& process, ULONGLONG generation);

  private:
    using CKey = std::pair<DWORD, ULONGLONG>; // pid, start ticks
    using CClock = std::chrono::steady_clock;
    // A hold taken over by the reader that has not been released within this time is made a
    // real one: the reader's verdict keeps the process, and its exec must not wait for ever.
    static constexpr auto SETTLE_TIME = std::chrono::milliseconds(20);
    // How long a release waits for the exec it let through to complete, from the exec's
    // answer; and for that answer, which another thread may be about to give.
    static constexpr auto EXEC_COMPLETION_LIMIT = std::chrono::seconds(1);
    static constexpr auto EXEC_ANSWER_LIMIT = std::chrono::seconds(10);
    // How long the connector keeps ends back to give them to the reader together, and how
    // many it keeps at most.
    static constexpr auto END_GATHER_TIME = std::chrono::milliseconds(2);
    static constexpr size_t END_GATHER_LIMIT = 256;

    // One process the device holds.
    struct CHeld
    {
        CKey key;
        CProcessHandle process;   // opened for a real hold (the backstop's stop, a conversion)
        std::vector<int> gateFds; // the waiting exec's event descriptors (empty: past exec)
        bool stopped = false;     // stopped by the backstop (its exec was not gated)
        DWORD count = 1;          // holds; the first is the device's until claimed
        bool claimed = false;
        bool keep = false;       // a verdict keeps it: made real and kept (KeepProcessHold)
        bool converting = false; // being made a real hold by `converter`
        std::thread::id converter;
        CClock::time_point deadline;
        // The file of the waiting exec: what /proc must show once it completed, and, when
        // `rememberable`, what the verdict cache may be given.
        bool identified = false;
        bool rememberable = false;
        CExecFileIdentity identity;
        std::string linuxPath;
    };
    // An exec the device let through, complete once the connector has shown an exec of the
    // pid after the `seen` it had shown then and /proc names the file the exec opened; where
    // that is unknown, once it has shown `shown` execs.
    struct CExecWait
    {
        unsigned seen = 0;
        unsigned shown = 0;
        bool identified = false;
        CExecFileIdentity identity;
        // When the gate's answer went out; none while the exec still waits for it.
        std::optional<CClock::time_point> answeredAt;
    };
    // An exec the gate's thread is reporting: ends of its process that come meanwhile wait
    // for its notices, so that an end notice never comes before them.
    struct CInFlight
    {
        unsigned count = 0;
        std::vector<CProcDetNotice> ends;
    };
    // An exec the gate has seen and the connector has not shown yet; by the file it opened
    // where that is known.
    struct CGatedExec
    {
        bool identified = false;
        CExecFileIdentity identity;
    };

    // The file a process runs (/proc/<pid>/exe), looked at once when first asked.
    class CExeLook
    {
      public:
        explicit CExeLook(DWORD pid) : m_pid(pid) {}
        // nullptr when the process is gone (or runs no file).
        const struct stat* Get();
        bool Runs(const CExecFileIdentity& identity);

      private:
        DWORD m_pid;
        bool m_looked = false;
        bool m_found = false;
        struct stat m_st
        {
        };
    };

    // The gate's thread: exec permission events, timers, the drive map's changes.
    void Run();
    // The connector's thread: forks, execs and ends of the machine's processes.
    void RunConnector();
    // Makes the gate's thread look at its timers again.
    void Poke();
    void OnFanotify();
    void OnExecPermission(int fd, pid_t pid);
    // Answers an exec the verdict cache lets go before its process is read, then reports it;
    // false (nothing done) where the kernel cannot tell of the process through its pidfd.
    bool AnswerFromCache(int fd, DWORD pid, const std::string& linuxPath);
    // Lets go an exec whose process ended while it waited (a kill): nothing of it will run,
    // and its notices are not given; the ends that waited for them go out.
    void LetEndedExecGo(int fd, DWORD pid);
    void OnConnectorEvent(const CProcConnectorEvent& ev);
    void OnConnectorExec(DWORD pid);
    void OnConnectorExit(DWORD pid, DWORD ppid);
    // Whether the device keeps anything of the pid (a gated exec, a hold, an exec let through
    // or counted); the connector's execs of other processes are only the backstop's. m_cs held.
    bool IsTrackedLocked(DWORD pid) const;
    // Whether the exec the connector has just shown of the pid is one of the gate's: it is,
    // unless every one of them is known by its file and the process runs none of those files
    // (they failed after the gate, and the exec shown went past it unseen).
    static bool WasGated(const std::vector<CGatedExec>& gated, CExeLook& exe);
    // `exe`: what the process runs, looked at here unless the caller has.
    void Backstop(DWORD pid, CExeLook& exe);
    void OnTimers();
    // The notices of a new image: the creation notice, then the image-load notice of `kind`.
    // `startKnown`: false when the process could not be read; its notices then give no start.
    std::vector<CProcDetNotice> ImageNotices(const CProcStat& st, const std::string& linuxPath,
                                             DWORD kind, bool startKnown = true);
    // Reports a new image and holds the process; false when it could not be reported.
    // `stopped`: the handle of a process the backstop has stopped (else invalid). `identity`:
    // of the file the waiting exec opened (nullptr: unknown); `rememberable`: its verdict may
    // go into the cache. `inFlight`: the gate's thread counted the exec in m_inFlight.
    bool ReportAndHold(const CProcStat& st, const CProcessHandle& stopped,
                       const std::string& linuxPath, std::vector<int> gateFds,
                       const CExecFileIdentity* identity, bool rememberable, bool inFlight);
    // Reports an exec the gate let go at once.
    void ReportAnswered(const CProcStat& st, const std::string& linuxPath, bool startKnown = true);
    // Ends the gate thread's report of an exec of the pid: the ends that waited for it go
    // out. m_cs held.
    void FinishInFlightLocked(DWORD pid);
    // The end notice of a process that has just ended (its name and start while /proc has them).
    CProcDetNotice EndNotice(DWORD pid, DWORD ppid);
    // Queues the ends the connector has kept back (END_GATHER_TIME): all of them, or (`of`)
    // only those of the two pids. m_cs held.
    void FlushEndsLocked(std::optional<std::pair<DWORD, DWORD>> of = std::nullopt);
    // Queues a new image's notices together, the ends kept back of its pid and its parent's
    // before them and the others after; the sink's answer. m_cs held.
    DWORD DeliverImageLocked(const std::vector<CProcDetNotice>& notices, DWORD pid, DWORD ppid);
    static bool IsAlive(const CKey& key);
    // Lets the held process go (its count reached 0, or the device lets it go); m_cs is
    // not held. Waits (bounded) until a gated exec has completed, so that what /proc
    // says of the process afterwards is of its new image.
    void Release(CHeld held, bool waitForExec);
    // Takes the key's hold out of the held ones and lets it go (Release); the key must be
    // held. m_cs is held by `lock` on the way in and released on the way.
    void ReleaseHeld(std::unique_lock<std::mutex>& lock, const CKey& key, bool waitForExec);
    // Makes the device's counted hold a real one of platform/process, then lets a waiting
    // exec through; the process stays held. `given`: a handle of the process that may be
    // used for the hold (invalid: one is opened).
    void Convert(const CKey& key, const CProcessHandle& given = CProcessHandle());
    // What shows that the exec the held process waits at, let through now, has completed;
    // m_cs held.
    CExecWait ExecWaitLocked(const CHeld& held);
    // Waits (bounded) until the exec the device let through of the key has completed, or
    // the process has ended; true then (the key leaves m_unfinished). m_cs held. A release
    // waits for the exec's answer first; a read is told to ask again instead.
    bool WaitForExec(std::unique_lock<std::mutex>& lock, const CKey& key, bool forAnswer = false);
    // The exec of the key, waited for in m_unfinished, has been answered now.
    void ExecAnswered(const CKey& key);
    // `exe`: what the process runs, when the caller has looked already (nullptr: looked at here).
    bool ExecCompletedLocked(const CKey& key, const CExecWait& wait, CExeLook* exe = nullptr);
    // The same without asking whether the process has ended.
    bool ExecShownLocked(const CKey& key, const CExecWait& wait, CExeLook* exe);
    void Answer(const std::vector<int>& fds);
    // Waits until no conversion of another thread is at work on the key; m_cs held.
    CHeld* FindSettled(std::unique_lock<std::mutex>& lock, const CKey& key);
    bool OnWatchedMount(dev_t dev) const;
    // ProgramPathToWindows of an exec'd file, kept while the drive map stays the same;
    // only the gate's thread asks.
    std::string WindowsPath(const std::string& linuxPath);
    // Takes in a change of the drive map: the kept paths and the verdict cache go.
    void FollowDriveMap();

    std::vector<std::string> m_mounts;
    DWORD m_ownPid = 0;
    std::vector<dev_t> m_devices;
    IProcDetSink* m_sink = nullptr;
    int m_fanotify = -1;
    int m_wake = -1;
    int m_connectorWake = -1;
    std::unique_ptr<CProcConnector> m_connector;
    std::thread m_thread;
    std::thread m_connectorThread;
    bool m_keeper = false;
    std::chrono::milliseconds m_claimTimeout{10000};

    std::mutex m_cs;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_closing = false;
    std::map<CKey, CHeld> m_held;
    // Per pid: execs the gate has seen that the connector has not shown yet. An exec shown
    // ends them all: execs of a process do not overlap, so those before it failed.
    std::map<DWORD, std::vector<CGatedExec>> m_gatedExecs;
    std::map<DWORD, unsigned> m_execsSeen; // per pid: execs the connector has shown
    // Execs let through whose completion has not been seen yet: /proc may still tell of
    // the program before them.
    std::map<CKey, CExecWait> m_unfinished;
    std::unordered_map<DWORD, CInFlight> m_inFlight;
    // Ends the connector keeps back, not queued yet (FlushEndsLocked), and until when.
    struct CKeptEnd
    {
        DWORD pid = 0;
        CProcDetNotice notice;
    };
    std::vector<CKeptEnd> m_pendingEnds;
    bool m_endsGathering = false;
    CClock::time_point m_endsDue;
    // The files of execs let through under a real hold before their verdict came, for the
    // verdict cache; until the verdict is remembered or the process ends.
    struct CConverted
    {
        CExecFileIdentity identity;
        std::string linuxPath;
    };
    std::map<CKey, CConverted> m_converted;
    // Only the gate's thread: the drive map's changes.
    std::unique_ptr<CDriveMapWatch> m_driveMap;
    // Windows paths of exec'd files while the drive map stays (the connector's backstop
    // names paths too).
    std::mutex m_pathsCs;
    std::unordered_map<std::string, std::string> m_paths;
    ULONGLONG m_pathStamp = 0;
};
