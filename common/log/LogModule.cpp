#include "common/log/Log.h"

#include "common/util/ModuleFolder.h"
#include "common/util/RegValue.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/RunFolder.h"
#include "platform/files/SafeFiles.h"
#include "platform/registry/Registry.h"
#include "platform/sync/NamedMutex.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t MAX_MESSAGE = 4095;
constexpr DWORD LOG_PATH_BYTES = 512;
// How long a line waits for the mutex. Any program that may write the log may hold it; a
// line that cannot have it in time is written all the same (below), and the lines after it
// do not wait until the mutex is had again.
constexpr DWORD LOG_MUTEX_WAIT_MS = 500;

// The module's state, set by LogInit; the file steps themselves run under the named mutex.
struct SLogState
{
    bool initialised = false;
    std::string programName;
    std::string logName;
    std::string baseKey;
    ILogWindow* sink = nullptr;
    EObjectAccess access = EObjectAccess::Creator;
    std::shared_ptr<CNamedMutex> mutex;
};

// A wait for the mutex timed out, and none succeeded since.
std::atomic<bool> g_mutexStalled{false};

std::mutex& StateLock()
{
    static std::mutex* lock = new std::mutex; // outlives static destructors that still log
    return *lock;
}

SLogState& State()
{
    static SLogState* state = new SLogState;
    return *state;
}

SLogState Snapshot()
{
    std::lock_guard<std::mutex> guard(StateLock());
    return State();
}

const char* LevelWord(int level)
{
    switch (level)
    {
    case LOG_LEVEL_CRITICAL:
        return "CRITICAL";
    case LOG_LEVEL_ERROR:
        return "ERROR";
    case LOG_LEVEL_WARNING:
        return "WARNING";
    case LOG_LEVEL_USER:
        return "USER";
    default:
        return "";
    }
}

// "yyyy-MM-dd" of the local date, "Trace" when there is none.
std::string LogDate()
{
    SYSTEMTIME st{};
    GetLocalTime(&st);
    if (st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1)
        return "Trace";
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
    return text;
}

// "hh':'mm':'ss tt": the 12-hour clock with its AM/PM designator.
std::string LogTime()
{
    SYSTEMTIME st{};
    GetLocalTime(&st);
    const unsigned hour = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u %s", hour, st.wMinute % 60u, st.wSecond % 60u,
                  st.wHour < 12 ? "AM" : "PM");
    return text;
}

// The log folder of "LogPath", with a backslash at its end; empty when the value is
// missing, not a string, longer than its buffer or empty.
std::string LogGetLogPath(const SLogState& state)
{
    std::string path;
    if (QueryKeyText(HKEY_LOCAL_MACHINE, state.baseKey, "LogPath", path, LOG_PATH_BYTES) !=
        ERROR_SUCCESS)
        return {};
    if (!path.empty() && path.back() != '\\')
        path += '\\';
    return path;
}

// "ApplicationPath" without its trailing backslash, else the running program's folder.
std::string LogGetAppFolder(const SLogState& state)
{
    std::string folder;
    if (state.initialised && QueryKeyText(HKEY_LOCAL_MACHINE, state.baseKey, "ApplicationPath",
                                          folder, 0) == ERROR_SUCCESS)
    {
        TrimTrailingBackslashes(folder);
        return folder;
    }
    return GetModuleFolder();
}

// Opens the day's file for appending; -1 on failure.
int LogOpenFile(const SLogState& state)
{
    const std::string date = LogDate();
    std::string folder = LogGetLogPath(state);
    if (folder.empty())
        folder = LogGetAppFolder(state) + "\\ErrorLog\\";
    const auto linuxFolder =
        WindowsPathToLinux(std::string_view(folder).substr(0, folder.size() - 1));
    if (!linuxFolder)
        return -1;
    // One level only; a missing parent loses the line below. Every program of the
    // installation may add its own file to a new folder, none may remove another's. A
    // folder in place must be root's or the writer's, and sticky where others may write.
    if (!MakeSafeFolder(*linuxFolder, FolderRuleFor(EObjectAccess::Installation)) &&
        !(errno == EACCES && CheckSafeFolder(*linuxFolder, CFolderRule{01777})))
        return -1;
    // Root may write into a folder that others can write to: a link planted at the file
    // name is not followed, a FIFO does not block the writer, only a regular file with one
    // name is appended to, and a log of its writer's alone is only appended to when it is
    // the writer's own (what stands in its place is removed and the file made anew).
    return OpenSafeFile(*linuxFolder + "/" + state.logName + date + ".log", O_RDWR | O_APPEND,
                        FileRuleFor(state.access, 0644));
}

// Closes the file and releases the mutex, also when the writing step threw.
class CLogFileSteps
{
  public:
    explicit CLogFileSteps(CNamedMutex* mutex) : m_mutex(mutex) {}
    ~CLogFileSteps() { LogCloseFile(); }
    CLogFileSteps(const CLogFileSteps&) = delete;
    CLogFileSteps& operator=(const CLogFileSteps&) = delete;

    int m_fd = -1;

  private:
    void LogCloseFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (m_mutex)
            m_mutex->Release();
    }

    CNamedMutex* m_mutex; // nullptr: not owned
};

