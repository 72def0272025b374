// Between the files of the registry: the open key objects, the handles standing for them and
// the checked use of a handle.
#pragma once

#include "platform/registry/Hive.h"
#include "platform/registry/KeyAccess.h"
#include "platform/registry/Registry.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace QvReg
{
constexpr REGSAM ALL_ALLOWED = 0x02000000; // MAXIMUM_ALLOWED

using Names = std::vector<std::string_view>;

// An open key: a key of a hive, the HKEY_USERS root, or a key of the merged classes view.
class CKeyObject
{
  public:
    virtual ~CKeyObject() = default;
    REGSAM Granted() const { return m_granted; }

    // Opens (or with create, creates) the key at names below this one.
    virtual LONG OpenSub(const Names& names, REGSAM sam, bool create,
                         std::shared_ptr<CKeyObject>& out, bool& created) = 0;
    // A new object for this same key with the rights sam.
    virtual LONG Reopen(REGSAM sam, std::shared_ptr<CKeyObject>& out) = 0;
    virtual LONG QueryValue(const std::string& fold, DWORD& type, std::string& data) = 0;
    virtual LONG SetValue(std::string_view name, DWORD type, const BYTE* data, DWORD size) = 0;
    virtual LONG DeleteValue(const std::string& fold) = 0;
    virtual LONG ListKeys(std::vector<std::string>& names) = 0;
    virtual LONG ListValues(std::vector<SRegValue>& values) = 0;
    virtual LONG DeleteSelf() = 0;
    // The key's stored descriptor (empty: none of its own) and the hive it lives in.
    virtual LONG GetSecurity(std::basic_string<BYTE>&, SHiveOwner&) { return ERROR_ACCESS_DENIED; }
    virtual LONG SetSecurity(std::basic_string_view<BYTE>) { return ERROR_ACCESS_DENIED; }
    virtual LONG EnumKey(DWORD index, std::string& name)
    {
        std::vector<std::string> names;
        return Pick(ListKeys(names), names, index, name);
    }
    virtual LONG EnumValue(DWORD index, SRegValue& value)
    {
        std::vector<SRegValue> values;
        return Pick(ListValues(values), values, index, value);
    }

  protected:
    // The index-th item of a listing, as an enumeration gives it.
    template <class T> static LONG Pick(LONG listed, std::vector<T>& items, DWORD index, T& item)
    {
        if (listed != ERROR_SUCCESS)
            return listed;
        if (index >= items.size())
            return ERROR_NO_MORE_ITEMS;
        item = std::move(items[index]);
        return ERROR_SUCCESS;
    }

    REGSAM m_granted = 0;
};

using KeyPtr = std::shared_ptr<CKeyObject>;

// The machine's hive, made by root on first use.
LONG MachineHive(std::shared_ptr<CHive>& hive);
// A new handle for an open key.
HKEY Register(KeyPtr key);
// The key object of a handle or of a predefined key.
LONG Resolve(HKEY key, KeyPtr& out);
bool IsPredefined(HKEY key);
// The key object of a handle, when the handle was opened with the right needed.
LONG Use(HKEY key, REGSAM needed, KeyPtr& out);
} // namespace QvReg
