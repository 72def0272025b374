/*
 * Keeps one registry handle in an owning object and turns the byte-buffer registry calls into
 * typed reads and writes. A handle taken in by Open, Create or a move is closed when another
 * replaces it, unless Detach has handed it out first. String, binary and list reads share a helper
 * that grows its buffer until the value fits and then checks the type. Writes build the stored
 * form, terminators included, and pass it on in one call.
 */
#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"

#include <cstring>

CRegKey& CRegKey::operator=(CRegKey&& other) noexcept
{
    // Without this test a self-move would close the key and then detach a null handle, losing it.
    if (this != &other)
    {
        Close();
        m_hKey = other.Detach();
    }
    return *this;
}

LONG CRegKey::Open(HKEY parent, std::string_view subKey, REGSAM sam)
{
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyEx(parent, subKey, sam, &key);
    // The old handle is closed only after the new one is open, so parent may be this object's own
    // handle, and a failed open leaves the object as it was.
    if (rc == ERROR_SUCCESS)
    {
        Close();
        m_hKey = key;
    }
    return rc;
}

LONG CRegKey::Create(HKEY parent, std::string_view subKey, REGSAM sam, DWORD* disposition)
{
    HKEY key = nullptr;
    const LONG rc = RegCreateKeyEx(parent, subKey, sam, &key, disposition);
    if (rc == ERROR_SUCCESS)
    {
        Close();
        m_hKey = key;
    }
    return rc;
}

void CRegKey::Close()
{
    if (m_hKey)
        RegCloseKey(m_hKey);
    m_hKey = nullptr;
}

// Ownership passes to the caller, who must close the handle; the later Close of this object then
// finds null and does nothing.
HKEY CRegKey::Detach()
{
    HKEY key = m_hKey;
    m_hKey = nullptr;
    return key;
}

namespace
{
// A whole value of one of the accepted types; ERROR_INVALID_DATA for another type.
LONG QueryTyped(HKEY key, const char* name, std::initializer_list<DWORD> types,
                std::vector<BYTE>& data)
{
    // Most values fit at once; a larger one (or one grown meanwhile) is asked again.
    data.resize(256);
    // A 1000-byte value fails the first try, which reports 1000, and fits on the second. The limit
    // of eight ends the loop if a writer keeps enlarging the value between calls.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        DWORD type = REG_NONE;
        DWORD size = static_cast<DWORD>(data.size());
        const LONG rc = RegQueryValueEx(key, name, &type, data.data(), &size);
        if (rc == ERROR_MORE_DATA)
        {
            data.resize(size);
            continue;
        }
        if (rc != ERROR_SUCCESS)
            return rc;
        // Cuts the buffer to what was read, since the value may be shorter than the buffer
        // offered.
        data.resize(size);
        for (DWORD t : types)
            if (t == type)
                return ERROR_SUCCESS;
        return ERROR_INVALID_DATA;
    }
    return ERROR_MORE_DATA;
}
} // namespace

LONG CRegKey::QueryDWORDValue(const char* name, DWORD& value) const
{
    DWORD type = REG_NONE, data = 0, size = sizeof(data);
    const LONG rc = RegQueryValueEx(m_hKey, name, &type, reinterpret_cast<BYTE*>(&data), &size);
    // More than four bytes cannot be a DWORD, so the short-buffer error becomes a wrong-type
    // error. The caller's value is written only on success.
    if (rc == ERROR_MORE_DATA)
        return ERROR_INVALID_DATA;
    if (rc != ERROR_SUCCESS)
        return rc;
    // The size alone proves nothing: the string "abc" with its terminator also fills four bytes.
    if (type != REG_DWORD || size != sizeof(DWORD))
        return ERROR_INVALID_DATA;
    value = data;
    return ERROR_SUCCESS;
}

LONG CRegKey::QueryStringValue(const char* name, std::string& value) const
{
    std::vector<BYTE> data;
    const LONG rc = QueryTyped(m_hKey, name, {REG_SZ, REG_EXPAND_SZ}, data);
    if (rc != ERROR_SUCCESS)
        return rc;
    value.assign(reinterpret_cast<const char*>(data.data()), data.size());
    // Stored data may hold several NULs; the string ends at the first, so "ab", NUL, "cd" reads as
    // "ab".
    value.resize(std::strlen(value.c_str())); // up to the terminator
    return ERROR_SUCCESS;
}

