// The live backend of "\\.\MVFileSv2": real reads and writes of this machine.
//
// A fanotify group of notification marks (FAN_ACCESS and FAN_MODIFY: file activity is
// observed, never held) on the file system of every attached volume (the drive letter's
// folder in the drive map). Each notice becomes a record with the pid, the UTC time it
// was read (for a process that has ended by then, the time of the last read that found
// none, since its request came before its end), read or write as the major function and the file's
// Windows path through the drive map; a file on no attached volume (the same file system reached
// through another folder) is not reported. The kernel tells neither the offset nor the length of a
// transfer: both are 0. A notice the kernel could not queue (its queue overflowed) sets
// the loss flag of the next record.
#pragma once

#include "platform/devices/FileDet.h"

#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

// Whether the kernel offers what the live backend needs: root and fanotify notification
// groups. ERROR_SUCCESS, or ERROR_ACCESS_DENIED or ERROR_NOT_SUPPORTED with the reason.
DWORD CheckLiveFileDet(std::string& reason);

// Tests: called on the reader's thread once notices wait, before it reads them (nullptr:
// none). Holding it back lets a process end before its notices are read.
using FILE_NOTICES_HOOK = void (*)();
void SetFileNoticesHook(FILE_NOTICES_HOOK hook);

class CLiveFileDetBackend final : public IFileDetBackend
{
  public:
    CLiveFileDetBackend() = default;
    ~CLiveFileDetBackend() override;

    DWORD Open(IFileDetSink& sink) override;
    DWORD SetClientPid(DWORD pid) override;
    // ERROR_PATH_NOT_FOUND for a letter the drive map does not have (or whose folder is
    // missing), ERROR_NOT_FOUND for a detach of a volume not attached, else what fanotify
    // answers.
    DWORD Attach(char letter) override;
    DWORD Detach(char letter) override;
    void Close() override;

  private:
    void Run();
    void OnNotices();

    IFileDetSink* m_sink = nullptr;
    int m_fanotify = -1;
    int m_wake = -1;
    std::thread m_thread;

    // The reader's own: the moment before the last read that found no notice.
    FILETIME m_quietSince{};

    std::mutex m_cs;
    std::map<char, dev_t> m_attached;
    std::map<dev_t, int> m_marks; // attached volumes per marked file system
};
