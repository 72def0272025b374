// The enumeration state of the Enum/Get procedures: a string array, a number array and the
// kind of the last Enum. Each client context has its own, so that one client's Enum never
// replaces what another client is reading; its handles name the context's own arrays.
#pragma once

#include "platform/base/Types.h"
#include "service/rpcserver/ClientContext.h"

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// Kinds of the string array (the hash-table ids are the kinds of the number array).
constexpr LONG ENUM_KIND_SUBFOLDERS = 1;
constexpr LONG ENUM_KIND_EXECUTABLES = 2;
constexpr LONG ENUM_KIND_EXEC_RECURSIVE = 3;
constexpr LONG ENUM_KIND_AUTOSTART = 4; // autostart entries and suite programs
constexpr LONG ENUM_KIND_FILE_ACTIVITY = 5;

class CEnumState
{
  public:
    explicit CEnumState(DWORD contextId);

    // An Enum: both arrays emptied, the kind set, one array filled; its number of items, and
    // the array's handle in *handle (when given).
    LONG SetStrings(LONG kind, std::vector<std::string> items, LONG* handle);
    LONG SetNumbers(LONG kind, std::vector<UINT> items, LONG* handle);

    // A Get: ERROR_INVALID_HANDLE when the last Enum was not of one of the kinds or the
    // handle is not the array's, ERROR_INVALID_PARAMETER for an index not below the count.
    LONG GetString(std::span<const LONG> kinds, LONG handle, LONG index, std::string& item);
    LONG GetString(LONG kind, LONG handle, LONG index, std::string& item)
    {
        return GetString(std::span<const LONG>(&kind, 1), handle, index, item);
    }
    LONG GetNumber(std::span<const LONG> kinds, LONG handle, LONG index, LONG& value);

  private:
    LONG Check(std::span<const LONG> kinds, LONG handle, LONG arrayHandle, LONG index,
               size_t count) const;

    const LONG m_stringHandle;
    const LONG m_numberHandle;
    std::mutex m_cs;
    LONG m_kind = 0;
    std::vector<std::string> m_strings;
    std::vector<UINT> m_numbers;
};

// A Get on the caller's state, which is missing without a login: ERROR_INVALID_HANDLE then.
LONG GetEnumString(const std::shared_ptr<CEnumState>& state, LONG kind, LONG handle, LONG index,
                   std::string& item);

// The states of all contexts; a state goes when its context has gone.
class CEnumStates
{
  public:
    std::shared_ptr<CEnumState> For(const ClientContextPtr& context);
    size_t Count();

  private:
    struct CEntry
    {
        std::weak_ptr<CClientContext> context;
        std::shared_ptr<CEnumState> state;
    };
    std::mutex m_cs;
    std::map<DWORD, CEntry> m_states;
};
