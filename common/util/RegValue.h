// Reading one registry value with a byte limit, as the system's fixed-size buffers did.
#pragma once

#include "platform/registry/Registry.h"

#include <string>

// Reads a value of an open key: its type and bytes. maxBytes 0 reads any size; a larger
// value gives ERROR_MORE_DATA, as a buffer of that size would.
LONG QueryRegValue(HKEY key, const char* name, DWORD& type, std::string& data, DWORD maxBytes);

// Opens root\subKey for reading, reads one value, closes the key again.
LONG QueryKeyValue(HKEY root, std::string_view subKey, const char* name, DWORD& type,
                   std::string& data, DWORD maxBytes);

// The text of string value data: the bytes up to the first NUL.
std::string RegDataToText(const std::string& data);

// A REG_SZ value as text (another type reads as missing: ERROR_DATATYPE_MISMATCH).
LONG QueryKeyText(HKEY root, std::string_view subKey, const char* name, std::string& text,
                  DWORD maxBytes);
// A REG_DWORD value of 4 bytes (another type or size: ERROR_DATATYPE_MISMATCH).
LONG QueryKeyDword(HKEY root, std::string_view subKey, const char* name, DWORD& value);
