// The transports under the run time: a byte stream over a Unix socket ("ncalrpc") or over
// TCP with TLS ("ncacn_ip_tcp"), the socket set-up of both, and whole frames read from and
// written to a stream.
#pragma once

#include "platform/rpc/RpcWire.h"

#include <functional>
#include <memory>
#include <openssl/types.h>
#include <string>
#include <sys/types.h>

class IRpcStream
{
  public:
    virtual ~IRpcStream() = default;
    // Reads exactly size bytes; false at the end of the stream or on an error.
    virtual bool Read(void* buffer, size_t size) = 0;
    // Writes every byte; false when the peer has gone.
    virtual bool Write(const void* data, size_t size) = 0;
    // After a Write that failed: true when the peer had gone before it took any byte (a
    // plain socket whose peer has closed refuses the first byte). A TLS stream cannot tell.
    virtual bool RefusedWhole() const { return false; }
    virtual int Fd() const = 0;
    // Wakes a thread blocked in Read from another thread; the stream is dead afterwards.
    virtual void Shutdown() = 0;
};

// A plain socket (the Unix socket of "ncalrpc"); owns the descriptor.
std::unique_ptr<IRpcStream> RpcMakeFdStream(int fd);

// TLS over a connected TCP socket. The handshake is made here, under a time-out so that a
// silent peer cannot hold a thread. nullptr on failure, with the OpenSSL reason in *error.
// The server form takes the descriptor only on success: a failed one is still the caller's,
// so that a server stopping meanwhile can shut the socket down without racing a close.
std::unique_ptr<IRpcStream> RpcMakeTlsServerStream(SSL_CTX* ctx, int fd, std::string* error);
// The client form takes the descriptor in every case.
std::unique_ptr<IRpcStream> RpcMakeTlsClientStream(SSL_CTX* ctx, int fd, const std::string& host,
                                                   std::string* error);
// SHA-256 of the peer certificate of a TLS stream (lower-case hex), empty when none.
std::string RpcPeerCertFingerprint(IRpcStream& stream);

// Reads one frame. false at the end of the stream; *malformed is set when the bytes did not
// form a valid frame or its payload is longer than maxPayload (the connection must then
// end). The payload's buffer grows with the bytes that arrive, not with the length the
// header claims.
bool RpcReadFrame(IRpcStream& stream, CRpcFrame& frame, bool* malformed,
                  DWORD maxPayload = RPC_MAX_PAYLOAD);
// The two steps of RpcReadFrame: the header (type and call id into frame, the payload's
// length into *length), then the payload.
bool RpcReadFrameHeader(IRpcStream& stream, CRpcFrame& frame, DWORD* length, bool* malformed,
                        DWORD maxPayload = RPC_MAX_PAYLOAD);
bool RpcReadFramePayload(IRpcStream& stream, CRpcFrame& frame, DWORD length);
bool RpcWriteFrame(IRpcStream& stream, ERpcFrame type, DWORD callId,
                   const std::vector<BYTE>& payload);

// Socket set-up. Each returns a descriptor or -1 with *status set to the run time's code.
int RpcListenUnix(const std::string& path, RPC_STATUS* status);
int RpcListenTcp(const std::string& address, USHORT port, RPC_STATUS* status);
int RpcConnectUnix(const std::string& path, RPC_STATUS* status);
// connecting, when given, hears each socket just before its connect and -1 as soon as the
// connect returns: a shutdown of that socket from another thread ends a connect that waits
// for a host that does not answer.
int RpcConnectTcp(const std::string& host, USHORT port, RPC_STATUS* status,
                  const std::function<void(int)>& connecting = {});
// The port a listening TCP socket is bound to.
USHORT RpcLocalPort(int fd);
// Limits blocking reads and writes of a socket to seconds (0: no limit).
void RpcSetSocketTimeout(int fd, int seconds);
// True when the peer of a connected socket has closed or reset it (never blocks).
bool RpcPeerHasHungUp(int fd);
// The user of the program at the other end of a connected Unix socket (SO_PEERCRED: for a
// client, the program that listens); false when the kernel does not say.
bool RpcPeerUid(int fd, uid_t* uid);