LONG CRegKey::QueryBinaryValue(const char* name, std::vector<BYTE>& value) const
{
    // The caller's vector is itself the work buffer, so its former contents are gone even when the
    // read fails.
    return QueryTyped(m_hKey, name, {REG_BINARY}, value);
}

LONG CRegKey::QueryMultiStringValue(const char* name, std::vector<std::string>& value) const
{
    std::vector<BYTE> data;
    const LONG rc = QueryTyped(m_hKey, name, {REG_MULTI_SZ}, data);
    if (rc != ERROR_SUCCESS)
        return rc;
    value.clear();
    const char* p = reinterpret_cast<const char*>(data.data());
    const char* end = p + data.size();
    // For "a", NUL, "bc", NUL, NUL the pointer moves 2 bytes, then 3, and stops at the empty
    // string. The test against end also stops a list stored without its final extra NUL.
    while (p < end && *p)
    {
        const size_t len = strnlen(p, static_cast<size_t>(end - p));
        value.emplace_back(p, len);
        p += len + 1;
    }
    return ERROR_SUCCESS;
}

LONG CRegKey::SetDWORDValue(const char* name, DWORD value)
{
    return RegSetValueEx(m_hKey, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                         sizeof(value));
}

LONG CRegKey::SetStringValue(const char* name, std::string_view value, DWORD type)
{
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_PARAMETER;
    // Cuts at the first NUL, as a reader would; without one, find gives npos and substr keeps the
    // whole text.
    std::string data(value.substr(0, value.find('\0')));
    data += '\0';
    return RegSetValueEx(m_hKey, name, type, reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size()));
}

LONG CRegKey::SetBinaryValue(const char* name, const void* data, DWORD size)
{
    return RegSetValueEx(m_hKey, name, REG_BINARY, static_cast<const BYTE*>(data), size);
}

LONG CRegKey::SetMultiStringValue(const char* name, const std::vector<std::string>& value)
{
    std::string data;
    for (const auto& s : value)
    {
        // An empty or NUL-holding string would end the list early: refuse, lose nothing.
        if (s.empty() || s.find('\0') != std::string::npos)
            return ERROR_INVALID_PARAMETER;
        data += s;
        data += '\0';
    }
    // The extra NUL closes the list: "a" and "bc" become 6 bytes, and an empty list is a single
    // NUL.
    data += '\0';
    return RegSetValueEx(m_hKey, name, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size()));
}

LONG CRegKey::DeleteValue(const char* name)
{
    return RegDeleteValue(m_hKey, name);
}

LONG CRegKey::DeleteSubKey(std::string_view subKey)
{
    return RegDeleteKey(m_hKey, subKey);
}

LONG CRegKey::EnumSubKeys(std::vector<std::string>& names) const
{
    names.clear();
    for (DWORD i = 0;; ++i)
    {
        // A key name has at most 255 code points of up to four UTF-8 bytes, so 1020 bytes and the
        // NUL fit.
        char name[1024];
        DWORD cch = sizeof(name);
        const LONG rc = RegEnumKeyEx(m_hKey, i, name, &cch);
        if (rc == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (rc != ERROR_SUCCESS)
            return rc;
        names.emplace_back(name, cch);
    }
}

LONG CRegKey::EnumValueNames(std::vector<std::string>& names) const
{
    names.clear();
    std::vector<char> name(256);
    for (DWORD i = 0;;)
    {
        DWORD cch = static_cast<DWORD>(name.size());
        const LONG rc = RegEnumValue(m_hKey, i, name.data(), &cch, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (rc == ERROR_MORE_DATA)
        {
            // The reported length leaves out the NUL, hence the extra one. The index stays put, so
            // the same value is asked for again.
            name.resize(cch + 1);
            continue;
        }
        if (rc != ERROR_SUCCESS)
            return rc;
        names.emplace_back(name.data(), cch);
        ++i;
    }
}
