// TLS for "ncacn_ip_tcp": the server's key and self-signed certificate, made on first start
// and kept under the machine root, and the client's per-user store of pinned host
// certificates (trust on first contact, a changed certificate is refused).
#pragma once

#include "platform/rpc/RpcTypes.h"

#include <openssl/types.h>
#include <string>

// Files of the server identity: <root>/rpc/tls/server.key (mode 0600) and server.crt.
std::string RpcTlsKeyFile();
std::string RpcTlsCertFile();

// A server context with the machine's key and certificate, creating both when missing.
// nullptr on failure, with the reason in *error. The caller frees it with SSL_CTX_free.
SSL_CTX* RpcTlsCreateServerContext(std::string* error);

// The client context (TLS 1.2 or later; the peer is checked by its pinned certificate,
// not by a certificate authority). Shared by the whole process.
SSL_CTX* RpcTlsClientContext();

// The pin file of the calling user: <root>/rpc/pins/<uid>.pins, lines "<host>:<port> <sha256>".
std::string RpcTlsPinFile();

// Checks the certificate fingerprint a host presented against the user's pins. A host seen
// for the first time is pinned. RPC_S_OK, ERROR_TRUST_FAILURE when the host's certificate
// changed (detail says so and how to accept a new one), or RPC_S_SEC_PKG_ERROR when the pin
// store cannot be used.
RPC_STATUS RpcTlsCheckPin(const std::string& hostKey, const std::string& fingerprint,
                          std::string* detail);
