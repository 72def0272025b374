// Reading a process's entries under /proc: the fields of "stat", "status" and the links
// and files the process table, the identities and the details are made of.
#pragma once

#include "platform/base/Types.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The fields of /proc/<pid>/stat that the layer uses.
struct CProcStat
{
    DWORD pid = 0;
    DWORD ppid = 0;
    char state = '?';        // R, S, D, T, t, Z, X, ...
    std::string comm;        // the kernel's short name (at most 15 bytes)
    unsigned long flags = 0; // PF_* flags of the task
    long threads = 0;
    ULONGLONG userTicks = 0;   // time spent in user mode, clock ticks
    ULONGLONG kernelTicks = 0; // time spent in kernel mode, clock ticks
    ULONGLONG startTicks = 0;  // start time after boot, in clock ticks
    int exitCode = 0;          // wait status, meaningful for a zombie only

    bool IsKernelThread() const;
};

// /proc/<pid>/stat parsed; nullopt when the process does not exist (or cannot be read).
std::optional<CProcStat> ReadProcStat(DWORD pid);
// The same into `st`, with no allocation: false when the process does not exist.
bool ReadProcStat(DWORD pid, CProcStat& st);
// Parses the text of a stat file (the name may contain blanks and parentheses).
std::optional<CProcStat> ParseProcStat(const std::string& text);
bool ParseProcStat(std::string_view text, CProcStat& st);

// The effective user id of the process (/proc/<pid>/status "Uid:"), nullopt when gone.
std::optional<uid_t> ReadProcEffectiveUid(DWORD pid);
// The effective user id in the text of a status file; nullopt without a well-formed "Uid:".
std::optional<uid_t> ParseProcStatusEffectiveUid(std::string_view text);
// The Linux file the process runs (/proc/<pid>/exe), without the " (deleted)" suffix;
// empty when it cannot be read (kernel threads, gone, no right).
std::string ReadProcExe(DWORD pid);
// argv of the process (/proc/<pid>/cmdline); nullopt when it cannot be read, an empty
// vector for a process without arguments (a zombie, a kernel thread).
std::optional<std::vector<std::string>> ReadProcArgv(DWORD pid);
// The arguments in the text of a cmdline file (each ends with a NUL; the last may not).
std::vector<std::string> ParseProcArgv(std::string_view text);

// Every numeric entry of /proc, ascending.
std::vector<DWORD> ListProcPids();
// The names in a folder of the run folder, without those beginning with a dot.
std::vector<std::string> ListFolderNames(const std::string& folder);

// "<pid>.<start ticks>": the name of a process identity in the run folder's records.
std::string ProcessIdentityName(DWORD pid, ULONGLONG startTicks);
// pidfd_open: a pidfd of the process, or -1 with errno.
int PidfdOpen(DWORD pid);
// The process of the pidfd has ended (poll: readable); never blocks. Until it has, its pid
// names no other process, so what was read under /proc/<pid> before was its own.
bool PidfdHasEnded(int pidfd);
// pidfd_send_signal (signal 0 only checks): 0, or -1 with errno.
int PidfdSendSignal(int pidfd, int sig);
