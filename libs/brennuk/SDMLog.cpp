/*
 * Appends time-stamped lines to a log file and sends progress texts to a mailslot. The log methods
 * all end in WriteLine, which drops unknown levels, asks the registry whether logging is on, and
 * then, holding m_cs, opens the file if needed and appends the line. Once open, the file stays the
 * same until the object is destroyed; a failed open is tried again with the next line. Progress
 * texts take their own path and do not depend on the registry switch. BrennukLog creates the
 * shared object on demand, and DestroyBrennukLog ends it.
 */
#include "libs/brennuk/SDMLog.h"

#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/registry/Registry.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Limit for the source prefix and the formatted text together; the time, the level and the line
// end come on top.
constexpr size_t MAX_LINE_TEXT = 511;
constexpr REGSAM FULL_KEY_RIGHTS = 0x3003F;

// The order of the tags must match the SDM_LOG_ constants. A null result tells callers to drop the
// line.
const char* LevelTag(int level)
{
    static const char* const tags[] = {"CRITICAL", "WARNING", "ERROR", "USER"};
    return level >= 0 && level <= 3 ? tags[level] : nullptr;
}

std::string DayText()
{
    SYSTEMTIME st{};
    GetLocalTime(&st);
    // With an implausible date the file is named "SDM_LogFile_Trace.log"; 7 March 2024 would give
    // "07032024".
    if (st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > 31)
        return "Trace";
    char text[16];
    std::snprintf(text, sizeof(text), "%02u%02u%04u", st.wDay, st.wMonth, st.wYear);
    return text;
}

std::string TimeText()
{
    SYSTEMTIME st{};
    GetLocalTime(&st);
    // Hour 0 becomes 12 AM, hour 12 stays 12 PM and hour 13 becomes 01 PM.
    const unsigned hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
    char text[32];
    std::snprintf(text, sizeof(text), "%02u:%02u:%02u %s", hour12, st.wMinute, st.wSecond,
                  st.wHour < 12 ? "AM" : "PM");
    return text;
}

LONG ReadText(HKEY key, const char* name, std::string& text)
{
    CRegKey k(key);
    const LONG rc = k.QueryStringValue(name, text);
    // The key belongs to the caller. Without the detach, k would close it on return and the caller
    // would hold a dead handle.
    k.Detach();
    return rc;
}

// The pointer is built on first use. Callers must hold g_instanceLock while they read or change
// it.
std::unique_ptr<CSDMLog>& Instance()
{
    static std::unique_ptr<CSDMLog> instance;
    return instance;
}
std::mutex g_instanceLock;
} // namespace

CSDMLog::CSDMLog()
{
    m_enabled = IsEnabled();
    if (m_enabled)
        OpenFile();
    m_mailslot.Open(SDM_PROGRESS_MAILSLOT); // no reader yet is no error
}

CSDMLog::~CSDMLog()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool CSDMLog::IsEnabled()
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, SDM_PRODUCT_KEY, FULL_KEY_RIGHTS) != ERROR_SUCCESS)
        return false;
    DWORD enabled = 0;
    return key.QueryDWORDValue("EnableLog", enabled) == ERROR_SUCCESS && enabled != 0;
}

BOOL CSDMLog::GetAppPath(DWORD length, char* buffer)
{
    if (!buffer || !length)
        return 0;
    buffer[0] = '\0';
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, SDM_PRODUCT_KEY, FULL_KEY_RIGHTS) != ERROR_SUCCESS)
        return 0;
    std::string path;
    BOOL result = 1;
    if (ReadText(key, "ApplicationPath7", path) != ERROR_SUCCESS)
    {
        char cwd[4096];
        path = getcwd(cwd, sizeof(cwd)) ? cwd : "";
        // The result is 0 although the buffer gets a usable path, so callers can tell the fallback
        // from the setting; OpenFile takes either.
        result = 0;
    }
    else if (!path.empty() && path.back() == '\\')
        path.pop_back();
    std::snprintf(buffer, length, "%s", path.c_str());
    return result;
}

