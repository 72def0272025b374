// The service's side of the service control manager: the dispatcher that runs a service
// program's main function and hands it the controls, the handler registration and the
// status reports.
//
// The channel follows how the program was started: under systemd (NOTIFY_SOCKET is set)
// reports become sd_notify messages (READY=1, STOPPING=1, STATUS=, EXTEND_TIMEOUT_USEC=)
// and SIGTERM is the stop control; otherwise the layer's own manager: reports go to the
// service's state record, where every process sees them, and controls come over the
// service's control socket. A program of an installed service started by hand (from a
// terminal) joins the layer's manager as that service, so that it is seen and stopped as
// one; SIGTERM and SIGINT (Ctrl+C) are the stop control there too.
#pragma once

#include "platform/base/Types.h"
#include "platform/services/ServiceControl.h"

#include <cstdint>

using LPSERVICE_MAIN_FUNCTION = void (*)(DWORD argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);
// 0 = none.
using SERVICE_STATUS_HANDLE = std::uintptr_t;

struct SERVICE_TABLE_ENTRY
{
    const char* lpServiceName;
    LPSERVICE_MAIN_FUNCTION lpServiceProc;
};

// StartServiceCtrlDispatcher: runs the first entry's main function on a thread of its own
// (argv[0] is the service's name) and delivers controls to its handler on the calling
// thread until the main function has returned; TRUE then. FALSE with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the service is not installed here or the
// caller may not run it (not root), ERROR_SERVICE_ALREADY_RUNNING when another program
// runs it, ERROR_INVALID_PARAMETER for an empty table. SIGTERM and SIGINT are blocked in
// the calling thread (and so in the threads it starts): call it before starting others.
BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table);

// RegisterServiceCtrlHandler: the handler of the dispatcher's service; 0 with
// ERROR_SERVICE_DOES_NOT_EXIST for another name or outside a dispatcher.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* serviceName,
                                                 LPHANDLER_FUNCTION handler);

// SetServiceStatus: reports the service's status. FALSE with ERROR_INVALID_HANDLE for
// another handle, ERROR_INVALID_DATA for a state out of range.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

// Blocks SIGTERM and SIGINT in the calling thread and gives a descriptor that becomes
// readable when one arrives (a signalfd); -1 on failure. What a program that stops on
// these signals waits for.
int OpenStopSignalFd();
// Reads one pending stop signal from the descriptor: its number, 0 when none waits.
int TakeStopSignal(int fd);
