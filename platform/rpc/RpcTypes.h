// Basic types of the RPC run time: status codes, UUIDs, interface identities and the
// exception through which a client stub reports a call that could not be made or broke.
#pragma once

#include "platform/base/Errors.h"
#include "platform/base/Types.h"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

using RPC_STATUS = DWORD;
constexpr RPC_STATUS RPC_S_OK = ERROR_SUCCESS;
constexpr RPC_STATUS RPC_S_INVALID_ARG = ERROR_INVALID_PARAMETER;

// The most calls a server runs at once unless told otherwise.
constexpr unsigned RPC_C_LISTEN_MAX_CALLS_DEFAULT = 20;
constexpr unsigned RPC_C_PROTSEQ_MAX_REQS_DEFAULT = 20;

// A 128-bit UUID, kept in its textual byte order (the order of the string form).
class CRpcUuid
{
  public:
    CRpcUuid() = default;
    // Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (either case); false when malformed.
    static bool Parse(std::string_view text, CRpcUuid& out);
    // A random (version 4) UUID.
    static CRpcUuid Create();
    std::string ToString() const;
    bool IsNil() const;
    const std::array<BYTE, 16>& Bytes() const { return m_bytes; }
    std::array<BYTE, 16>& Bytes() { return m_bytes; }
    bool operator==(const CRpcUuid& o) const = default;
    bool operator<(const CRpcUuid& o) const { return m_bytes < o.m_bytes; }

  private:
    std::array<BYTE, 16> m_bytes{};
};

// RPC_IF_ID: an interface is named by its UUID and its version major.minor.
struct RPC_IF_ID
{
    CRpcUuid Uuid;
    USHORT VersMajor = 0;
    USHORT VersMinor = 0;
};

// RpcRaiseException in place: a client stub throws this when the run time cannot make
// the call, the call breaks, or the server answers with a fault.
class CRpcException : public std::runtime_error
{
  public:
    explicit CRpcException(RPC_STATUS code, const std::string& detail = {});
    // RpcExceptionCode: the run time's error code.
    RPC_STATUS Code() const { return m_code; }

  private:
    RPC_STATUS m_code;
};

// Throws CRpcException(code, detail).
[[noreturn]] void RpcRaiseException(RPC_STATUS code, const std::string& detail = {});
