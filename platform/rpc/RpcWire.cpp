/*
 * Builds and checks the frames that travel between client and server, and reads and writes the
 * values inside them. A payload is gathered in a CRpcWriter and wrapped by RpcEncodeFrame; on
 * receipt RpcDecodeHeader checks the 16 header bytes, and a CRpcReader walks through the payload.
 * Integers are put together byte by byte, so the result does not depend on the machine's byte
 * order.
 */
#include "platform/rpc/RpcWire.h"

namespace
{
void PutU32(BYTE* p, DWORD v)
{
    // Lowest byte first: 0x50525651 is stored as 51 56 52 50, which reads "QVRP".
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
    p[2] = static_cast<BYTE>(v >> 16);
    p[3] = static_cast<BYTE>(v >> 24);
}

DWORD GetU32(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}
} // namespace

std::vector<BYTE> RpcEncodeFrame(ERpcFrame type, DWORD callId, const std::vector<BYTE>& payload)
{
    std::vector<BYTE> out(RPC_FRAME_HEADER_SIZE + payload.size());
    PutU32(out.data(), RPC_FRAME_MAGIC);
    out[4] = RPC_FRAME_VERSION;
    out[5] = static_cast<BYTE>(type);
    out[6] = 0;
    out[7] = 0;
    PutU32(out.data() + 8, callId);
    // The size is not checked here; RpcDecodeHeader refuses a frame above RPC_MAX_PAYLOAD, so
    // callers must stay within it.
    PutU32(out.data() + 12, static_cast<DWORD>(payload.size()));
    if (!payload.empty())
        std::memcpy(out.data() + RPC_FRAME_HEADER_SIZE, payload.data(), payload.size());
    return out;
}

std::vector<BYTE> RpcEncodeHello(const CRpcUuid& association)
{
    CRpcWriter w;
    w.U16(RPC_PROTOCOL_MAJOR);
    w.U16(RPC_PROTOCOL_MINOR);
    w.Bytes(association.Bytes().data(), 16);
    return w.Data();
}

std::vector<BYTE> RpcEncodeRequest(const RPC_IF_ID& ifId, USHORT procNum,
                                   const std::vector<BYTE>& stubData)
{
    CRpcWriter w;
    w.Bytes(ifId.Uuid.Bytes().data(), 16);
    w.U16(ifId.VersMajor);
    w.U16(ifId.VersMinor);
    w.U16(procNum);
    w.U16(0);
    w.Bytes(stubData.data(), stubData.size());
    return w.Data();
}

// header must point to RPC_FRAME_HEADER_SIZE readable bytes. The outputs count only when the
// result is true: a length that is too large has already been stored when it is refused.
bool RpcDecodeHeader(const BYTE* header, ERpcFrame& type, DWORD& callId, DWORD& length)
{
    if (GetU32(header) != RPC_FRAME_MAGIC || header[4] != RPC_FRAME_VERSION)
        return false;
    if (header[5] < static_cast<BYTE>(ERpcFrame::Hello) ||
        header[5] > static_cast<BYTE>(ERpcFrame::CallbackReply))
        return false;
    if (header[6] != 0 || header[7] != 0)
        return false;
    type = static_cast<ERpcFrame>(header[5]);
    callId = GetU32(header + 8);
    length = GetU32(header + 12);
    return length <= RPC_MAX_PAYLOAD;
}

void CRpcWriter::U16(USHORT v)
{
    m_data.push_back(static_cast<BYTE>(v));
    m_data.push_back(static_cast<BYTE>(v >> 8));
}

void CRpcWriter::U32(DWORD v)
{
    BYTE b[4];
    PutU32(b, v);
    m_data.insert(m_data.end(), b, b + 4);
}

void CRpcWriter::Bytes(const void* data, size_t size)
{
    const auto* p = static_cast<const BYTE*>(data);
    m_data.insert(m_data.end(), p, p + size);
}

const BYTE* CRpcReader::Take(size_t size)
{
    // m_pos never exceeds m_size, so the subtraction cannot wrap, whereas m_pos + size could. With
    // 10 bytes and m_pos at 8, a read of 3 fails and consumes nothing, and later reads fail too,
    // even those that would fit.
    if (m_failed || size > m_size - m_pos)
    {
        m_failed = true;
        return nullptr;
    }
    const BYTE* p = m_data + m_pos;
    m_pos += size;
    return p;
}

bool CRpcReader::Bytes(void* out, size_t size)
{
    const BYTE* p = Take(size);
    if (!p)
        return false;
    if (size)
        std::memcpy(out, p, size);
    return true;
}

BYTE CRpcReader::U8()
{
    const BYTE* p = Take(1);
    return p ? p[0] : 0;
}

USHORT CRpcReader::U16()
{
    const BYTE* p = Take(2);
    // The bytes 34 12 give 0x1234. A failed read gives 0, which only Ok() tells from a real zero.
    return p ? static_cast<USHORT>(p[0] | (p[1] << 8)) : 0;
}

DWORD CRpcReader::U32()
{
    const BYTE* p = Take(4);
    return p ? GetU32(p) : 0;
}
