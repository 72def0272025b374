// The wire format of the run time: length-checked frames and the stub data inside them.
//
// Every frame is a 16-byte header followed by its payload, all little-endian:
//   u32 magic "QVRP", u8 format version, u8 frame type, u16 flags (0),
//   u32 call id, u32 payload length (at most RPC_MAX_PAYLOAD).
// Payloads by type:
//   HELLO           u16 protocol major, u16 minor, 16-byte association id
//   HELLO_ACK       u32 status
//   REQUEST         16-byte interface UUID, u16 version major, u16 minor, u16 procedure,
//                   u16 reserved, stub data of the [in] parameters
//   RESPONSE        u32 status (0, or the fault), stub data of the [out] parameters and result
//   CALLBACK        u16 callback number, u16 reserved, stub data
//   CALLBACK_REPLY  u32 status, stub data
// A frame that breaks these rules ends the connection; it never reaches a procedure.
#pragma once

#include "platform/rpc/RpcTypes.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

constexpr DWORD RPC_FRAME_MAGIC = 0x50525651; // "QVRP"
constexpr BYTE RPC_FRAME_VERSION = 1;
constexpr size_t RPC_FRAME_HEADER_SIZE = 16;
constexpr DWORD RPC_MAX_PAYLOAD = 1u << 20;
constexpr USHORT RPC_PROTOCOL_MAJOR = 1;
constexpr USHORT RPC_PROTOCOL_MINOR = 0;

enum class ERpcFrame : BYTE
{
    Hello = 1,
    HelloAck = 2,
    Request = 3,
    Response = 4,
    Callback = 5,
    CallbackReply = 6,
};

struct CRpcFrame
{
    ERpcFrame Type = ERpcFrame::Request;
    DWORD CallId = 0;
    std::vector<BYTE> Payload;
};

// Encodes one frame (header and payload) for sending.
std::vector<BYTE> RpcEncodeFrame(ERpcFrame type, DWORD callId, const std::vector<BYTE>& payload);

// The payloads of a hello of the association and of a request of the procedure.
std::vector<BYTE> RpcEncodeHello(const CRpcUuid& association);
std::vector<BYTE> RpcEncodeRequest(const RPC_IF_ID& ifId, USHORT procNum,
                                   const std::vector<BYTE>& stubData);

// Checks a received header; false when the magic, version, type, flags or length are wrong.
bool RpcDecodeHeader(const BYTE* header, ERpcFrame& type, DWORD& callId, DWORD& length);

// Stub data being written: little-endian scalars and byte runs appended to a buffer.
class CRpcWriter
{
  public:
    void U8(BYTE v) { m_data.push_back(v); }
    void U16(USHORT v);
    void U32(DWORD v);
    void I32(LONG v) { U32(static_cast<DWORD>(v)); }
    void Bytes(const void* data, size_t size);
    const std::vector<BYTE>& Data() const { return m_data; }
    std::vector<BYTE>& Data() { return m_data; }

  private:
    std::vector<BYTE> m_data;
};

// Stub data being read. Every read checks the remaining length first; a read past the end
// marks the reader failed and yields zeros, so a decoder checks Ok() once at its end.
class CRpcReader
{
  public:
    CRpcReader(const BYTE* data, size_t size) : m_data(data), m_size(size) {}
    explicit CRpcReader(const std::vector<BYTE>& v) : CRpcReader(v.data(), v.size()) {}
    BYTE U8();
    USHORT U16();
    DWORD U32();
    LONG I32() { return static_cast<LONG>(U32()); }
    // Copies size bytes; false (and the reader failed) when fewer remain.
    bool Bytes(void* out, size_t size);
    // A pointer to the next size bytes, which are consumed; nullptr when fewer remain.
    const BYTE* Take(size_t size);
    size_t Remaining() const { return m_size - m_pos; }
    void Fail() { m_failed = true; }
    bool Ok() const { return !m_failed; }
    // Ok() and every byte consumed.
    bool Done() const { return !m_failed && m_pos == m_size; }

  private:
    const BYTE* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_failed = false;
};
