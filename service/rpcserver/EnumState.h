// The enumeration state that the Enum and Get procedures share, one for the whole service:
// an Enum replaces it (whoever enumerated before), a Get reads an item of it. Kinds: 1
// sub-folders, 2 executables of a folder, 3 of a folder tree, 4 autostart entries or suite
// programs, 5 file-activity records.
#pragma once

#include "platform/base/Types.h"

#include <mutex>
#include <string>
#include <vector>

constexpr LONG ENUM_KIND_FILE_ACTIVITY = 5;
// The handle that names the string array (any value a client cannot take for another).
constexpr LONG ENUM_STRING_HANDLE = 0x51565301;

class CEnumState
{
  public:
    // An Enum of strings: the state becomes the kind and the items; *handle names the
    // string array. The number of items.
    LONG SetStrings(LONG kind, std::vector<std::string> items, LONG* handle);
    // A Get: 6 (ERROR_INVALID_HANDLE) when the last Enum was of another kind or the handle
    // is not its own, 87 for an index not below the number of items, else 0 and the item.
    LONG GetString(LONG kind, LONG handle, LONG index, std::string& item);

  private:
    std::mutex m_cs;
    LONG m_kind = 0;
    std::vector<std::string> m_strings;
};
