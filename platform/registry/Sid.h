// Security identifiers in their binary form (revision, sub-authority count, a six-byte
// big-endian identifier authority, then 32-bit little-endian sub-authorities) and their
// text form "S-1-<authority>-<sub>-...".
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>
#include <vector>

constexpr BYTE SID_REVISION = 1;
constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;

using SidBytes = std::vector<BYTE>;

// IsValidSid over a buffer of size bytes: revision 1, at most 15 sub-authorities, all
// inside the buffer.
bool IsValidSid(const BYTE* sid, size_t size);
// GetLengthSid of a valid SID: 8 + 4 * count.
DWORD GetSidLength(const BYTE* sid);
// Builds a SID from its six-byte authority and sub-authorities (1 to 15).
bool MakeSid(const BYTE (&authority)[6], const std::vector<DWORD>& subAuthorities, SidBytes& sid);

// The text form of a valid SID. The authority is decimal when its two high bytes are 0,
// else "0x" and twelve hexadecimal digits.
std::string SidToText(const BYTE* sid);
// Parses a text SID strictly: "S-1-", an authority (decimal below 2^32, or "0x" and twelve
// hexadecimal digits), then 1 to 15 decimal sub-authorities below 2^32, nothing else
// ("s" accepted for "S"). False for anything that is not a SID.
bool SidFromText(std::string_view text, SidBytes& sid);

bool EqualSid(const BYTE* a, const BYTE* b);
