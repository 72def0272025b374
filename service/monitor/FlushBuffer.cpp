/*
 * Records the file events of one image in memory and in a pair of size-limited text files.
 * AddEvents drops repeats, then queues a line for the disk and keeps the event's text for
 * GetRecords; the writer thread takes the queued lines in batches and appends them to one file
 * until it is full, then empties the other and goes on there. Both sides share a reference-counted
 * state whose lock covers the queues but not the disk work, so that slow writes do not hold up new
 * events. Without a writer, OpenFile followed by ReadRecords turns the files back into event
 * texts.
 */
#include "service/monitor/FlushBuffer.h"

#include "common/log/Log.h"
#include "common/model/ProcessId.h"
#include "common/model/RecordText.h"
#include "common/threads/ThreadApi.h"
#include "common/threads/TracedLock.h"
#include "common/util/TimeUtil.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/DriveMap.h"
#include "platform/sync/CriticalSection.h"
#include "platform/sync/Event.h"
#include "platform/sync/Wait.h"
#include "service/logwindow/LogDlg.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The index is that of the files array: a base path ending in "x" gives "xL.txt" for 0 and
// "xR.txt" for 1.
const char* const FILE_SUFFIX[2] = {"L.txt", "R.txt"};

// One of the two files. Text mode: every line ends with CR LF on disk.
struct CLogFile
{
    std::string path; // Windows path, for the log lines
    int fd = -1;
    // Followed by the writer itself, so that the test for a full file needs no system call per
    // line. Only chunks written in full are added.
    long long length = 0;
};

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Goes on after a partial write and repeats one that a signal interrupted. A result of 0 counts as
// failure, as retrying it could loop without progress.
bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A record line of the files: time, pid, file, request, misc.
std::string RecordLine(const CFileEvent& e)
{
    // ReadFile splits on the same tabs and expects this order, so the two must change together.
    // The line end is added by Flush.
    return FileTimeField(e.m_time) + '\t' + std::to_string(e.m_pid) + '\t' + e.m_file + '\t' +
           e.m_request + '\t' + e.m_misc;
}

// The event's time in UTC: the line carries local time, whose steps (a change of daylight
// saving time) are no steps of the request.
FILETIME Utc(const FILETIME& local)
{
    // Stays zero if the conversion fails.
    FILETIME utc{};
    LocalFileTimeToFileTime(&local, &utc);
    return utc;
}

// The largest step of a local zone's offset (a change of daylight saving time, of zone).
constexpr long long MAX_ZONE_STEP_MS = 3 * 3600 * 1000;
} // namespace

// Owned jointly by the CFlushBuffer and its writer thread, so a writer that outlives a timed-out
// Stop still has valid state.
struct CFlushBuffer::CState
{
    std::string imagePath;
    std::string basePath;
    std::string name; // file name of the base path, for the log lines
    std::string header;

    // m_CritSec: the pending lines, the recent events, the discard count, the thread and
    // the wait flag.
    mutable CCriticalSection cs;
    // Lines the disk has not got yet; beyond FLUSH_PENDING_LIMIT the oldest are dropped.
    std::deque<std::string> pending;
    // The texts of the latest events, kept for GetRecords whether or not their lines have been
    // written.
    std::deque<std::string> recent;
    // Lines dropped since the writer last found the queue empty; the flag below limits the warning
    // to one for that span.
    DWORD discarded = 0;
    bool discardLogged = false;
    // Atomic because Flush and the writer's loop read it without the lock. It says whether a stop
    // should still write the pending lines.
    std::atomic<bool> wait{TRUE};
    // Auto-reset: one wait uses the signal up, so Flush has to go on until nothing is pending
    // before the writer waits again.
    CEvent data{FALSE, FALSE};

    // Touched by the writer only (or by a buffer without one).
    CLogFile files[2];
    int current = 0;

    bool OpenFiles(const std::string& base, bool readOnly);
    void CloseFiles();
    bool WriteHeader(CLogFile& f);
    // Writes what is pending, switching files on the way.
    void Flush(const CMVThread& self);
    // Leaves the chunk empty, whether or not the write succeeded.
    void Write(std::string& chunk);
    void SwitchFiles();
    void ReadFile(const CLogFile& f, BOOL all, DWORD pid, std::deque<std::string>& out) const;
};

