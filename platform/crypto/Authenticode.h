// The Authenticode signer of a program file: the embedded signature of a PE image is
// verified against the machine's trusted roots and the signer's display name given.
#pragma once

#include "platform/base/Types.h"

#include <optional>
#include <string>
#include <string_view>

// Trust results (HRESULTs) left in the last error, as the trust verification reports them.
constexpr DWORD TRUST_E_SUBJECT_FORM_UNKNOWN = 0x800B0003; // not a PE image
constexpr DWORD TRUST_E_NOSIGNATURE = 0x800B0100;          // no signature embedded
constexpr DWORD TRUST_E_BAD_DIGEST = 0x80096010;           // the file changed after signing
constexpr DWORD TRUST_E_CERT_SIGNATURE = 0x80096004;       // the signature does not verify
constexpr DWORD CERT_E_EXPIRED = 0x800B0101;
constexpr DWORD CERT_E_UNTRUSTEDROOT = 0x800B0109;
constexpr DWORD CERT_E_WRONG_USAGE = 0x800B0110;
constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004; // the certificate has no usable name
constexpr DWORD E_OUTOFMEMORY_HR = 0x8007000E;

// The folder of the machine's own trusted root certificates (PEM files), besides the
// system's certificate authorities: <machine root>/Certificates/Root.
std::string GetTrustedRootFolder();

// WinVerifyTrust (generic verify action, no user interface) followed by the signer's
// simple display name (CertGetNameString, simple display type: the subject's common name,
// else its organisational unit, organisation or e-mail address). The file is a Windows
// path. Verified are: the PE security directory's PKCS #7 signed data, its signature over
// the signed attributes, the signed content digest against the file's Authenticode hash,
// and the signer's chain to a trusted root (code-signing usage when the certificate limits
// its usage). Revocation is not checked. nullopt, with the reason in the last error, when
// the file has no valid signature; an ELF program or any other non-PE file has none.
std::optional<std::string> GetAuthenticodeSignerName(std::string_view windowsPath);

// The same over a Linux file (tools and tests).
std::optional<std::string> GetAuthenticodeSignerNameOfLinuxFile(const std::string& linuxPath);
