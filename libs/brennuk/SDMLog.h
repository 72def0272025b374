// The daily diagnostic log of the support libraries and their progress texts. Settings
// under HKEY_LOCAL_MACHINE "SOFTWARE\Mervantel\SolvendaManager": "EnableLog" (DWORD, non-zero
// on; read before every line), "LogPath" (folder), else "ApplicationPath7" and "\log\".
// The file is "SDM_LogFile_<ddMMyyyy>.log"; every instance of every process appends to it
// (O_APPEND, so no line overwrites another). Lines: "hh:mm:ss tt", TAB, level, TAB, text,
// CR LF.
#pragma once

#include "platform/base/Types.h"
#include "platform/sync/Mailslot.h"

#include <mutex>
#include <string>

constexpr const char* SDM_PRODUCT_KEY = "SOFTWARE\\Mervantel\\SolvendaManager";
constexpr const char* SDM_PROGRESS_MAILSLOT = "\\\\.\\mailslot\\sdm_progress_dlg";

constexpr int SDM_LOG_CRITICAL = 0;
constexpr int SDM_LOG_WARNING = 1;
constexpr int SDM_LOG_ERROR = 2;
constexpr int SDM_LOG_USER = 3;

class CSDMLog
{
  public:
    CSDMLog();
    ~CSDMLog();
    CSDMLog(const CSDMLog&) = delete;
    CSDMLog& operator=(const CSDMLog&) = delete;

    // "EnableLog" as it is now; the key must open with the full key rights.
    static bool IsEnabled();
    // One line at level 0 to 3 (others write nothing).
    void WriteLine(int level, const std::string& text);

    // A formatted text of at most 511 characters, after "<file>:<line> : " when a source
    // file is given (its name after the last slash or backslash).
    void LogCritical(const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void LogWarning(const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void LogError(const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void LogUser(const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // Texts joined with single blanks ("%s %s %s %s", missing ones empty).
    void LogPrefixed(const char* prefix, const char* text, int level);
    void LogPrefixedDetail(const char* prefix, const char* text, const char* detail, int level);
    void LogFourTexts(const char* a, const char* b, const char* c, const char* d, int level);

    // Sends one text (with its NUL) to the progress mailslot; 1 sent, 0 not (no reader).
    BOOL WriteProgress(const char* text);

    // "ApplicationPath7" without one trailing backslash: 1. Missing value: the current
    // folder and 0; a key that does not open: empty and 0.
    static BOOL GetAppPath(DWORD length, char* buffer);

    // The file this instance writes (empty until it is open).
    const std::string& FilePath() const { return m_filePath; }

  private:
    void OpenFile();
    void Log(int level, const char* file, int line, const char* format, va_list args);

    int m_fd = -1;
    CMailslotWriter m_mailslot;
    bool m_enabled = false;
    std::mutex m_cs;
    std::string m_filePath;
};

// The library's one instance (made on first use, or when the library is loaded).
CSDMLog& BrennukLog();
void DestroyBrennukLog();
