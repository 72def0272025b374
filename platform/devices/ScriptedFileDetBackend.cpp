/*
 * Holds both ends of the push exchange for file records. The pusher packs records into messages,
 * each a header followed by entries with their names. The endpoint's callback unpacks a message,
 * converts the names to UTF-16, passes the records to the sink in one call and answers with a code
 * for each. A second operation returns the client pid and attached letters, which are set through
 * the backend's methods and guarded by a mutex.
 */
#include "platform/devices/ScriptedFileDetBackend.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/DriveMap.h"

#include <algorithm>
#include <cstring>

namespace
{
// A message: its operation and count, then what the operation carries.
struct CPushHeader
{
    DWORD operation;
    DWORD count;
};
constexpr DWORD PUSH_RECORDS = 1; // count entries, each followed by its name; a code each
constexpr DWORD PUSH_STATE = 2;   // answer: a code, the client pid, the attached letters

// An entry of PUSH_RECORDS: the request, then its name of nameBytes (UTF-8).
struct CPushEntry
{
    CFileDetRequest request;
    DWORD nameBytes;
};

constexpr size_t MAX_PUSH_SIZE = 65536;

// The codes travel as raw bytes, so a pusher copies them straight back into DWORDs.
std::string Codes(const std::vector<DWORD>& codes)
{
    return std::string(reinterpret_cast<const char*>(codes.data()), codes.size() * sizeof(DWORD));
}
} // namespace

CScriptedFileDetBackend::~CScriptedFileDetBackend()
{
    // The mutex and the letters are declared after the endpoint and so are destroyed before it;
    // the endpoint is closed here while its callback can still use them.
    Close();
}

DWORD CScriptedFileDetBackend::Open(IFileDetSink& sink)
{
    // Set before the endpoint opens, because Answer may be called from then on and uses it.
    m_sink = &sink;
    return m_endpoint.Open(FILEDET_DRIVER_NAME, MAX_PUSH_SIZE,
                           [this](bool mayPush, const char* msg, size_t size)
                           { return Answer(mayPush, msg, size); });
}

DWORD CScriptedFileDetBackend::SetClientPid(DWORD pid)
{
    std::lock_guard lock(m_cs);
    m_clientPid = pid;
    return ERROR_SUCCESS;
}

DWORD CScriptedFileDetBackend::Attach(char letter)
{
    if (!FindDrive(letter))
        return ERROR_PATH_NOT_FOUND;
    std::lock_guard lock(m_cs);
    // Attaching a letter twice keeps one entry, so a single Detach removes it.
    if (m_attached.find(letter) == std::string::npos)
        m_attached += letter;
    return ERROR_SUCCESS;
}

DWORD CScriptedFileDetBackend::Detach(char letter)
{
    std::lock_guard lock(m_cs);
    const size_t at = m_attached.find(letter);
    if (at == std::string::npos)
        return ERROR_NOT_FOUND;
    m_attached.erase(at, 1);
    return ERROR_SUCCESS;
}

void CScriptedFileDetBackend::Close()
{
    m_endpoint.Close();
}