void CSDMLog::OpenFile()
{
    // Lets WriteLine call this before each line at no cost once the file is open.
    if (m_fd >= 0)
        return;
    const std::string day = DayText();
    std::string folder;
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, SDM_PRODUCT_KEY, FULL_KEY_RIGHTS) == ERROR_SUCCESS &&
        ReadText(key, "LogPath", folder) == ERROR_SUCCESS)
    {
        if (folder.empty() || folder.back() != '\\')
            folder += '\\';
    }
    else
    {
        char app[1096];
        GetAppPath(sizeof(app), app);
        folder = std::string(app) + "\\log\\";
    }
    const auto linuxFolder = WindowsPathToLinux(folder);
    if (!linuxFolder)
        return;
    mkdir(linuxFolder->c_str(), 0755); // one level; an existing folder is fine
    std::string path = *linuxFolder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += "SDM_LogFile_" + day + ".log";
    m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct stat st
    {
    };
    // Anything but a regular file, such as a device, is closed again and leaves logging without a
    // file.
    if (m_fd >= 0 && (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)))
    {
        close(m_fd);
        m_fd = -1;
    }
    if (m_fd >= 0)
        m_filePath = path;
}

void CSDMLog::WriteLine(int level, const std::string& text)
{
    const char* tag = LevelTag(level);
    if (!tag || !IsEnabled())
        return;
    std::lock_guard lock(m_cs);
    OpenFile();
    const std::string line = TimeText() + '\t' + tag + '\t' + text + "\r\n";
    if (m_fd < 0)
        return;
    // One write of the whole line: O_APPEND puts it at the end as one piece.
    const ssize_t written = write(m_fd, line.data(), line.size());
    (void)written;
    // Waits until the line is on disk, so it survives a crash right after; each line pays for that
    // wait.
    fdatasync(m_fd);
}

void CSDMLog::Log(int level, const char* file, int line, const char* format, va_list args)
{
    std::string text;
    if (file)
    {
        const char* name = file;
        for (const char* p = file; *p; ++p)
            if (*p == '\\' || *p == '/')
                name = p + 1;
        char prefix[300];
        std::snprintf(prefix, sizeof(prefix), "%s<%d> : ", name, line);
        text = prefix;
    }
    char body[MAX_LINE_TEXT + 1];
    std::vsnprintf(body, sizeof(body), format, args);
    text += body;
    if (text.size() > MAX_LINE_TEXT)
        text.resize(MAX_LINE_TEXT);
    WriteLine(level, text);
}

// Variable arguments cannot be passed on directly, so each generated method wraps them in a
// va_list for Log.
#define SDM_LOG_LEVEL(Name, Level)                                                                 \
    void CSDMLog::Name(const char* file, int line, const char* format, ...)                        \
    {                                                                                              \
        va_list args;                                                                              \
        va_start(args, format);                                                                    \
        Log(Level, file, line, format, args);                                                      \
        va_end(args);                                                                              \
    }
SDM_LOG_LEVEL(LogCritical, SDM_LOG_CRITICAL)
SDM_LOG_LEVEL(LogWarning, SDM_LOG_WARNING)
SDM_LOG_LEVEL(LogError, SDM_LOG_ERROR)
SDM_LOG_LEVEL(LogUser, SDM_LOG_USER)
#undef SDM_LOG_LEVEL

void CSDMLog::LogFourTexts(const char* a, const char* b, const char* c, const char* d, int level)
{
    if (!LevelTag(level))
        return;
    // Null texts become empty but their blanks remain, so LogPrefixed with "a" and "b" writes "a
    // b" followed by two blanks.
    auto s = [](const char* t) { return std::string(t ? t : ""); };
    WriteLine(level, s(a) + ' ' + s(b) + ' ' + s(c) + ' ' + s(d));
}

void CSDMLog::LogPrefixed(const char* prefix, const char* text, int level)
{
    LogFourTexts(prefix, text, nullptr, nullptr, level);
}

void CSDMLog::LogPrefixedDetail(const char* prefix, const char* text, const char* detail, int level)
{
    LogFourTexts(prefix, text, detail, nullptr, level);
}

BOOL CSDMLog::WriteProgress(const char* text)
{
    const std::string message = std::string(text ? text : "") + '\0';
    // A write can fail because the reader behind an open slot has gone. Closing the slot makes the
    // second pass open it anew; if that open fails, there is no further attempt.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (!m_mailslot.IsOpen() && !m_mailslot.Open(SDM_PROGRESS_MAILSLOT))
            return 0;
        if (m_mailslot.Write(message.data(), static_cast<DWORD>(message.size())))
            return 1;
        m_mailslot.Close();
    }
    return 0;
}

// The lock covers both the test and the creation, so two threads cannot make two logs. It is
// released on return, so callers must be done with the reference before DestroyBrennukLog runs.
CSDMLog& BrennukLog()
{
    std::lock_guard lock(g_instanceLock);
    auto& instance = Instance();
    if (!instance)
        instance = std::make_unique<CSDMLog>();
    return *instance;
}

void DestroyBrennukLog()
{
    std::lock_guard lock(g_instanceLock);
    Instance().reset();
}
