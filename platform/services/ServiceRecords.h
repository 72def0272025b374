// The service records of the machine hive ("SYSTEM\CurrentControlSet\Services\<name>") and
// the run state of each service in the run folder, shared by both backends of the service
// control manager. The layer's own; programs use ServiceControl.h.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>
#include <vector>

class CLockedRecordFile;
struct SERVICE_STATUS;

// A service's record.
struct CServiceRecord
{
    std::string name; // as stored
    DWORD type = 0;   // with SERVICE_INTERACTIVE_PROCESS when set
    DWORD start = 3;  // SERVICE_DEMAND_START
    DWORD errorControl = 1;
    std::string imagePath; // a Windows command line
    std::string displayName;
    std::string description;
    std::vector<std::string> dependencies;
    std::string account;
    bool markedForDelete = false;
};

// ERROR_SUCCESS, ERROR_SERVICE_DOES_NOT_EXIST or a registry error.
LONG ReadServiceRecord(std::string_view name, CServiceRecord& out);
// Stores a new record; ERROR_SERVICE_EXISTS when another program stored one first.
LONG WriteNewServiceRecord(const CServiceRecord& record);
LONG WriteServiceDescription(std::string_view name, std::string_view description);
LONG MarkServiceForDelete(std::string_view name);
LONG RemoveServiceRecord(std::string_view name);

// Kernel-driver and file-system-driver types.
bool IsDriverType(DWORD type);

// The run state of a service as its record file in root's services folder keeps it:
// "<state> <exit> <specific> <check point> <wait hint> <pid> <start ticks> <accepted>
// <boot id>". A record of an earlier boot reads as stopped.
struct CRunState
{
    DWORD state = 1; // SERVICE_STOPPED
    DWORD exitCode = 0;
    DWORD specificExitCode = 0;
    DWORD checkPoint = 0;
    DWORD waitHint = 0;
    DWORD pid = 0;
    ULONGLONG startTicks = 0;
    DWORD controlsAccepted = 0;
};

// The record file of a service; empty when root's services folder cannot be used.
std::string ServiceStatePath(std::string_view name);
// The socket on which a running service's dispatcher takes controls.
std::string ServiceControlSocketPath(std::string_view name);
// The file that receives the standard output and error of a service's program.
std::string ServiceOutputPath(std::string_view name);
// This boot's id (/proc/sys/kernel/random/boot_id).
const std::string& CurrentBootId();

CRunState ParseRunState(const std::string& text);
// The reported fields of a status (state, exit codes, check point, wait hint, controls)
// over a run state; pid and start time stay the state's.
void TakeReportedStatus(CRunState& state, const SERVICE_STATUS& status);
// Empty for a stopped state without exit codes (the file is then removed).
std::string FormatRunState(const CRunState& state);

// The program of an own-process service still runs (its pid, with its start time), or has
// ended and is not yet reaped by its watcher.
bool ServiceProgramAlive(const CRunState& state);

// The state as it stands now, the record file locked: a program that ended without its
// watcher telling (the watcher itself ended) has stopped; a marked record of a stopped
// service is removed.
CRunState CurrentRunState(const CServiceRecord& record, CLockedRecordFile& file);
