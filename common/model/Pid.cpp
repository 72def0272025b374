#include "common/model/Pid.h"

#include "common/model/RecordText.h"

#include <typeinfo>

std::string CPid::GetText() const
{
    return SignedDecimal(m_pid);
}

BOOL CPid::IsEqual(const IHashKey& other) const
{
    // Same concrete class only; typeid first keeps lookups cheap.
    if (typeid(other) != typeid(*this))
        return FALSE;
    return static_cast<const CPid&>(other).m_pid == m_pid;
}
