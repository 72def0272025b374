/*
 * Opens a non-blocking netlink socket on the kernel's process-event group and turns its datagrams
 * into exec and exit events for a callback. Opening binds the socket, attaches the packet filter
 * and only then asks for the events. The filter's choice is made again on each event read, so a
 * refused filter costs extra wakeups but changes nothing the callback sees. All calls share one
 * descriptor, and -1 marks it closed.
 */
#include "platform/devices/ProcConnector.h"

#include "platform/base/Errors.h"

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// A netlink message carrying one connector message with a payload of type T (cn_msg ends
// in its payload, so the packet is laid out by hand).
template <typename T> struct CConnectorPacket
{
    // Aligned so that the header can be read in place. With a 4-byte payload the length is 16 + 20
    // + 4 = 40.
    alignas(nlmsghdr) unsigned char bytes[NLMSG_LENGTH(sizeof(cn_msg) + sizeof(T))];
    nlmsghdr& Header() { return *reinterpret_cast<nlmsghdr*>(bytes); }
    cn_msg& Message() { return *reinterpret_cast<cn_msg*>(bytes + NLMSG_HDRLEN); }
    void SetPayload(const T& v)
    {
        std::memcpy(bytes + NLMSG_HDRLEN + sizeof(cn_msg), &v, sizeof v);
    }
};
// Where the filter looks in a datagram: one netlink message, its connector message, the event.
constexpr unsigned EVENT_AT = NLMSG_HDRLEN + sizeof(cn_msg);
// Byte offsets from the start of the datagram, valid for the first message in it: the event begins
// at 16 + 20 = 36.
constexpr unsigned WHAT_AT = EVENT_AT + offsetof(proc_event, what);
constexpr unsigned EXIT_PID_AT = EVENT_AT + offsetof(proc_event, event_data.exit.process_pid);
constexpr unsigned EXIT_TGID_AT = EVENT_AT + offsetof(proc_event, event_data.exit.process_tgid);

// The filter loads words in network order; the kernel writes them in the machine's.
constexpr unsigned Loaded(unsigned v)
{
    if constexpr (std::endian::native == std::endian::big)
        return v;
    // On a little-endian machine the value 2 lies in memory as 02 00 00 00 and the filter loads it
    // as 0x02000000, so constants are swapped to match.
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Also catches what is queued between the bind and the filter's attachment. An exit of thread 105
// in process 100 is refused, one of 100 in 100 passes.
bool Wanted(const proc_event& ev)
{
    return ev.what == proc_event::PROC_EVENT_EXEC ||
           (ev.what == proc_event::PROC_EVENT_EXIT &&
            ev.event_data.exit.process_pid == ev.event_data.exit.process_tgid);
}
} // namespace

CProcConnector::~CProcConnector()
{
    Close();
}

DWORD CProcConnector::Open()
{
    // Opening again replaces the earlier socket instead of leaking it.
    Close();
    m_fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
    if (m_fd < 0)
        return errno == EPROTONOSUPPORT || errno == EAFNOSUPPORT ? ERROR_NOT_SUPPORTED
                                                                 : Win32ErrorFromErrno(errno);
    // Bursts of short processes are common; a large buffer keeps the kernel from dropping.
    const int size = 4 << 20;
    // The result is not examined: without the privilege the socket keeps its default buffer and
    // opening goes on.
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = CN_IDX_PROC;
    addr.nl_pid = 0; // the kernel picks a port
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    {
        // Taken before Close, whose own system calls can overwrite errno.
        const DWORD rc = errno == EPERM || errno == EACCES             ? ERROR_ACCESS_DENIED
                         : errno == ENOENT || errno == EPROTONOSUPPORT ? ERROR_NOT_SUPPORTED
                                                                       : Win32ErrorFromErrno(errno);
        Close();
        return rc;
    }
    AttachFilter();
    if (const DWORD rc = Subscribe(true); rc != ERROR_SUCCESS)
    {
        Close();
        return rc;
    }
    return ERROR_SUCCESS;
}

