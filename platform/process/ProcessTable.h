// The process table as a Toolhelp snapshot: every process of the machine (kernel threads
// left out) with its parent and file name, taken at one moment. The machine's processes are
// all of the system's, or - where QV_MACHINE_CGROUP names a cgroup v2 group ("/..." below
// the hierarchy's mount), as for a machine root that stands for a machine of its own - the
// processes in that group and the groups below it.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <vector>

// PROCESSENTRY32 as far as the system reads it.
struct CProcessEntry
{
    DWORD pid = 0;
    DWORD parentPid = 0;
    DWORD threads = 0;
    std::string exeFile; // the program's file name, as its Windows image path ends
};

// CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS) with Process32First/Next: the processes in
// pid order. A process whose program cannot be read (another user's, without root) is
// named by the kernel's short name. FALSE with the last error only when /proc cannot be
// read at all.
BOOL CreateProcessSnapshot(std::vector<CProcessEntry>& entries);
// The group QV_MACHINE_CGROUP names (without a trailing '/'), empty for the whole system.
std::string MachineProcessCgroup();
// Whether a process is one of the machine's.
bool IsMachineProcess(DWORD pid);
// The file name of a process's program as its Windows image path ends ("sleep.exe"), the
// kernel's short name when the program cannot be read; empty when the process is gone.
std::string GetProcessFileName(DWORD pid);
