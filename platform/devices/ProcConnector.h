// The kernel's netlink process connector (NETLINK_CONNECTOR, CN_IDX_PROC): a multicast of
// every fork, exec and exit of the machine. The live process-creation device learns of
// ended processes from it, and of execs that its exec gate did not see.
#pragma once

#include "platform/base/Types.h"

#include <functional>

struct CProcConnectorEvent
{
    enum EKind
    {
        Fork,
        Exec,
        Exit,
    };
    EKind kind = Fork;
    DWORD pid = 0;  // the thread group (process) the event is about
    DWORD tid = 0;  // the thread; an exit of the process is the exit of its leader (tid == pid)
    DWORD ppid = 0; // fork: the parent process; exit: the parent at the time
    DWORD exitCode = 0;
};

class CProcConnector
{
  public:
    CProcConnector() = default;
    ~CProcConnector();
    CProcConnector(const CProcConnector&) = delete;
    CProcConnector& operator=(const CProcConnector&) = delete;

    // Opens the socket and subscribes: ERROR_SUCCESS, ERROR_ACCESS_DENIED (not root),
    // ERROR_NOT_SUPPORTED (a kernel without the connector), or the socket's error.
    DWORD Open();
    void Close();
    // The descriptor to poll for readability.
    int Fd() const { return m_fd; }
    // Reads what is waiting (never blocks) and hands every event to `handle`. Returns
    // false when the kernel dropped events because the socket's buffer was full.
    bool ReadEvents(const std::function<void(const CProcConnectorEvent&)>& handle);

  private:
    DWORD Subscribe(bool listen);
    int m_fd = -1;
};
