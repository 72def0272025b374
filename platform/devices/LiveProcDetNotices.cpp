// The live backend's notices: the creation and image-load notices of a new image, queued
// before its exec is answered or right after, and the end notices (LiveProcDetBackend.h).
#include "platform/devices/LiveProcDetBackend.h"

#include "platform/base/Clock.h"
#include "platform/base/Strings.h"
#include "platform/devices/DeviceLog.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessTimes.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace
{
// The text is built in place: one allocation per notice.
void AppendAscii(std::u16string& t, std::string_view s)
{
    for (const char c : s)
        t.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

void AppendSigned(std::u16string& t, DWORD v)
{
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::int32_t>(v));
    AppendAscii(t, std::string_view(digits, static_cast<size_t>(end.ptr - digits)));
}

void AppendTime(std::u16string& t, const FILETIME& ft)
{
    AppendSigned(t, ft.dwLowDateTime);
    t.push_back(u':');
    AppendSigned(t, ft.dwHighDateTime);
}

// Values from the file system never split a record.
void AppendField(std::u16string& t, std::string_view text)
{
    const size_t at = t.size();
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }))
        AppendAscii(t, text);
    else
        t += Utf8ToUtf16(text);
    for (size_t i = at; i < t.size(); ++i)
        if (t[i] == u'\t' || t[i] == u'\v' || t[i] == u'\r' || t[i] == u'\n' || t[i] == 0)
            t[i] = u' ';
}

// A process record text as the driver fills it: the program-file part (path, then
// checksum, flags and mask left 0), then name, pid, status, parent pid and times.
std::u16string ProcessText(std::string_view path, std::string_view name, DWORD pid,
                           std::string_view status, DWORD ppid, const FILETIME& created,
                           const FILETIME& ended)
{
    const FILETIME zero{};
    std::u16string t;
    t.reserve(path.size() + name.size() + 112);
    AppendField(t, path);
    AppendAscii(t, "\t0\t0\t0\t0\t");
    AppendTime(t, zero);
    AppendAscii(t, "\t\v");
    AppendField(t, name);
    t.push_back(u'\t');
    AppendSigned(t, pid);
    AppendAscii(t, "\t\t");
    AppendAscii(t, status);
    AppendAscii(t, "\t\t\t\t");
    AppendSigned(t, ppid);
    t.push_back(u'\t');
    AppendTime(t, created);
    t.push_back(u'\t');
    AppendTime(t, ended);
    t.push_back(u'\t');
    AppendTime(t, zero);
    AppendAscii(t, "\t\t0\t\t");
    return t;
}

FILETIME LocalTime(const FILETIME& utc)
{
    FILETIME local{};
    if (utc.dwLowDateTime == 0 && utc.dwHighDateTime == 0)
        return local;
    FileTimeToLocalFileTime(&utc, &local);
    return local;
}

std::string_view FileNameOf(std::string_view windowsPath)
{
    const auto slash = windowsPath.find_last_of("\\/");
    return slash == std::string_view::npos ? windowsPath : windowsPath.substr(slash + 1);
}
} // namespace

std::vector<CProcDetNotice> CLiveProcDetBackend::ImageNotices(const CProcStat& st,
                                                              const std::string& linuxPath,
                                                              DWORD kind, bool startKnown)
{
    const std::string path = WindowsPath(linuxPath);
    const FILETIME created =
        startKnown ? LocalTime(StartTicksToFileTime(st.startTicks)) : FILETIME{};
    std::vector<CProcDetNotice> notices(2);
    notices[0].kind = PROCDET_NOTICE_CREATED;
    notices[0].text = ProcessText("", FileNameOf(path), st.pid, "RUNNING", st.ppid, created, {});
    notices[1].kind = kind;
    notices[1].text = ProcessText(path, "", st.pid, "RUNNING", st.ppid, created, {});
    return notices;
}

