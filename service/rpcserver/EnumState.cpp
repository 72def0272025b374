/*
 * Keeps the result of a context's last Enum so that its items can be fetched one by one by handle
 * and index. An Enum replaces the whole state under m_cs, and a Get passes Check before it reads.
 * CEnumStates finds or creates the state for a context and clears out old ones on the way.
 */
#include "service/rpcserver/EnumState.h"

#include "platform/base/Errors.h"

#include <algorithm>

namespace
{
// Two values per context that no other context shares and that differ from each other.
LONG HandleOf(DWORD contextId, BYTE array)
{
    // Context 5 gets 0x553 for 'S' and 0x54E for 'N'.
    return static_cast<LONG>((contextId << 8) | array);
}
} // namespace

CEnumState::CEnumState(DWORD contextId)
    : m_stringHandle(HandleOf(contextId, 'S')), m_numberHandle(HandleOf(contextId, 'N'))
{
}

LONG CEnumState::SetStrings(LONG kind, std::vector<std::string> items, LONG* handle)
{
    std::lock_guard<std::mutex> guard(m_cs);
    // The handle is the same for each Enum of a context, so an old handle reads the new items if
    // the kind still fits.
    m_numbers.clear();
    m_kind = kind;
    m_strings = std::move(items);
    if (handle)
        *handle = m_stringHandle;
    return static_cast<LONG>(m_strings.size());
}

LONG CEnumState::SetNumbers(LONG kind, std::vector<UINT> items, LONG* handle)
{
    std::lock_guard<std::mutex> guard(m_cs);
    m_strings.clear();
    m_kind = kind;
    m_numbers = std::move(items);
    if (handle)
        *handle = m_numberHandle;
    return static_cast<LONG>(m_numbers.size());
}

LONG CEnumState::Check(std::span<const LONG> kinds, LONG handle, LONG arrayHandle, LONG index,
                       size_t count) const
{
    // Called with m_cs held. A wrong handle or kind is reported before the index is looked at.
    if (handle != arrayHandle || std::find(kinds.begin(), kinds.end(), m_kind) == kinds.end())
        return ERROR_INVALID_HANDLE;
    // With 3 items 0 to 2 pass; an empty array accepts no index.
    if (index < 0 || static_cast<size_t>(index) >= count)
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

LONG CEnumState::GetString(std::span<const LONG> kinds, LONG handle, LONG index, std::string& item)
{
    std::lock_guard<std::mutex> guard(m_cs);
    const LONG r = Check(kinds, handle, m_stringHandle, index, m_strings.size());
    if (r == ERROR_SUCCESS)
        item = m_strings[static_cast<size_t>(index)];
    return r;
}

LONG CEnumState::GetNumber(std::span<const LONG> kinds, LONG handle, LONG index, LONG& value)
{
    std::lock_guard<std::mutex> guard(m_cs);
    const LONG r = Check(kinds, handle, m_numberHandle, index, m_numbers.size());
    if (r == ERROR_SUCCESS)
        value = static_cast<LONG>(m_numbers[static_cast<size_t>(index)]);
    return r;
}

LONG GetEnumString(const std::shared_ptr<CEnumState>& state, LONG kind, LONG handle, LONG index,
                   std::string& item)
{
    return state ? state->GetString(kind, handle, index, item)
                 : static_cast<LONG>(ERROR_INVALID_HANDLE);
}

std::shared_ptr<CEnumState> CEnumStates::For(const ClientContextPtr& context)
{
    if (!context)
        return nullptr;
    std::lock_guard<std::mutex> guard(m_cs);
    for (auto it = m_states.begin(); it != m_states.end();)
    {
        const ClientContextPtr c = it->second.context.lock();
        // IsDestroyed takes the context's m_lockCs while m_cs is held. A call still using an
        // erased state keeps it alive through its own shared_ptr.
        it = !c || c->IsDestroyed() || c->IsRevoked() ? m_states.erase(it) : std::next(it);
    }
    CEntry& entry = m_states[context->GetId()];
    // The state is null only in an entry just made by the lookup above.
    if (!entry.state)
        entry = {context, std::make_shared<CEnumState>(context->GetId())};
    return entry.state;
}

size_t CEnumStates::Count()
{
    std::lock_guard<std::mutex> guard(m_cs);
    // May include states of contexts already gone, as only For removes them.
    return m_states.size();
}
