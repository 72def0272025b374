#include "platform/devices/ScriptedProcDetBackend.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace
{
// One push: the kind and sequence, then the text (UTF-8) up to the end of the message.
struct CPushHeader
{
    DWORD kind;
    DWORD sequence;
};
// The largest text a record can hold, in UTF-8 bytes (up to three per UTF-16 unit).
constexpr size_t MAX_PUSH_SIZE = sizeof(CPushHeader) + 3 * PROCDET_READ_BUFFER_SIZE / 2;
// A batch: a header of this kind whose sequence is the number of notices, then each notice
// as its header, its text length and its text. The answer is one code per notice.
constexpr DWORD PUSH_BATCH_KIND = 0xFFFFFFFFu;
constexpr size_t BATCH_ENTRY_SIZE = sizeof(CPushHeader) + sizeof(DWORD);

// The receiver's work ahead of the queue, and the lock that keeps it alive while a call is inside.
std::shared_mutex g_aheadLock;
IProcDetNoticeAhead* g_ahead = nullptr;
} // namespace

void SetProcDetNoticeAhead(IProcDetNoticeAhead* ahead)
{
    std::unique_lock lock(g_aheadLock);
    g_ahead = ahead;
}

std::string GetProcDetPushPath()
{
    return GetDevicePushPath(PROCDET_DRIVER_NAME);
}

CScriptedProcDetBackend::~CScriptedProcDetBackend()
{
    Close();
}

DWORD CScriptedProcDetBackend::Open(IProcDetSink& sink)
{
    m_sink = &sink;
    return m_endpoint.Open(PROCDET_DRIVER_NAME, MAX_PUSH_SIZE,
                           [this](bool mayPush, const char* msg, size_t size)
                           {
                               const std::vector<DWORD> codes = Answer(mayPush, msg, size);
                               return std::string(reinterpret_cast<const char*>(codes.data()),
                                                  codes.size() * sizeof(DWORD));
                           });
}

DWORD CScriptedProcDetBackend::Setup(const BYTE*, DWORD)
{
    return ERROR_SUCCESS;
}

DWORD CScriptedProcDetBackend::Start()
{
    return ERROR_SUCCESS;
}

DWORD CScriptedProcDetBackend::Stop()
{
    return ERROR_SUCCESS;
}

void CScriptedProcDetBackend::Close()
{
    m_endpoint.Close();
}

DWORD CScriptedProcDetBackend::DeliverText(DWORD kind, DWORD sequence, const char* text,
                                           size_t size, bool inBurst)
{
    CProcDetNotice notice;
    notice.kind = kind;
    notice.sequence = sequence;
    notice.text = Utf8ToUtf16(std::string_view(text, size));
    // A lone notice goes to a reader that has nothing else to do; in a burst the reader is
    // behind, and what it would do first for each notice is done here meanwhile.
    std::shared_lock lock(g_aheadLock);
    IProcDetNoticeAhead* ahead = inBurst ? g_ahead : nullptr;
    if (ahead)
        ahead->BeforeQueued(notice);
    const DWORD rc = m_sink->Deliver(notice);
    if (rc != ERROR_SUCCESS && ahead)
        ahead->NotQueued(notice);
    return rc;
}

std::vector<DWORD> CScriptedProcDetBackend::Answer(bool mayPush, const char* msg, size_t size)
{
    const DWORD refused = mayPush ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED;
    CPushHeader h{};
    if (size < sizeof h)
        return {refused};
    std::memcpy(&h, msg, sizeof h);
    if (h.kind != PUSH_BATCH_KIND)
        return {mayPush && size <= MAX_PUSH_SIZE
                    ? DeliverText(h.kind, h.sequence, msg + sizeof h, size - sizeof h, false)
                    : refused};
    // A refused peer, or a batch whose entries do not fill its message as they claim, gets
    // its answers with nothing delivered from the fault on.
    const size_t count = std::min<size_t>(h.sequence, size / BATCH_ENTRY_SIZE);
    std::vector<DWORD> replies(count, refused);
    size_t at = sizeof h;
    for (size_t k = 0; mayPush && size <= MAX_PUSH_SIZE && k < count; ++k)
    {
        CPushHeader e{};
        DWORD length = 0;
        if (size - at < BATCH_ENTRY_SIZE)
            break;
        std::memcpy(&e, msg + at, sizeof e);
        std::memcpy(&length, msg + at + sizeof e, sizeof length);
        at += BATCH_ENTRY_SIZE;
        if (length > size - at)
            break;
        replies[k] = DeliverText(e.kind, e.sequence, msg + at, length, count > 1);
        at += length;
    }
    return replies;
}

CProcDetPusher::~CProcDetPusher()
{
    Disconnect();
}

DWORD CProcDetPusher::Connect()
{
    return m_connection.Connect(PROCDET_DRIVER_NAME);
}

DWORD CProcDetPusher::Push(std::string_view text, DWORD kind, DWORD sequence)
{
    if (!m_connection.IsConnected())
    {
        const DWORD rc = Connect();
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    if (sizeof(CPushHeader) + text.size() > MAX_PUSH_SIZE)
        return ERROR_INVALID_PARAMETER;
    std::vector<char> msg(sizeof(CPushHeader) + text.size());
    const CPushHeader h{kind, sequence};
    std::memcpy(msg.data(), &h, sizeof h);
    std::memcpy(msg.data() + sizeof h, text.data(), text.size());
    DWORD rc = 0;
    if (m_connection.Exchange(msg.data(), msg.size(), &rc, sizeof rc) != sizeof rc)
        return ERROR_BROKEN_PIPE;
    return rc;
}

DWORD CProcDetPusher::PushBatch(const std::vector<CProcDetPush>& notices,
                                std::vector<DWORD>* results)
{
    CPushBatch batch;
    batch.count = notices.size();
    batch.headerSize = sizeof(CPushHeader);
    batch.maxMessage = MAX_PUSH_SIZE;
    batch.size = [&](size_t k) { return BATCH_ENTRY_SIZE + notices[k].text.size(); };
    batch.write = [&](size_t k, char* at)
    {
        const CProcDetPush& n = notices[k];
        const CPushHeader e{n.kind, n.sequence};
        const DWORD length = static_cast<DWORD>(n.text.size());
        std::memcpy(at, &e, sizeof e);
        std::memcpy(at + sizeof e, &length, sizeof length);
        std::memcpy(at + BATCH_ENTRY_SIZE, n.text.data(), n.text.size());
    };
    batch.header = [](char* at, size_t n)
    {
        const CPushHeader h{PUSH_BATCH_KIND, static_cast<DWORD>(n)};
        std::memcpy(at, &h, sizeof h);
    };
    return m_connection.PushBatches(PROCDET_DRIVER_NAME, batch, results);
}

void CProcDetPusher::Disconnect()
{
    m_connection.Disconnect();
}

DWORD PushProcDetNotice(std::string_view text, DWORD kind, DWORD sequence)
{
    CProcDetPusher pusher;
    return pusher.Push(text, kind, sequence);
}
