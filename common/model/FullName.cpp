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

namespace
{
char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool IsAscii(std::string_view text)
{
    unsigned char any = 0;
    for (char c : text)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}
} // namespace

BOOL CFullName::IsEqual(const IHashKey& other) const
{
    // Same concrete class only; typeid first keeps lookups cheap.
    if (typeid(other) != typeid(*this))
        return FALSE;
    const auto& name = static_cast<const CFullName&>(other);
    if (name.m_fingerprint != m_fingerprint)
        return FALSE;
    if (!m_ascii || !name.m_ascii)
        return CaseFold(m_path) == CaseFold(name.m_path);
    if (name.m_path.size() != m_path.size())
        return FALSE;
    for (size_t i = 0; i < m_path.size(); ++i)
        if (FoldAscii(m_path[i]) != FoldAscii(name.m_path[i]))
            return FALSE;
    return TRUE;
}

void CFullName::Update()
{
    // The hash and the fingerprint are those of the path's fold; an ASCII path (nearly
    // every one) is folded on the way, without making the folded text. Equal folds have
    // equal file-name parts (the backslash folds only to itself), so keys that compare
    // equal always hash alike.
    m_ascii = IsAscii(m_path);
    std::string folded;
    if (!m_ascii)
        folded = CaseFold(m_path);
    const std::string_view text = m_ascii ? std::string_view(m_path) : std::string_view(folded);
    m_fingerprint = m_ascii ? AsciiFoldFingerprint(text) : TextFingerprint(text);
    const size_t slash = text.rfind('\\');
    DWORD hash = 0;
    for (size_t i = slash == std::string_view::npos ? 0 : slash + 1; i < text.size(); ++i)
        hash += static_cast<DWORD>(static_cast<signed char>(FoldAscii(text[i])));
    m_hash = hash;
}
