#include "platform/devices/ProcConnector.h"

#include "platform/base/Errors.h"

#include <cerrno>
#include <cstring>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// A netlink message carrying one connector message with a payload of type T (cn_msg ends
// in its payload, so the packet is laid out by hand).
template <typename T> struct CConnectorPacket
{
    alignas(nlmsghdr) unsigned char bytes[NLMSG_LENGTH(sizeof(cn_msg) + sizeof(T))];
    nlmsghdr& Header() { return *reinterpret_cast<nlmsghdr*>(bytes); }
    cn_msg& Message() { return *reinterpret_cast<cn_msg*>(bytes + NLMSG_HDRLEN); }
    void SetPayload(const T& v)
    {
        std::memcpy(bytes + NLMSG_HDRLEN + sizeof(cn_msg), &v, sizeof v);
    }
};
} // namespace

CProcConnector::~CProcConnector()
{
    Close();
}

DWORD CProcConnector::Open()
{
    Close();
    m_fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
    if (m_fd < 0)
        return errno == EPROTONOSUPPORT || errno == EAFNOSUPPORT ? ERROR_NOT_SUPPORTED
                                                                 : Win32ErrorFromErrno(errno);
    // Bursts of short processes are common; a large buffer keeps the kernel from dropping.
    const int size = 4 << 20;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = CN_IDX_PROC;
    addr.nl_pid = 0; // the kernel picks a port
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    {
        const DWORD rc = errno == EPERM || errno == EACCES             ? ERROR_ACCESS_DENIED
                         : errno == ENOENT || errno == EPROTONOSUPPORT ? ERROR_NOT_SUPPORTED
                                                                       : Win32ErrorFromErrno(errno);
        Close();
        return rc;
    }
    if (const DWORD rc = Subscribe(true); rc != ERROR_SUCCESS)
    {
        Close();
        return rc;
    }
    return ERROR_SUCCESS;
}

DWORD CProcConnector::Subscribe(bool listen)
{
    CConnectorPacket<proc_cn_mcast_op> packet{};
    packet.Header().nlmsg_len = sizeof packet.bytes;
    packet.Header().nlmsg_type = NLMSG_DONE;
    packet.Header().nlmsg_pid = 0;
    packet.Message().id.idx = CN_IDX_PROC;
    packet.Message().id.val = CN_VAL_PROC;
    packet.Message().len = sizeof(proc_cn_mcast_op);
    packet.SetPayload(listen ? PROC_CN_MCAST_LISTEN : PROC_CN_MCAST_IGNORE);
    if (send(m_fd, &packet, sizeof packet, 0) != static_cast<ssize_t>(sizeof packet))
        return errno == EPERM ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

void CProcConnector::Close()
{
    if (m_fd < 0)
        return;
    Subscribe(false);
    close(m_fd);
    m_fd = -1;
}

bool CProcConnector::ReadEvents(const std::function<void(const CProcConnectorEvent&)>& handle)
{
    bool complete = true;
    alignas(nlmsghdr) char buf[16384];
    for (;;)
    {
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS)
            {
                // Events were lost; the caller says so and walks on.
                complete = false;
                continue;
            }
            return complete;
        }
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<unsigned>(n));
             h = NLMSG_NEXT(h, n))
        {
            if (h->nlmsg_type == NLMSG_NOOP || h->nlmsg_type == NLMSG_ERROR)
                continue;
            const auto* msg = static_cast<const cn_msg*>(NLMSG_DATA(h));
            if (msg->id.idx != CN_IDX_PROC || msg->id.val != CN_VAL_PROC ||
                msg->len < sizeof(proc_event))
                continue;
            proc_event ev;
            std::memcpy(&ev, reinterpret_cast<const char*>(msg) + sizeof(cn_msg), sizeof ev);
            CProcConnectorEvent out;
            switch (ev.what)
            {
            case proc_event::PROC_EVENT_FORK:
                out.kind = CProcConnectorEvent::Fork;
                out.pid = static_cast<DWORD>(ev.event_data.fork.child_tgid);
                out.tid = static_cast<DWORD>(ev.event_data.fork.child_pid);
                out.ppid = static_cast<DWORD>(ev.event_data.fork.parent_tgid);
                break;
            case proc_event::PROC_EVENT_EXEC:
                out.kind = CProcConnectorEvent::Exec;
                out.pid = static_cast<DWORD>(ev.event_data.exec.process_tgid);
                out.tid = static_cast<DWORD>(ev.event_data.exec.process_pid);
                break;
            case proc_event::PROC_EVENT_EXIT:
                out.kind = CProcConnectorEvent::Exit;
                out.pid = static_cast<DWORD>(ev.event_data.exit.process_tgid);
                out.tid = static_cast<DWORD>(ev.event_data.exit.process_pid);
                out.ppid = static_cast<DWORD>(ev.event_data.exit.parent_tgid);
                out.exitCode = ev.event_data.exit.exit_code;
                break;
            default:
                continue;
            }
            handle(out);
        }
    }
}
