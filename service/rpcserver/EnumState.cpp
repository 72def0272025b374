#include "service/rpcserver/EnumState.h"

#include "platform/base/Errors.h"

LONG CEnumState::SetStrings(LONG kind, std::vector<std::string> items, LONG* handle)
{
    std::lock_guard lock(m_cs);
    m_kind = kind;
    m_strings = std::move(items);
    if (handle)
        *handle = ENUM_STRING_HANDLE;
    return static_cast<LONG>(m_strings.size());
}

LONG CEnumState::GetString(LONG kind, LONG handle, LONG index, std::string& item)
{
    std::lock_guard lock(m_cs);
    if (m_kind != kind || handle != ENUM_STRING_HANDLE)
        return ERROR_INVALID_HANDLE;
    if (index < 0 || static_cast<size_t>(index) >= m_strings.size())
        return ERROR_INVALID_PARAMETER;
    item = m_strings[static_cast<size_t>(index)];
    return ERROR_SUCCESS;
}
