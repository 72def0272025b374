#include "common/model/FullName.h"

#include "common/model/NtPath.h"
#include "common/model/RecordText.h"
#include "platform/base/Strings.h"
#include "platform/files/DriveMap.h"

#include <typeinfo>

CFullName::CFullName(std::string_view path)
{
    SetPath(path);
}

void CFullName::SetPath(std::string_view path)
{
    m_path = TrimBlanks(path);
    NormalizeNtPath(m_path);
    Update();
}

void CFullName::SetPathW(std::u16string_view path)
{
    SetPath(Utf16ToUtf8(path));
}

void CFullName::Assign(const CFullName& other)
{
    *this = other;
}

std::string CFullName::GetFileName() const
{
    size_t slash = m_path.rfind('\\');
    return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

BOOL CFullName::IsValidPath(std::string_view path)
{
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() > 3 && isLetter(path[0]) && path[1] == ':' && path[2] == '\\' &&
        path.find_first_of("*\"<>|?") == std::string_view::npos)
        return TRUE;
    return PathIsUNC(path);
}

BOOL CFullName::IsEqual(const IHashKey& other) const
{
    // Same concrete class only; typeid first keeps lookups cheap.
    if (typeid(other) != typeid(*this))
        return FALSE;
    const auto& name = static_cast<const CFullName&>(other);
    return name.m_fingerprint == m_fingerprint && name.m_folded == m_folded;
}

void CFullName::Update()
{
    // Equal folds have equal file-name parts (the backslash folds only to itself), so keys
    // that compare equal always hash alike.
    m_folded = CaseFold(m_path);
    size_t slash = m_folded.rfind('\\');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    DWORD hash = 0;
    for (size_t i = start; i < m_folded.size(); ++i)
        hash += static_cast<DWORD>(static_cast<signed char>(m_folded[i]));
    m_hash = hash;
    m_fingerprint = TextFingerprint(m_folded);
}
