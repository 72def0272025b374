// The kernel's netlink process connector (NETLINK_CONNECTOR, CN_IDX_PROC): a multicast of
// every fork, exec and exit of the machine. The live process-creation device learns of
// ended processes from it, and of execs that its exec gate did not see. Only those reach
// the socket: a filter in the kernel drops forks, ends of threads other than a process's
// leader and every other kind of event, so a busy machine wakes the reader for less.
#pragma once

#include "platform/base/Types.h"

#include <functional>

struct CProcConnectorEvent
{
    enum EKind
    {
        Exec,
        Exit,
    };
    EKind kind = Exec;
    DWORD pid = 0;  // the thread group (process) the event is about
    DWORD tid = 0;  // the thread that exec'd; for an exit the leader (tid == pid)
    DWORD ppid = 0; // exit: the parent at the time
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
    // Reads what is waiting, up to one batch (never blocks), and hands every event to
    // `handle`; what is left keeps the descriptor readable. Returns false when the kernel
    // dropped events because the socket's buffer was full.
    bool ReadEvents(const std::function<void(const CProcConnectorEvent&)>& handle);
    // Whether the kernel took the filter (else the events it would drop are skipped here).
    bool IsFiltered() const { return m_filtered; }

    // Datagrams taken by one read.
    static constexpr unsigned BATCH = 64;

  private:
    DWORD Subscribe(bool listen);
    void AttachFilter();
    bool m_filtered = false;
    int m_fd = -1;
};
