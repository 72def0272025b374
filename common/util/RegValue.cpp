/*
 * Reads registry values in layers: QueryKeyText and QueryKeyDword check the type of what
 * QueryKeyValue fetched, which in turn opens the key and leaves the reading to QueryRegValue.
 * Failures come back as return codes, and the two typed readers then leave the caller's variable
 * untouched.
 */
#include "common/util/RegValue.h"

#include "platform/base/Errors.h"

#include <cstring>

LONG QueryRegValue(HKEY key, const char* name, DWORD& type, std::string& data, DWORD maxBytes)
{
    data.clear();
    DWORD size = 0;
    // A null buffer asks for the size alone, so the limit is tested before any memory is reserved.
    LONG rc = RegQueryValueEx(key, name, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (maxBytes != 0 && size > maxBytes)
        return ERROR_MORE_DATA;
    // The value may grow between the two calls (another process writes it); ask again.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        data.resize(size);
        DWORD got = size;
        rc = RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(data.data()), &got);
        if (rc == ERROR_SUCCESS)
        {
            // The value may have shrunk since its size was asked, so only the bytes delivered are
            // kept.
            data.resize(got);
            return rc;
        }
        if (rc != ERROR_MORE_DATA || (maxBytes != 0 && got > maxBytes))
            break;
        size = got;
    }
    data.clear();
    return rc;
}

LONG QueryKeyValue(HKEY root, std::string_view subKey, const char* name, DWORD& type,
                   std::string& data, DWORD maxBytes)
{
    CRegKey key;
    const LONG rc = key.Open(root, subKey, KEY_QUERY_VALUE);
    if (rc != ERROR_SUCCESS)
        return rc;
    return QueryRegValue(key, name, type, data, maxBytes);
}

std::string RegDataToText(const std::string& data)
{
    // c_str() supplies a terminator, so data stored without a NUL is taken whole.
    return data.substr(0, std::strlen(data.c_str()));
}

LONG QueryKeyText(HKEY root, std::string_view subKey, const char* name, std::string& text,
                  DWORD maxBytes)
{
    DWORD type = REG_NONE;
    std::string data;
    const LONG rc = QueryKeyValue(root, subKey, name, type, data, maxBytes);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (type != REG_SZ)
        return ERROR_DATATYPE_MISMATCH;
    text = RegDataToText(data);
    return ERROR_SUCCESS;
}

LONG QueryKeyDword(HKEY root, std::string_view subKey, const char* name, DWORD& value)
{
    DWORD type = REG_NONE;
    std::string data;
    const LONG rc = QueryKeyValue(root, subKey, name, type, data, sizeof(DWORD));
    if (rc != ERROR_SUCCESS)
        return rc;
    // More than four bytes already failed above with ERROR_MORE_DATA; this catches shorter data
    // before the copy.
    if (type != REG_DWORD || data.size() != sizeof(DWORD))
        return ERROR_DATATYPE_MISMATCH;
    std::memcpy(&value, data.data(), sizeof value);
    return ERROR_SUCCESS;
}
