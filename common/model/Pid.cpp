#include "common/model/Pid.h"

#include "common/model/RecordText.h"

#include <typeinfo>

std::string CPid::GetText() const
{
    return SignedDecimal(m_pid);
}

BOOL CPid::IsEqual(const IHashKey& other) const
{
    const auto* pid = dynamic_cast<const CPid*>(&other);
    return pid && typeid(*pid) == typeid(*this) && pid->m_pid == m_pid;
}
