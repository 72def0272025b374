#include "common/util/VersionQuad.h"

DWORD CVersionQuad::GetPacked() const
{
    if (m_a > 255 || m_b > 255 || m_c > 255 || m_d > 255)
        return 0;
    return (m_a << 24) | (m_b << 16) | (m_c << 8) | m_d;
}
