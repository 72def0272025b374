/*
 * Implements a hash key over a trimmed name compared byte for byte, so case matters; hash and
 * fingerprint are computed anew at each call.
 */
#include "common/model/NameID.h"

#include "common/model/RecordText.h"

#include <typeinfo>

CNameID::CNameID(std::string_view name) : m_name(TrimBlanks(name)) {}

DWORD CNameID::GetHash() const
{
    // The sum ignores order: "ab" and "ba" both give 195, and IsEqual tells them apart.
    DWORD hash = 0;
    for (char c : m_name)
        hash += static_cast<DWORD>(static_cast<signed char>(c));
    return hash;
}

BOOL CNameID::IsEqual(const IHashKey& other) const
{
    // Same concrete class only; typeid first keeps lookups cheap.
    if (typeid(other) != typeid(*this))
        return FALSE;
    return static_cast<const CNameID&>(other).m_name == m_name;
}

ULONGLONG CNameID::GetFingerprint() const
{
    return TextFingerprint(m_name);
}
