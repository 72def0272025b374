// The file-activity log of one monitored program: two text files that take turns
// ("<app>\ProcessLog\<display name>_FSL.txt" and "_FSR.txt"), so that the log never grows
// much beyond twice 512,000 bytes, written by a thread of its own ("FlushBuffer <name>")
// so that the "FileMonitor" thread never waits on the disk. The last 64 events stay in
// memory for the console's file-activity view.
//
// The writer thread shares the buffer's state, so a writer that does not stop in time is
// left to end by itself (it never outlives what it uses).
#pragma once

#include "common/model/FileEvent.h"
#include "common/threads/MVThread.h"
#include "platform/base/Types.h"

#include <memory>
#include <string>
#include <vector>

// A file is switched once it is longer than this.
constexpr long long FLUSH_FILE_SWITCH_BYTES = 512000;
// Lines waiting for the writer; beyond, the oldest is discarded.
constexpr size_t FLUSH_PENDING_LIMIT = 50;
// Events kept in memory.
constexpr size_t FLUSH_RECENT_LIMIT = 64;
// Two like events of one process closer than this are one.
constexpr int FLUSH_REPEAT_MS = 500;

class CFlushBuffer
{
  public:
    // imagePath: the program's path; basePath: "<app>\ProcessLog\<display name>_FS"
    // (Windows paths). Nothing is opened.
    CFlushBuffer(const std::string& imagePath, const std::string& basePath);
    // Stops a running writer without waiting; closes the files it opened itself.
    virtual ~CFlushBuffer();
    CFlushBuffer(const CFlushBuffer&) = delete;
    CFlushBuffer& operator=(const CFlushBuffer&) = delete;

    const std::string& GetImagePath() const;
    const std::string& GetBasePath() const;

    // Starts the writer; FALSE (with a warning) when it runs or ran before: a buffer is
    // started at most once in its life.
    BOOL Start();
    BOOL IsRunning() const;
    // Stops the writer, waiting 3000 ms for it (wait) or 100 ms: 0 when it ended or none
    // ran; WAIT_TIMEOUT when it is left to end by itself. Without waiting, the lines still
    // pending are dropped; with waiting, they are written first.
    DWORD Stop(BOOL wait);

    // Opens both files (read-only, or for the writer: created when missing, positioned
    // at their end, an empty one given the header). FALSE (logged) when either fails.
    BOOL OpenFile(const std::string& basePath, BOOL readOnly);
    void CloseFiles();

    // One matched event with its file-event text, and whether it was a repeat.
    struct CItem
    {
        const CFileEvent* event;
        const std::string* text;
        BOOL repeat = FALSE;
    };
    // Takes matched events in order: an event that repeats the last one taken (the same
    // process, file and request within 500 ms either way, on the events' UTC times) is
    // marked and not kept; any other has its record line wait for the writer and its text
    // join the recent events.
    void AddEvents(std::vector<CItem>& items);
    void AddEvent(const CFileEvent& event, const std::string& text, BOOL* repeat);

    // The recent events (all, or those of the pid) as file-event texts.
    void GetRecords(BOOL all, DWORD pid, std::vector<std::string>& out) const;
    // The last 64 records of the two files (all, or those of the pid), oldest first, as
    // file-event texts with the program's path and name. FALSE when a file cannot be read.
    BOOL ReadRecords(BOOL all, DWORD pid, std::vector<std::string>& out);

    // The process records that refer to the buffer (kept by the process monitor).
    int AddUse() { return ++m_uses; }
    int ReleaseUse() { return --m_uses; }
    int GetUseCount() const { return m_uses; }

    // For diagnostics and tests.
    size_t GetPendingCount() const;
    DWORD GetDiscardCount() const;

    struct CState;

  private:
    static UINT WriterThread(void* param);

    // What the repeat test needs of the last event taken.
    struct CLast
    {
        DWORD pid = 0;
        FILETIME processCreateTime{};
        FILETIME time{}; // local, as the event has it
        FILETIME utc{};  // the same in UTC
        std::string request;
        std::string folded; // the file, case-folded
    };
    bool IsRepeat(const CFileEvent& e) const;

    std::shared_ptr<CState> m_state;
    CLast m_last;
    CMVThread* m_thread = nullptr;
    bool m_started = false;
    int m_uses = 0;
};
