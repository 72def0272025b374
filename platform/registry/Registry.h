// The registry: hives kept as SQLite databases under the machine root, with the Win32
// registry's contracts (names case-insensitive and case-preserving, typed values, subkeys
// enumerated sorted without regard to case, values in creation order, only leaf keys
// deleted, ERROR_MORE_DATA for short buffers). Every function returns a Win32 error code.
#pragma once

#include "platform/base/Types.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct HKEY__;
using HKEY = HKEY__*;

// Predefined roots.
inline const HKEY HKEY_CLASSES_ROOT =
    reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline const HKEY HKEY_CURRENT_USER =
    reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline const HKEY HKEY_LOCAL_MACHINE =
    reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u));

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM WRITE_DAC = 0x00040000;
constexpr REGSAM WRITE_OWNER = 0x00080000;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
// Registry views: accepted and ignored (there is one view). Generic rights and
// MAXIMUM_ALLOWED are accepted in a REGSAM too and map onto the key rights.
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// Dispositions of RegCreateKeyEx.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// RegOpenKeyEx: opens an existing key (ERROR_FILE_NOT_FOUND when missing). subKey may be
// empty (a new handle to the same key); separators are backslashes.
LONG RegOpenKeyEx(HKEY key, std::string_view subKey, REGSAM sam, HKEY* result);
// RegCreateKeyEx: opens the key, creating it and its missing parents.
LONG RegCreateKeyEx(HKEY key, std::string_view subKey, REGSAM sam, HKEY* result,
                    DWORD* disposition = nullptr);
// RegCloseKey: predefined roots may be closed and stay usable.
LONG RegCloseKey(HKEY key);

// RegQueryValueEx: valueName nullptr or "" is the key's default value. With data nullptr
// only *cbData (the size) is given; a buffer smaller than the value gives ERROR_MORE_DATA
// with the size needed in *cbData. String values read with their NUL terminator.
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* type, BYTE* data, DWORD* cbData);
// RegSetValueEx: creates or replaces a value; a replaced value keeps its place in the order.
LONG RegSetValueEx(HKEY key, const char* valueName, DWORD type, const BYTE* data, DWORD cbData);
// RegDeleteValue.
LONG RegDeleteValue(HKEY key, const char* valueName);
// RegDeleteKey: only a key without subkeys (ERROR_ACCESS_DENIED otherwise, as Windows).
LONG RegDeleteKey(HKEY key, std::string_view subKey);

// RegEnumKeyEx: the index-th subkey in case-insensitive order; *cchName is the buffer size
// in characters on entry and the length without the NUL on return; ERROR_MORE_DATA when
// it does not fit, ERROR_NO_MORE_ITEMS past the end.
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* cchName);
// RegEnumValue: the index-th value in creation order, with the same buffer rules for the
// name (characters) and the data (bytes; data may be nullptr).
LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD* type, BYTE* data,
                  DWORD* cbData);
// RegQueryInfoKey: counts and the longest names and data (any pointer may be nullptr).
LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values,
                     DWORD* maxValueNameLen, DWORD* maxValueLen);

// RegGetKeySecurity: the parts of the key's security descriptor that information names
// (OWNER_, GROUP_, DACL_SECURITY_INFORMATION), self-relative; needs READ_CONTROL on the
// handle. A key without a descriptor of its own shows the one that stands for its hive's
// rules (KeyAccess.h).
LONG RegGetKeySecurity(HKEY key, DWORD information, std::vector<BYTE>& descriptor);
// RegSetKeySecurity: replaces the parts that information names (WRITE_DAC for the access
// list, WRITE_OWNER for owner and group); from then on the key's own descriptor decides
// who may open it (KeyAccess.h). Audit lists are not kept (ERROR_PRIVILEGE_NOT_HELD).
// ERROR_INVALID_SECURITY_DESCR for bytes that are no descriptor.
LONG RegSetKeySecurity(HKEY key, DWORD information, const BYTE* descriptor, DWORD size);

// RegLoadKey / RegUnLoadKey: mounts a hive file (a database of this layer) as a subkey of
// HKEY_LOCAL_MACHINE or HKEY_USERS, and unmounts it. Needs root.
LONG RegLoadKey(HKEY key, std::string_view subKey, const std::string& hiveFile);
LONG RegUnLoadKey(HKEY key, std::string_view subKey);

// RAII handle of an open key, with typed shortcuts over the calls above.
class CRegKey
{
  public:
    CRegKey() = default;
    explicit CRegKey(HKEY key) : m_hKey(key) {}
    ~CRegKey() { Close(); }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    CRegKey(CRegKey&& other) noexcept : m_hKey(other.Detach()) {}
    CRegKey& operator=(CRegKey&& other) noexcept;

    LONG Open(HKEY parent, std::string_view subKey, REGSAM sam = KEY_READ);
    LONG Create(HKEY parent, std::string_view subKey, REGSAM sam = KEY_READ | KEY_WRITE,
                DWORD* disposition = nullptr);
    void Close();
    HKEY Detach();
    HKEY Get() const { return m_hKey; }
    operator HKEY() const { return m_hKey; }

    LONG QueryDWORDValue(const char* name, DWORD& value) const;
    LONG QueryStringValue(const char* name, std::string& value) const; // REG_SZ/REG_EXPAND_SZ
    LONG QueryBinaryValue(const char* name, std::vector<BYTE>& value) const;
    LONG QueryMultiStringValue(const char* name, std::vector<std::string>& value) const;
    LONG SetDWORDValue(const char* name, DWORD value);
    LONG SetStringValue(const char* name, std::string_view value, DWORD type = REG_SZ);
    LONG SetBinaryValue(const char* name, const void* data, DWORD size);
    LONG SetMultiStringValue(const char* name, const std::vector<std::string>& value);
    LONG DeleteValue(const char* name);
    LONG DeleteSubKey(std::string_view subKey);
    // Names of the subkeys (case-insensitive order) and of the values (creation order).
    LONG EnumSubKeys(std::vector<std::string>& names) const;
    LONG EnumValueNames(std::vector<std::string>& names) const;

  private:
    HKEY m_hKey = nullptr;
};
