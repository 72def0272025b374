// A four-part version number (major, minor, release, build) as the system compares them:
// one number of 8 bits per part, the major part highest. A part above 255 makes the whole
// version count as 0, so that a version a host did not fill (all parts -1) is never the
// greater one.
#pragma once

#include "platform/base/Types.h"

class CVersionQuad
{
  public:
    CVersionQuad() = default;
    CVersionQuad(DWORD a, DWORD b, DWORD c, DWORD d) : m_a(a), m_b(b), m_c(c), m_d(d) {}

    DWORD GetPacked() const;
    BOOL IsGreater(const CVersionQuad& other) const { return GetPacked() > other.GetPacked(); }
    BOOL IsLess(const CVersionQuad& other) const { return GetPacked() < other.GetPacked(); }

  private:
    DWORD m_a = 0;
    DWORD m_b = 0;
    DWORD m_c = 0;
    DWORD m_d = 0;
};
