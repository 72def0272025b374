// libFuzzer target: bytes a client sends after its hello, read as frames and decoded as the
// server does (request header, then the stub data of the named procedure of
// ProtectionService), and callback frames decoded as the client does. Nothing may crash,
// read out of bounds or hang; a bad frame only ends the (simulated) connection.
#include "common/rpc/ProtectionService.h"
#include "platform/rpc/RpcStream.h"
#include "platform/rpc/RpcWire.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
// The input as a connection's byte stream; what the server writes is dropped.
class CBufferStream : public IRpcStream
{
  public:
    CBufferStream(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Read(void* buffer, size_t size) override
    {
        if (m_size - m_pos < size)
            return false;
        std::memcpy(buffer, m_data + m_pos, size);
        m_pos += size;
        return true;
    }
    bool Write(const void*, size_t) override { return true; }
    int Fd() const override { return -1; }
    void Shutdown() override {}

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A call as the dispatch sees it: context handles whose first byte is even exist.
class CFuzzCall : public CRpcServerCall
{
  public:
    const RPC_CALL_INFO& Info() const override { return m_info; }
    bool LookupContext(const CRpcUuid& uuid, RPC_SERVER_CONTEXT* value) override
    {
        if (uuid.Bytes()[0] & 1)
            return false;
        *value = reinterpret_cast<RPC_SERVER_CONTEXT>(static_cast<uintptr_t>(uuid.Bytes()[1]) + 1);
        return true;
    }
    CRpcUuid StoreContext(const CRpcUuid& sent, RPC_SERVER_CONTEXT value) override
    {
        return value ? sent : CRpcUuid();
    }
    RPC_STATUS InvokeCallback(USHORT, const std::vector<BYTE>&, std::vector<BYTE>*) override
    {
        return RPC_S_CALL_FAILED;
    }
    void SetCancelHandler(std::function<void()>) override {}
    bool ClientGone() const override { return false; }

  private:
    RPC_CALL_INFO m_info;
};

// Every procedure keeps its default (120); only the decoding and encoding run.
class CDefaultHandler : public IProtectionServiceHandler
{
};

class CCallbacks : public IProtectionServiceCallbacks
{
};

RPC_STATUS DispatchCallback(USHORT number, CRpcReader& in, CRpcWriter& out)
{
    static CCallbacks callbacks;
    switch (number)
    {
#define QV_FUZZ_CALLBACK_CASE(num, name, ...)                                                      \
    case num:                                                                                      \
        return RpcServe<void QV_RPC_KINDS(__VA_ARGS__)>(nullptr, in, out, callbacks,               \
                                                        &IProtectionServiceCallbacks::name);
        QV_PROTECTION_SERVICE_CALLBACKS(QV_FUZZ_CALLBACK_CASE)
#undef QV_FUZZ_CALLBACK_CASE
    default:
        return RPC_S_PROCNUM_OUT_OF_RANGE;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CDefaultHandler handler;
    static CProtectionServiceServer server(handler);
    CBufferStream stream(data, size);
    for (int frames = 0; frames < 64; ++frames)
    {
        CRpcFrame frame;
        bool malformed = false;
        if (!RpcReadFrame(stream, frame, &malformed))
            break;
        CRpcReader in(frame.Payload);
        if (frame.Type == ERpcFrame::Callback)
        {
            const USHORT number = in.U16();
            in.U16();
            CRpcWriter out;
            if (!in.Ok() || DispatchCallback(number, in, out) != RPC_S_OK)
                break;
            continue;
        }
        RPC_IF_ID ifId;
        in.Bytes(ifId.Uuid.Bytes().data(), 16);
        ifId.VersMajor = in.U16();
        ifId.VersMinor = in.U16();
        const USHORT procNum = in.U16();
        const USHORT reserved = in.U16();
        if (frame.Type != ERpcFrame::Request || !in.Ok() || reserved != 0)
            break;
        if (!(ifId.Uuid == server.IfId().Uuid) || ifId.VersMajor != server.IfId().VersMajor)
            continue;
        CFuzzCall call;
        CRpcWriter out;
        const RPC_STATUS status = server.Dispatch(call, procNum, in, out);
        // As the server: these end the connection.
        if (status == RPC_X_BAD_STUB_DATA || status == RPC_S_PROCNUM_OUT_OF_RANGE)
            break;
    }
    return 0;
}