bool CFlushBuffer::CState::OpenFiles(const std::string& base, bool readOnly)
{
    for (int i = 0; i < 2; ++i)
    {
        CLogFile& f = files[i];
        f.path = base + FILE_SUFFIX[i];
        const auto linux = WindowsPathToLinux(f.path);
        // A path without a Linux counterpart reaches the error branch with no system call made, so
        // the code to report is set beforehand.
        errno = ENOENT;
        // Created for root alone: file activity is for administrators.
        f.fd = !linux     ? -1
               : readOnly ? open(linux->c_str(), O_RDONLY | O_CLOEXEC)
                          : open(linux->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (f.fd < 0)
        {
            const int err = errno;
            LogError(nullptr, 0, "File open failed: %s. cause=%d, OsError=%lu", f.path.c_str(),
                     static_cast<int>(Win32ErrorFromErrno(err)), static_cast<unsigned long>(err));
            // Closes the first file if the second failed: the pair is open as a whole or not at
            // all.
            CloseFiles();
            return false;
        }
        struct stat st
        {
        };
        f.length = fstat(f.fd, &st) == 0 ? st.st_size : 0;
        // Files are opened for appending, so one with content keeps it and already has its header;
        // only an empty one gets it now.
        if (!readOnly && f.length == 0)
            WriteHeader(f);
    }
    // Writing resumes in the L file unless that is already past the limit. For reading this is
    // only a first guess of the order, which ReadRecords checks against the files' times.
    current = files[0].length > FLUSH_FILE_SWITCH_BYTES ? 1 : 0;
    basePath = base;
    return true;
}

void CFlushBuffer::CState::CloseFiles()
{
    for (int i = 1; i >= 0; --i)
    {
        CLogFile& f = files[i];
        if (f.fd >= 0 && close(f.fd) != 0)
            LogError(nullptr, 0, "File close (%c) failed: %s. cause=%d, OsError=%lu",
                     i == 1 ? 'R' : 'L', f.path.c_str(),
                     static_cast<int>(Win32ErrorFromErrno(errno)),
                     static_cast<unsigned long>(errno));
        // Marks the file as closed, so that a second call passes over it.
        f.fd = -1;
    }
}

bool CFlushBuffer::CState::WriteHeader(CLogFile& f)
{
    if (!WriteAll(f.fd, header))
        return false;
    f.length += static_cast<long long>(header.size());
    return true;
}

void CFlushBuffer::CState::Flush(const CMVThread& self)
{
    // Each round takes all that is pending; lines that arrive during the disk write are taken by
    // the next one.
    for (;;)
    {
        // A stop without waiting drops what is still pending.
        if (self.IsStopRequested() && !wait)
            return;
        std::deque<std::string> lines;
        {
            // Held only for the swap and the bookkeeping, not for the writes that follow, so
            // AddEvents does not wait for the disk.
            MV_TRACED_LOCK(cs, "m_CritSec");
            if (pending.empty())
            {
                // Done under the lock with nothing pending, so no line can be waiting behind the
                // cleared signal.
                data.Reset();
                // The queue has been emptied, so the span of discarding is over: its total is
                // logged and the next loss will warn anew.
                if (discarded)
                {
                    LogUser(nullptr, 0, "FM cache restored - %lu record(s) discarded: %s",
                            static_cast<unsigned long>(discarded), name.c_str());
                    discarded = 0;
                    discardLogged = false;
                }
                return;
            }
            lines.swap(pending);
        }
        // The lines go out in one write per file.
        std::string chunk;
        for (const auto& line : lines)
        {
            // The test counts what is on disk plus what is gathered, before the new line is added.
            // With a limit of 1000, 900 on disk and 120 in the chunk would switch files; exactly
            // 1000 would not, so a file can end one line past the limit.
            if (files[current].length + static_cast<long long>(chunk.size()) >
                FLUSH_FILE_SWITCH_BYTES)
            {
                // Must come before the switch, as Write goes to the current file and these lines
                // belong to the old one.
                Write(chunk);
                SwitchFiles();
            }
            chunk += line;
            chunk += "\r\n";
        }
        Write(chunk);
    }
}

void CFlushBuffer::CState::Write(std::string& chunk)
{
    if (chunk.empty())
        return;
    CLogFile& f = files[current];
    if (!WriteAll(f.fd, chunk))
        LogError(nullptr, 0, "Disc write failed: %s", f.path.c_str());
    else
        f.length += static_cast<long long>(chunk.size());
    // A chunk that failed is dropped too, not retried, so the next lines start with an empty
    // buffer.
    chunk.clear();
}

void CFlushBuffer::CState::SwitchFiles()
{
    // The other file starts afresh; one that cannot be emptied is written on.
    current = 1 - current;
    CLogFile& f = files[current];
    // As the files are open for appending, the next write lands at the new end, offset 0, without
    // a seek. The older half of the history is given up here.
    if (ftruncate(f.fd, 0) != 0)
        LogError(nullptr, 0, "Truncate failed. cause=%s, OsError=%lu, file=%s",
                 std::strerror(errno), static_cast<unsigned long>(errno), f.path.c_str());
    else
    {
        f.length = 0;
        WriteHeader(f);
    }
}

void CFlushBuffer::CState::ReadFile(const CLogFile& f, BOOL all, DWORD pid,
                                    std::deque<std::string>& out) const
{
    std::string text;
    char buf[65536];
    for (;;)
    {
        // Reads at an explicit offset, the count of bytes gathered so far, so each call starts at
        // the beginning of the file wherever its position stands.
        const ssize_t n = pread(f.fd, buf, sizeof buf, static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            LogError(nullptr, 0, "Disc read failed: %s", f.path.c_str());
            // A read error yields no records of this file, not even those already read.
            return;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    // The record lines carry no image, so each event gets the path and file name this buffer was
    // made for.
    CFullName image(imagePath);
    const std::string processName = image.GetFileName();
    for (std::string_view line : SplitFields(text, '\n'))
    {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Blank lines and the '#' lines of the header are no records.
        const size_t first = line.find_first_not_of(" \t\r\f\v");
        if (first == std::string_view::npos || line[first] == '#')
            continue;
        const auto fields = SplitFields(line, '\t');
        CFileEvent e;
        // An unreadable time becomes zero and the record is kept; missing fields likewise leave
        // pid 0 or empty text.
        if (!ReadFileTimeField(fields[0], e.m_time))
            e.m_time = FILETIME{};
        e.m_pid = fields.size() > 1 ? static_cast<DWORD>(ReadDecimal(fields[1])) : 0;
        if (!all && e.m_pid != pid)
            continue;
        if (fields.size() > 2)
            e.m_file = fields[2];
        if (fields.size() > 3)
        {
            std::string_view request = fields[3];
            const size_t end = request.find_last_not_of(" \t\r\n\f\v");
            e.m_request =
                end == std::string_view::npos ? "" : std::string(request.substr(0, end + 1));
        }
        if (fields.size() > 4)
            e.m_misc = fields[4];
        e.m_imagePath.Assign(image);
        e.m_processName = processName;
        std::string event;
        e.ToString(event);
        out.push_back(std::move(event));
        // The caller passes the same list for both files, so the limit covers the two together and
        // the oldest records fall out first.
        if (out.size() > FLUSH_RECENT_LIMIT)
            out.pop_front();
    }
}

CFlushBuffer::CFlushBuffer(const std::string& imagePath, const std::string& basePath)
    : m_state(std::make_shared<CState>())
{
    m_state->imagePath = imagePath;
    m_state->basePath = basePath;
    m_state->name = FileNameOf(basePath);
    // Each header line starts with '#', which is how ReadFile tells it from a record.
    m_state->header = "#\r\n# Target image file:  " + imagePath +
                      "\r\n# Format:             <Time>\t<Process ID>\t<File>\t<Request>\t<Misc>"
                      "\r\n#\r\n";
}

CFlushBuffer::~CFlushBuffer()
{
    // Destruction does not wait for the disk: what is still pending is dropped.
    Stop(FALSE);
    // Files a writer opened are its own to close.
    if (!m_started)
        m_state->CloseFiles();
}

const std::string& CFlushBuffer::GetImagePath() const
{
    return m_state->imagePath;
}

const std::string& CFlushBuffer::GetBasePath() const
{
    return m_state->basePath;
}

BOOL CFlushBuffer::Start()
{
    MV_TRACED_LOCK(m_state->cs, "m_CritSec");
    // m_started is not cleared by Stop or by a failed start, so a buffer gets one attempt at a
    // writer in its lifetime.
    if (m_thread || m_started)
    {
        LogWarning(nullptr, 0, "Flushbuffer started twice: '%s'", m_state->name.c_str());
        return FALSE;
    }
    m_started = true;
    // The thread gets its own reference through a heap copy that it frees itself; only when no
    // thread was made is it deleted here.
    auto* param = new std::shared_ptr<CState>(m_state);
    m_thread = BeginWorkerThread(&CFlushBuffer::WriterThread, param,
                                 ("FlushBuffer <" + m_state->name + ">").c_str());
    if (!m_thread)
    {
        delete param;
        return FALSE;
    }
    return TRUE;
}

BOOL CFlushBuffer::IsRunning() const
{
    MV_TRACED_LOCK(m_state->cs, "m_CritSec");
    // Tells whether Stop has yet to take the thread; a writer that ended by itself still counts as
    // running.
    return m_thread != nullptr;
}

DWORD CFlushBuffer::Stop(BOOL wait)
{
    CMVThread* thread = nullptr;
    {
        MV_TRACED_LOCK(m_state->cs, "m_CritSec");
        thread = m_thread;
        // Taken out under the lock, so that a second Stop finds no thread and returns at once.
        m_thread = nullptr;
        // Set before the stop is requested, so that the writer knows the choice by the time it
        // sees the stop.
        m_state->wait = wait != FALSE;
    }
    if (!thread)
        return ERROR_SUCCESS;
    // Read beforehand for the warning, as the thread object is not touched again if it fails to
    // end in time.
    const DWORD id = thread->GetThreadId();
    if (CMVThread::StopOrDetach(thread, wait ? 3000 : 100))
    {
        delete thread;
        return ERROR_SUCCESS;
    }
    LogWarning(nullptr, 0, "Thread not responding (id=%lu): '%s' => Terminated!",
               static_cast<unsigned long>(id), m_state->imagePath.c_str());
    return WAIT_TIMEOUT;
}

BOOL CFlushBuffer::OpenFile(const std::string& basePath, BOOL readOnly)
{
    return m_state->OpenFiles(basePath, readOnly != FALSE);
}

void CFlushBuffer::CloseFiles()
{
    m_state->CloseFiles();
}

// Compares with the last accepted event only, so a different event in between makes the same
// request count as new. The caller holds the lock that guards m_last.
bool CFlushBuffer::IsRepeat(const CFileEvent& e) const
{
    // The cheap tests first: most events differ in one of them.
    if (!EqualProcessIds(e.m_pid, e.m_processCreateTime, m_last.pid, m_last.processCreateTime) ||
        !(e.m_request == m_last.request || EqualNoCase(e.m_request, m_last.request)))
        return false;
    // Local times further apart than any change of the local zone's offset are no repeat.
    const long long local = FileTimeDiffMs(e.m_time, m_last.time);
    // When clocks go forward, events at 01:59:59.9 and 03:00:00.0 are 3,600,100 ms apart in local
    // time but 100 ms in UTC. They pass this rough test, which spares most other events the case
    // folding and the conversion, and the UTC distance then decides.
    if (std::llabs(local) > MAX_ZONE_STEP_MS + FLUSH_REPEAT_MS ||
        CaseFold(e.m_file) != m_last.folded)
        return false;
    return std::llabs(FileTimeDiffMs(Utc(e.m_time), m_last.utc)) < FLUSH_REPEAT_MS;
}

void CFlushBuffer::AddEvent(const CFileEvent& e, const std::string& text, BOOL* repeat)
{
    // The item only points at the caller's event and text, which need to live for this call alone.
    std::vector<CItem> one{{&e, &text}};
    AddEvents(one);
    *repeat = one[0].repeat;
}

void CFlushBuffer::AddEvents(std::vector<CItem>& items)
{
    bool wake = false;
    {
        // One lock for the whole batch keeps its events together in both queues.
        MV_TRACED_LOCK(m_state->cs, "m_CritSec");
        for (CItem& item : items)
        {
            const CFileEvent& e = *item.event;
            item.repeat = IsRepeat(e);
            // A repeat leaves m_last as it was, so the window runs from the accepted event: with a
            // window W and events at 0, 0.6W and 1.2W, the second is dropped and the third is
            // kept.
            if (item.repeat)
                continue;
            m_last.pid = e.m_pid;
            m_last.processCreateTime = e.m_processCreateTime;
            m_last.time = e.m_time;
            m_last.utc = Utc(e.m_time);
            m_last.request = e.m_request;
            m_last.folded = CaseFold(e.m_file);
            // The writer runs until nothing is pending: it needs waking only for the first.
            wake = wake || m_state->pending.empty();
            m_state->pending.push_back(RecordLine(e));
            // The newest line is kept and the oldest gives way, so a stalled disk costs history,
            // not memory.
            if (m_state->pending.size() > FLUSH_PENDING_LIMIT)
            {
                m_state->pending.pop_front();
                ++m_state->discarded;
                if (!m_state->discardLogged)
                {
                    LogWarning(nullptr, 0, "Max FM cache reached - discarding record(s): %s",
                               m_state->name.c_str());
                    m_state->discardLogged = true;
                }
            }
            // Kept even if lines for the disk are being discarded.
            m_state->recent.push_back(*item.text);
            if (m_state->recent.size() > FLUSH_RECENT_LIMIT)
                m_state->recent.pop_front();
        }
    }
    // Set after the lock is released. The writer may have taken the lines by then; the late signal
    // then costs it one empty Flush, not a lost line.
    if (wake)
        m_state->data.Set();
}

void CFlushBuffer::GetRecords(BOOL all, DWORD pid, std::vector<std::string>& out) const
{
    MV_TRACED_LOCK(m_state->cs, "m_CritSec");
    for (const auto& text : m_state->recent)
    {
        CFileEvent e;
        // The text is parsed only when a pid is asked for; one that cannot be parsed then matches
        // no pid.
        if (all || (e.FromString(text) && e.m_pid == pid))
            out.push_back(text);
    }
}

BOOL CFlushBuffer::ReadRecords(BOOL all, DWORD pid, std::vector<std::string>& out)
{
    // Takes no lock on the files or the current index, so it suits a buffer opened with OpenFile,
    // not one whose writer is running.
    const CLogFile* older = &m_state->files[1 - m_state->current];
    const CLogFile* newer = &m_state->files[m_state->current];
    if (older->fd < 0 || newer->fd < 0)
        return FALSE;
    // The file written last is read last (a full current file may be the older one).
    struct stat a
    {
    }, b{};
    // If either time cannot be read, or both are equal, the order given by the current index
    // stands.
    if (fstat(older->fd, &a) == 0 && fstat(newer->fd, &b) == 0 &&
        (a.st_mtim.tv_sec > b.st_mtim.tv_sec ||
         (a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec > b.st_mtim.tv_nsec)))
        std::swap(older, newer);
    std::deque<std::string> records;
    m_state->ReadFile(*older, all, pid, records);
    m_state->ReadFile(*newer, all, pid, records);
    out.insert(out.end(), records.begin(), records.end());
    return TRUE;
}

size_t CFlushBuffer::GetPendingCount() const
{
    MV_TRACED_LOCK(m_state->cs, "m_CritSec");
    return m_state->pending.size();
}

DWORD CFlushBuffer::GetDiscardCount() const
{
    MV_TRACED_LOCK(m_state->cs, "m_CritSec");
    return m_state->discarded;
}

UINT CFlushBuffer::WriterThread(void* param)
{
    // Frees the heap copy on every way out, and keeps the state alive until then even if the
    // CFlushBuffer has gone.
    const std::unique_ptr<std::shared_ptr<CState>> owned(
        static_cast<std::shared_ptr<CState>*>(param));
    CState& s = **owned;
    try
    {
        const CMVThread* self = CMVThread::GetCurrent();
        LogDebug(nullptr, 0, "FlushBuffer: Opening file '%s'", s.name.c_str());
        // If the files cannot be opened the writer ends at once; events still gather in memory up
        // to their limits.
        if (!self || !s.OpenFiles(s.basePath, false))
            return 1;
        LogDebug(nullptr, 0, "FlushBuffer: '%s' started!", s.name.c_str());
        for (;;)
        {
            // WAIT_OBJECT_0 is the stop and the next value the data signal. Lines queued before
            // this first wait have left the signal set, so they are written without a further
            // event.
            const DWORD rc =
                WaitForMultipleObjects({&self->GetStopEvent(), &s.data}, FALSE, INFINITE);
            if (rc == WAIT_OBJECT_0)
            {
                // A stop that waits for the writer has its last lines written.
                if (s.wait)
                    s.Flush(*self);
                LogDebug(nullptr, 0, "FlushBuffer (id=%lu): '%s' stopped!",
                         static_cast<unsigned long>(self->GetThreadId()), s.name.c_str());
                break;
            }
            if (rc != WAIT_OBJECT_0 + 1)
            {
                LogCritical(nullptr, 0, "Unexpected wait status: %lu. Exiting flusher thread.",
                            static_cast<unsigned long>(rc));
                break;
            }
            s.Flush(*self);
        }
        s.CloseFiles();
        return 0;
    }
    catch (...)
    {
        LogError(nullptr, 0, "Exception in flush buffer thread! code=0x%08XL. Thread exiting.", 0u);
        // The exception may have struck with the files open, and the writer is the one that has to
        // close them.
        s.CloseFiles();
        return 1;
    }
}
