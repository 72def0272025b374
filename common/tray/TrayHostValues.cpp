/*
 * Keeps the tray's host list and the slot states in the user's registry key. A list passes
 * CheckTrayHosts before WriteTrayHosts stores it as one comma-joined text, and SplitTrayHosts
 * applies the slot and name limits again on reading, since the stored text may have come from
 * elsewhere. The states are a plain byte array, one byte per slot.
 */
#include "common/tray/TrayHostValues.h"

#include "common/model/RecordText.h"
#include "common/util/RegValue.h"
#include "common/util/StringUtil.h"
#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"

std::string ReadTrayHostsText()
{
    std::string text;
    // Any failure gives the same empty text, so callers cannot tell a missing value from an empty
    // list.
    if (QueryKeyText(HKEY_CURRENT_USER, TRAY_USER_KEY, TRAY_HOSTS_VALUE, text, 0) != ERROR_SUCCESS)
        return {};
    return text;
}

std::vector<std::string> SplitTrayHosts(const std::string& text, std::vector<std::string>* refused)
{
    std::vector<std::string> pieces;
    SplitString(text, pieces, ',');
    std::vector<std::string> hosts;
    for (std::string& name : pieces)
    {
        // Tested before the length, so names after the last free slot are not examined and do not
        // appear in *refused. A refused name takes no slot.
        if (hosts.size() == TRAY_HOST_SLOTS)
            break;
        if (name.size() > TRAY_HOST_NAME_MAX)
        {
            if (refused)
                refused->push_back(name);
            continue;
        }
        hosts.push_back(std::move(name));
    }
    return hosts;
}

std::vector<std::string> ReadTrayHosts()
{
    return SplitTrayHosts(ReadTrayHostsText());
}

std::string CheckTrayHosts(const std::vector<std::string>& hosts)
{
    if (hosts.size() > TRAY_HOST_SLOTS)
        return "The list can hold at most " + std::to_string(TRAY_HOST_SLOTS) + " hosts.";
    for (const std::string& name : hosts)
    {
        // Each of these names would not come back from the stored text as it went in: "a,b" would
        // be read as two hosts.
        if (name.empty() || name.find(',') != std::string::npos || TrimBlanks(name) != name ||
            HasRecordBreak(name))
            return "'" + name + "' is not a host name.";
        if (name.size() > TRAY_HOST_NAME_MAX)
            return "The host name '" + name + "' is longer than " +
                   std::to_string(TRAY_HOST_NAME_MAX) + " characters.";
    }
    std::string text;
    JoinStringArray(hosts, text, ',');
    // The slot and name limits alone do not keep the text short enough: 19 names of 27 characters
    // need 513 + 18 commas + 1 = 532 bytes, while 32 names of 15 need exactly 512.
    if (text.size() + 1 > TRAY_HOSTS_STORED_MAX)
        return "The host list is longer than " + std::to_string(TRAY_HOSTS_STORED_MAX - 1) +
               " characters.";
    return {};
}

LONG WriteTrayHosts(const std::vector<std::string>& hosts)
{
    if (!CheckTrayHosts(hosts).empty())
        return ERROR_INVALID_PARAMETER;
    std::string text;
    JoinStringArray(hosts, text, ',');
    CRegKey key;
    LONG r = key.Create(HKEY_CURRENT_USER, TRAY_USER_KEY, KEY_SET_VALUE);
    if (r == ERROR_SUCCESS)
        r = key.SetStringValue(TRAY_HOSTS_VALUE, text);
    return r;
}

BOOL ReadTrayHostStat(CTrayHostStates& states)
{
    states.fill(0);
    DWORD type = REG_NONE;
    std::string data;
    if (QueryKeyValue(HKEY_CURRENT_USER, TRAY_USER_KEY, TRAY_HOST_STATE_VALUE, type, data,
                      static_cast<DWORD>(states.size())) != ERROR_SUCCESS ||
        type != REG_BINARY)
        return FALSE;
    // A shorter stored value sets only the first slots; the others keep the 0 from above,
    // HOST_STATE_DISCONNECTED.
    std::copy(data.begin(), data.end(), states.begin());
    return TRUE;
}

BOOL WriteTrayHostStat(const CTrayHostStates& states)
{
    CRegKey key;
    return key.Create(HKEY_CURRENT_USER, TRAY_USER_KEY, KEY_SET_VALUE) == ERROR_SUCCESS &&
           key.SetBinaryValue(TRAY_HOST_STATE_VALUE, states.data(),
                              static_cast<DWORD>(states.size())) == ERROR_SUCCESS;
}
