// A four-part version number a.b.c.d, compared by its packed value.
#pragma once

#include "platform/base/Types.h"

class CVersion
{
  public:
    CVersion() = default;
    CVersion(DWORD a, DWORD b, DWORD c, DWORD d) : m_a(a), m_b(b), m_c(c), m_d(d) {}

    // a * 2^24 + b * 2^16 + c * 2^8 + d, or 0 when a part exceeds 255.
    DWORD GetPacked() const;
    BOOL IsGreater(const CVersion& other) const { return GetPacked() > other.GetPacked(); }
    BOOL IsLess(const CVersion& other) const { return GetPacked() < other.GetPacked(); }

    DWORD m_a = 0;
    DWORD m_b = 0;
    DWORD m_c = 0;
    DWORD m_d = 0;
};

// The console's own version and the oldest service it accepts.
inline const CVersion CONSOLE_VERSION{1, 1, 0, 15};
inline const CVersion OLDEST_SERVICE_VERSION{1, 1, 0, 11};