CProcDetNotice CLiveProcDetBackend::EndNotice(DWORD pid, DWORD ppid)
{
    std::string name;
    FILETIME created{};
    CProcStat st;
    if (ReadProcStat(pid, st))
    {
        name = st.comm;
        created = LocalTime(StartTicksToFileTime(st.startTicks));
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    CProcDetNotice notice;
    notice.kind = PROCDET_NOTICE_ENDED;
    notice.text = ProcessText("", name, pid, "TERMINATED", ppid, created, LocalTime(now));
    return notice;
}

void CLiveProcDetBackend::FlushEndsLocked(std::optional<std::pair<DWORD, DWORD>> of)
{
    // Together as far as one read takes them: the reader wakes once for a batch of ends.
    std::vector<CProcDetNotice> together;
    size_t size = 0;
    const auto send = [&]
    {
        if (!together.empty())
            m_sink->DeliverTogether(together);
        together.clear();
        size = 0;
    };
    // The ends that go now first, the others behind them, each in their order.
    const auto goesNow = [&](const CKeptEnd& end)
    { return !of || end.pid == of->first || end.pid == of->second; };
    const auto going = std::stable_partition(m_pendingEnds.begin(), m_pendingEnds.end(), goesNow);
    for (auto it = m_pendingEnds.begin(); it != going; ++it)
    {
        CKeptEnd& end = *it;
        const size_t one = ProcDetRecordSize(end.notice.text.size());
        if (size + one > PROCDET_READ_BUFFER_SIZE)
            send();
        if (one > PROCDET_READ_BUFFER_SIZE)
        {
            m_sink->Deliver(end.notice); // refused with its error, as any notice too large
            continue;
        }
        together.push_back(std::move(end.notice));
        size += one;
    }
    send();
    m_pendingEnds.erase(m_pendingEnds.begin(), going);
    m_endsGathering = !m_pendingEnds.empty();
}

DWORD CLiveProcDetBackend::DeliverImageLocked(const std::vector<CProcDetNotice>& notices, DWORD pid,
                                              DWORD ppid)
{
    // An end of the same pid is of an earlier process, and one of the parent's tells the
    // reader that the parent it knows is gone: these keep their order. The others wait
    // behind the new process, which its reader takes first.
    FlushEndsLocked(std::pair{pid, ppid});
    const DWORD rc = m_sink->DeliverTogether(notices);
    FlushEndsLocked();
    return rc;
}

void CLiveProcDetBackend::FinishInFlightLocked(DWORD pid)
{
    auto it = m_inFlight.find(pid);
    if (it == m_inFlight.end() || --it->second.count > 0)
        return;
    FlushEndsLocked();
    for (const auto& end : it->second.ends)
        m_sink->Deliver(end);
    m_inFlight.erase(it);
}

void CLiveProcDetBackend::ReportAnswered(const CProcStat& st, const std::string& linuxPath,
                                         bool startKnown)
{
    const auto notices = ImageNotices(st, linuxPath, PROCDET_NOTICE_IMAGE_ANSWERED, startKnown);
    std::lock_guard lock(m_cs);
    // It runs already: its notices go out even when it has ended meanwhile (the end follows).
    const DWORD rc = DeliverImageLocked(notices, st.pid, st.ppid);
    if (rc != ERROR_SUCCESS && rc != ERROR_INVALID_STATE)
        DeviceLog(EDeviceLogLevel::Warning, "%s: notice of pid %lu could not be queued (error %lu)",
                  PROCDET_DRIVER_NAME, static_cast<unsigned long>(st.pid),
                  static_cast<unsigned long>(rc));
    FinishInFlightLocked(st.pid);
}

bool CLiveProcDetBackend::ReportAndHold(const CProcStat& st, const CProcessHandle& stopped,
                                        const std::string& linuxPath, std::vector<int> gateFds,
                                        const CExecFileIdentity* identity, bool rememberable,
                                        bool inFlight)
{
    const DWORD pid = st.pid;
    const auto notices = ImageNotices(st, linuxPath, PROCDET_NOTICE_IMAGE_LOADED);
    const CKey key{pid, st.startTicks};
    DWORD rc = ERROR_SUCCESS;
    {
        std::lock_guard lock(m_cs);
        const auto flight = m_inFlight.find(pid);
        if (inFlight && flight != m_inFlight.end() && !flight->second.ends.empty())
        {
            // It ended while the exec waited: nothing of it will run, only its end goes out.
            Answer(gateFds);
            FinishInFlightLocked(pid);
            return false;
        }
        auto it = m_held.find(key);
        if (it != m_held.end())
        {
            // Held already (a second exec seen by the backstop first): one hold, one more
            // waiting exec.
            for (const int fd : gateFds)
                it->second.gateFds.push_back(fd);
            gateFds.clear();
        }
        else
        {
            CHeld h;
            h.key = key;
            h.process = stopped;
            h.gateFds = std::move(gateFds);
            h.stopped = stopped.IsValid();
            h.deadline = CClock::now() + m_claimTimeout;
            it = m_held.emplace(key, std::move(h)).first;
        }
        if (identity)
        {
            it->second.identified = true;
            it->second.rememberable = rememberable;
            it->second.identity = *identity;
            it->second.linuxPath = linuxPath;
        }
        // A new image (at the gate, or past it for the backstop): the exec before this one is
        // over, and its file is not what the process runs.
        m_converted.erase(key);
        m_unfinished.erase(key);
        // Queued under the lock: an end of the process is queued after them.
        rc = DeliverImageLocked(notices, pid, st.ppid);
        if (inFlight)
            FinishInFlightLocked(pid);
    }
    if (rc == ERROR_SUCCESS)
        return true;
    // Nobody can read it (the device stopped meanwhile, or a path too long for a record).
    if (rc != ERROR_INVALID_STATE)
        DeviceLog(EDeviceLogLevel::Warning, "%s: notice of pid %lu could not be queued (error %lu)",
                  PROCDET_DRIVER_NAME, static_cast<unsigned long>(pid),
                  static_cast<unsigned long>(rc));
    std::unique_lock lock(m_cs);
    CHeld* h = FindSettled(lock, key);
    if (!h || h->claimed)
        return false;
    ReleaseHeld(lock, key, false);
    return false;
}
