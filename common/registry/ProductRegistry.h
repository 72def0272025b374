// Single values of the product key, HKEY_LOCAL_MACHINE "SOFTWARE\Mervantel\Quillorvane".
// Every helper opens the key, does one thing and closes it, so any thread may call any of
// them. The key is made by the installation: writes never create it (they fail). A value
// of another type than the helper's reads as missing. Failures show only in the results.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>

constexpr const char* PRODUCT_KEY = "SOFTWARE\\Mervantel\\Quillorvane";

// The REG_DWORD value, else defaultValue.
DWORD GetProductDword(const char* name, DWORD defaultValue);
// Writes a REG_DWORD; TRUE on success.
BOOL SetProductDword(const char* name, DWORD value);
// The REG_SZ value's text into value (TRUE), else defaultText (FALSE; nullptr is "").
BOOL GetProductString(const char* name, std::string& value, const char* defaultText);
// Writes a REG_SZ of the text and its terminator; TRUE on success.
BOOL SetProductString(const char* name, std::string_view text);
// TRUE only when the value is REG_BINARY and fits into size bytes; its bytes are then in
// buffer (and, when given, their number in *read).
BOOL GetProductBinary(const char* name, void* buffer, DWORD size, DWORD* read = nullptr);
// Writes a REG_BINARY; TRUE on success.
BOOL SetProductBinary(const char* name, const void* data, DWORD size);
// Deletes the value; TRUE on success.
BOOL DeleteProductValue(const char* name);

// "ApplicationPath" (REG_SZ, at most 260 characters) without trailing backslashes; when
// the key or value cannot be read, the folder of the running program file.
void GetApplicationPath(std::string& path);