std::string CScriptedFileDetBackend::Answer(bool mayPush, const char* msg, size_t size)
{
    const DWORD refused = mayPush ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED;
    CPushHeader h{};
    if (size < sizeof h)
        return Codes({refused});
    std::memcpy(&h, msg, sizeof h);
    if (h.operation == PUSH_STATE)
    {
        if (!mayPush)
            return Codes({refused});
        std::lock_guard lock(m_cs);
        return Codes({ERROR_SUCCESS, m_clientPid}) + m_attached;
    }
    // A refused peer, or a message whose entries do not fill it as they claim, gets its
    // answers with nothing delivered from the fault on.
    const size_t count = std::min<size_t>(h.count, size / sizeof(CPushEntry));
    // The claimed count is first capped by how many entries the message could hold, so a huge
    // number cannot cause a huge allocation. Replies start out refused, and only delivered records
    // replace theirs.
    std::vector<DWORD> replies(count, refused);
    if (h.operation != PUSH_RECORDS || !mayPush)
        return Codes(replies);
    std::vector<CFileDetRecord> records;
    size_t at = sizeof h;
    for (size_t k = 0; k < count; ++k)
    {
        CPushEntry e{};
        // The subtraction cannot wrap: at starts at the header size, checked above, and grows only
        // by amounts found to fit in the rest.
        if (size - at < sizeof e)
            break;
        std::memcpy(&e, msg + at, sizeof e);
        at += sizeof e;
        if (e.nameBytes > size - at)
            break;
        CFileDetRecord r;
        static_cast<CFileDetRequest&>(r) = e.request;
        r.name = Utf8ToUtf16(std::string_view(msg + at, e.nameBytes));
        at += e.nameBytes;
        records.push_back(std::move(r));
    }
    std::vector<DWORD> delivered;
    m_sink->Deliver(records, &delivered);
    // Delivered codes fill the replies from the front: if the last of three entries was malformed,
    // the third reply stays refused.
    std::copy(delivered.begin(), delivered.end(), replies.begin());
    return Codes(replies);
}

DWORD CFileDetPusher::Connect()
{
    return m_connection.Connect(FILEDET_DRIVER_NAME);
}

DWORD CFileDetPusher::Push(const CFileDetPush& record)
{
    return Push(std::vector<CFileDetPush>{record});
}

DWORD CFileDetPusher::Push(const std::vector<CFileDetPush>& records, std::vector<DWORD>* results)
{
    CPushBatch batch;
    batch.count = records.size();
    batch.headerSize = sizeof(CPushHeader);
    batch.maxMessage = MAX_PUSH_SIZE;
    // The name counts in UTF-8 bytes, as in nameBytes, so this is exactly what write fills in.
    batch.size = [&](size_t k) { return sizeof(CPushEntry) + records[k].name.size(); };
    batch.write = [&](size_t k, char* at)
    {
        const CFileDetPush& r = records[k];
        // Only the CFileDetRequest part of r goes into the entry; the name string is left out and
        // follows as plain bytes.
        const CPushEntry e{r, static_cast<DWORD>(r.name.size())};
        std::memcpy(at, &e, sizeof e);
        std::memcpy(at + sizeof e, r.name.data(), r.name.size());
    };
    batch.header = [](char* at, size_t n)
    {
        const CPushHeader h{PUSH_RECORDS, static_cast<DWORD>(n)};
        std::memcpy(at, &h, sizeof h);
    };
    return m_connection.PushBatches(FILEDET_DRIVER_NAME, batch, results);
}

DWORD CFileDetPusher::GetState(CFileDetState& state)
{
    if (!m_connection.IsConnected())
        if (const DWORD rc = Connect(); rc != ERROR_SUCCESS)
            return rc;
    const CPushHeader h{PUSH_STATE, 0};
    // Room for two codes and 32 letters.
    char answer[2 * sizeof(DWORD) + 32] = {};
    const long got = m_connection.Exchange(&h, sizeof h, answer, sizeof answer);
    if (got < static_cast<long>(sizeof(DWORD)))
        return ERROR_BROKEN_PIPE;
    DWORD rc = 0;
    std::memcpy(&rc, answer, sizeof rc);
    // A refusal is one code alone, so it is looked at before the pid is required. A full answer
    // with two letters attached has 10 bytes: code, pid, letters.
    if (rc != ERROR_SUCCESS)
        return rc;
    if (got < static_cast<long>(2 * sizeof(DWORD)))
        return ERROR_INVALID_DATA;
    std::memcpy(&state.clientPid, answer + sizeof(DWORD), sizeof(DWORD));
    state.attached.assign(answer + 2 * sizeof(DWORD), static_cast<size_t>(got) - 2 * sizeof(DWORD));
    return ERROR_SUCCESS;
}