// Jump distances count from the next instruction: an exec skips 5 from index 2 to the accepting
// return at 7, and other kinds skip 5 from index 3 to the dropping return at 8. Adding or removing
// an instruction means recounting them. The two ids are compared only with each other, so they
// need no byte swap.
void CProcConnector::AttachFilter()
{
    // Execs, and exits of a leader (the end of its process); nothing else is ever read.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, WHAT_AT),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Loaded(proc_event::PROC_EVENT_EXEC), 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Loaded(proc_event::PROC_EVENT_EXIT), 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, EXIT_PID_AT),
        BPF_STMT(BPF_MISC | BPF_TAX, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, EXIT_TGID_AT),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    m_filtered = setsockopt(m_fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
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
    // Must come before close, as the request travels over the same socket.
    Subscribe(false);
    close(m_fd);
    // Makes a second Close, such as the destructor's, do nothing.
    m_fd = -1;
}

bool CProcConnector::ReadEvents(const std::function<void(const CProcConnectorEvent&)>& handle)
{
    // Each event comes in a datagram of its own: one call takes a batch of them.
    constexpr size_t SLOT = 512;
    // 512 is a multiple of the header's alignment, so every slot starts aligned, not just the
    // first.
    alignas(nlmsghdr) char buf[BATCH][SLOT];
    mmsghdr msgs[BATCH];
    iovec iov[BATCH];
    for (unsigned i = 0; i < BATCH; ++i)
    {
        iov[i] = {buf[i], SLOT};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    bool complete = true;
    int got = -1;
    for (;;)
    {
        // A reported overflow clears the socket's error, so the next turn still fetches what
        // stayed queued while the result remains false. With nothing waiting, the call returns at
        // once.
        got = recvmmsg(m_fd, msgs, BATCH, MSG_DONTWAIT, nullptr);
        if (got >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != ENOBUFS)
            return complete;
        // Events were lost; the caller says so and walks on.
        complete = false;
    }
    for (int i = 0; i < got; ++i)
    {
        ssize_t n = static_cast<ssize_t>(msgs[i].msg_len);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf[i]); NLMSG_OK(h, static_cast<unsigned>(n));
             h = NLMSG_NEXT(h, n))
        {
            if (h->nlmsg_type == NLMSG_NOOP || h->nlmsg_type == NLMSG_ERROR)
                continue;
            const auto* msg = static_cast<const cn_msg*>(NLMSG_DATA(h));
            // Both stated lengths must cover a whole event before it is copied out.
            if (msg->id.idx != CN_IDX_PROC || msg->id.val != CN_VAL_PROC ||
                msg->len < sizeof(proc_event) ||
                h->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event)))
                continue;
            proc_event ev;
            // Copied because the event starts 36 bytes into its message, which does not suit its
            // 64-bit timestamp.
            std::memcpy(&ev, reinterpret_cast<const char*>(msg) + sizeof(cn_msg), sizeof ev);
            if (!Wanted(ev))
                continue;
            CProcConnectorEvent out;
            if (ev.what == proc_event::PROC_EVENT_EXEC)
            {
                out.kind = CProcConnectorEvent::Exec;
                // The kernel's pid names a thread and its tgid the process, so the names cross
                // over here.
                out.pid = static_cast<DWORD>(ev.event_data.exec.process_tgid);
                out.tid = static_cast<DWORD>(ev.event_data.exec.process_pid);
            }
            else
            {
                out.kind = CProcConnectorEvent::Exit;
                out.pid = static_cast<DWORD>(ev.event_data.exit.process_tgid);
                out.tid = static_cast<DWORD>(ev.event_data.exit.process_pid);
                out.ppid = static_cast<DWORD>(ev.event_data.exit.parent_tgid);
                // Passed on in the kernel's wait-status form: exit(1) arrives as 256.
                out.exitCode = ev.event_data.exit.exit_code;
            }
            handle(out);
        }
    }
    return complete;
}