void LogWriteFile(const SLogState& state, const std::string& line)
{
    if (!state.mutex)
        return;
    const DWORD wait = state.mutex->Wait(g_mutexStalled.load() ? 0 : LOG_MUTEX_WAIT_MS);
    const bool owned = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0;
    g_mutexStalled.store(!owned);
    // Without the mutex the line is written anyway: it is one write at the end of the file
    // (O_APPEND), which neither overwrites nor splits the line of another writer.
    CLogFileSteps steps(owned ? state.mutex.get() : nullptr);
    steps.m_fd = LogOpenFile(state);
    if (steps.m_fd < 0)
        return;
    // One write of the line with its CR LF, at the end of the file (O_APPEND); errors
    // lose the line.
    const std::string record = line + "\r\n";
    size_t done = 0;
    while (done < record.size())
    {
        const ssize_t n = ::write(steps.m_fd, record.data() + done, record.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

const char* BaseName(const char* file)
{
    const char* name = file;
    for (const char* p = file; *p; ++p)
    {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    return name;
}

// Prefix and message into at most MAX_MESSAGE characters, then LogWrite.
void LogLevel(int level, const char* file, int line, const char* format, va_list args)
{
    if (!IsLogEnabled(level))
        return;
    char text[MAX_MESSAGE + 1];
    size_t used = 0;
    if (file)
    {
        const int n = std::snprintf(text, sizeof text, "%s<%d> : ", BaseName(file), line);
        used = n < 0 ? 0 : std::min(static_cast<size_t>(n), MAX_MESSAGE);
    }
    text[used] = '\0';
    const int n = std::vsnprintf(text + used, sizeof text - used, format, args);
    size_t length = used + (n < 0 ? 0 : static_cast<size_t>(n));
    if (length > MAX_MESSAGE)
    {
        // Cut, but not inside a UTF-8 sequence: a last sequence that lost bytes goes.
        length = MAX_MESSAGE;
        size_t start = length;
        while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
            --start;
        if (start > 0)
        {
            const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
            const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (start - 1 + need > length)
                length = start - 1;
        }
    }
    LogWrite(level, std::string(text, length));
}
} // namespace

BOOL LogInit(const char* programName, const char* logName, ILogWindow* sink, std::string* errorText,
             EObjectAccess access)
{
    const std::string program = programName ? programName : "";
    const std::string log = logName ? logName : program;
    const std::string mutexName = "MV_" + log + "_LOGFILE_12345987_MUTEX";
    auto mutex = std::make_shared<CNamedMutex>();
    if (!mutex->Create(FALSE, mutexName.c_str(), access))
    {
        const DWORD error = GetLastError();
        if (errorText)
        {
            char text[512];
            std::snprintf(text, sizeof text, "Failed to create mutex '%s'. Error=%lu",
                          mutexName.c_str(), static_cast<unsigned long>(error));
            *errorText = text;
        }
        std::lock_guard<std::mutex> guard(StateLock());
        State() = SLogState{};
        SetLastError(error);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(StateLock());
    SLogState& state = State();
    state.initialised = true;
    state.programName = program;
    state.logName = log;
    state.baseKey = "SOFTWARE\\Mervantel\\" + program;
    state.sink = sink;
    state.access = access;
    state.mutex = std::move(mutex);
    return TRUE;
}

void LogExit()
{
    std::lock_guard<std::mutex> guard(StateLock());
    State() = SLogState{};
}

BOOL IsLogEnabled(int /*level*/)
{
    const SLogState state = Snapshot();
    if (!state.initialised)
        return FALSE;
    DWORD enabled = 1;
    if (QueryKeyDword(HKEY_LOCAL_MACHINE, state.baseKey, "EnableLogFile", enabled) != ERROR_SUCCESS)
        return TRUE; // missing or unreadable: on
    return enabled != 0;
}

// The entry points of the levels differ in their level alone.
#define MV_LOG_ENTRY(name, level)                                                                  \
    void name(const char* file, int line, const char* format, ...)                                 \
    {                                                                                              \
        va_list args;                                                                              \
        va_start(args, format);                                                                    \
        LogLevel(level, file, line, format, args);                                                 \
        va_end(args);                                                                              \
    }
MV_LOG_ENTRY(LogCritical, LOG_LEVEL_CRITICAL)
MV_LOG_ENTRY(LogError, LOG_LEVEL_ERROR)
MV_LOG_ENTRY(LogWarning, LOG_LEVEL_WARNING)
MV_LOG_ENTRY(LogUser, LOG_LEVEL_USER)
#undef MV_LOG_ENTRY

void LogWrite(int level, const std::string& text)
{
    std::string line;
    if (LogFormatLine(level, text, line))
        LogOutput(line);
}

BOOL LogFormatLine(int level, const std::string& text, std::string& line)
{
    line.clear();
    if (!Snapshot().initialised)
        return FALSE;
    line = LogTime();
    line += '\t';
    line += LevelWord(level);
    line += '\t';
    // A line break inside a message (a path or name from outside) must not start a line
    // of its own in the file.
    for (const char c : text)
        line += (c == '\r' || c == '\n' || c == '\v') ? ' ' : c;
    return TRUE;
}

void LogOutput(const std::string& line)
{
    const SLogState state = Snapshot();
    if (!state.initialised)
        return;
    LogWriteFile(state, line);
    if (state.sink)
        state.sink->AddLine(line);
}
