/*
 * Reads and writes single values under the product key. The setters share SetValue, which opens
 * the key with write access only, while the getters go through the query helpers and turn a
 * failure into a default or FALSE. No state is kept between calls, so a change made by another
 * program is seen at the next read.
 */
#include "common/registry/ProductRegistry.h"

#include "common/util/ModuleFolder.h"
#include "common/util/RegValue.h"
#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"

#include <cstring>

namespace
{
// Opens the product key for writing; never creates it.
LONG OpenForWrite(CRegKey& key)
{
    // Open, unlike a create call, fails when the key is absent.
    return key.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_SET_VALUE);
}

BOOL SetValue(const char* name, DWORD type, const void* data, DWORD size)
{
    CRegKey key;
    if (OpenForWrite(key) != ERROR_SUCCESS)
        return FALSE;
    return RegSetValueEx(key, name, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}
} // namespace

DWORD GetProductDword(const char* name, DWORD defaultValue)
{
    DWORD value = 0;
    // A stored 0 is returned as 0; the default stands in only when the query fails.
    return QueryKeyDword(HKEY_LOCAL_MACHINE, PRODUCT_KEY, name, value) == ERROR_SUCCESS
               ? value
               : defaultValue;
}

BOOL SetProductDword(const char* name, DWORD value)
{
    return SetValue(name, REG_DWORD, &value, sizeof value);
}

BOOL GetProductString(const char* name, std::string& value, const char* defaultText)
{
    if (QueryKeyText(HKEY_LOCAL_MACHINE, PRODUCT_KEY, name, value, 0) == ERROR_SUCCESS)
        return TRUE;
    // The caller's string is replaced on failure too, so it can be used without testing the
    // result.
    value = defaultText ? defaultText : "";
    return FALSE;
}

BOOL SetProductString(const char* name, std::string_view text)
{
    // A string_view need not end in a NUL, so the copy supplies one. The size counts it: "abc" is
    // stored as 4 bytes.
    const std::string data(text); // with its terminator
    return SetValue(name, REG_SZ, data.c_str(), static_cast<DWORD>(data.size() + 1));
}

BOOL GetProductBinary(const char* name, void* buffer, DWORD size, DWORD* read)
{
    DWORD type = REG_NONE;
    std::string data;
    // The size is compared again before the copy, so buffer never receives more than size bytes.
    // On FALSE neither buffer nor *read is touched.
    if (QueryKeyValue(HKEY_LOCAL_MACHINE, PRODUCT_KEY, name, type, data, size) != ERROR_SUCCESS ||
        type != REG_BINARY || data.size() > size)
        return FALSE;
    // An empty value succeeds without using buffer.
    if (!data.empty())
        std::memcpy(buffer, data.data(), data.size());
    if (read)
        *read = static_cast<DWORD>(data.size());
    return TRUE;
}

BOOL SetProductBinary(const char* name, const void* data, DWORD size)
{
    return SetValue(name, REG_BINARY, data, size);
}

BOOL DeleteProductValue(const char* name)
{
    CRegKey key;
    if (OpenForWrite(key) != ERROR_SUCCESS)
        return FALSE;
    return RegDeleteValue(key, name) == ERROR_SUCCESS;
}

void GetApplicationPath(std::string& path)
{
    if (QueryKeyText(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "ApplicationPath", path, MAX_PATH) ==
        ERROR_SUCCESS)
    {
        TrimTrailingBackslashes(path);
        return;
    }
    path = GetModuleFolder();
}
