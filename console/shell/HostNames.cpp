/*
 * Treats the spellings of the local host as one name, and rebuilds the remembered
 * "host=user;host=user" text when a pair is added. The text is split, the pairs to keep are
 * collected oldest first, and the new pair is appended last; the registry is touched only by the
 * wrapper that reads, rebuilds and writes.
 */
#include "console/shell/HostNames.h"

#include "common/registry/ProductValues.h"
#include "platform/base/Strings.h"

#include <vector>

BOOL IsLocalHostName(std::string_view name)
{
    return name == LOCAL_HOST_NAME || name == "local host" || name == "localhost" ||
           name == "127.0.0.1";
}

int CompareHostNames(std::string_view a, std::string_view b)
{
    if (IsLocalHostName(a) && IsLocalHostName(b))
        return 0;
    return CompareNoCase(a, b);
}

std::string AddHostUser(std::string_view hostUsers, std::string_view host, std::string_view user)
{
    // A pair that the separators would split or shift is not remembered.
    if (host.find_first_of(";=") != std::string_view::npos ||
        user.find(';') != std::string_view::npos)
        return std::string(hostUsers);
    std::vector<std::string_view> entries;
    size_t at = 0;
    // After the last entry the position is one past the size, which ends the loop.
    while (at <= hostUsers.size() && !hostUsers.empty())
    {
        const size_t end = std::min(hostUsers.find(';', at), hostUsers.size());
        const std::string_view entry = hostUsers.substr(at, end - at);
        // An entry without "=" counts as a host name in full.
        const std::string_view entryHost = entry.substr(0, entry.find('='));
        if (!entry.empty() && CompareNoCase(entryHost, host) != 0)
            entries.push_back(entry);
        at = end + 1;
    }
    // At most 19 pairs stay, so that the new one makes 20.
    while (entries.size() >= MAX_HOST_USERS)
        entries.erase(entries.begin());
    std::string text;
    for (std::string_view entry : entries)
    {
        text += entry;
        text += ';';
    }
    text += host;
    text += '=';
    text += user;
    return text;
}

void UpdateHostUsers(std::string_view host, std::string_view user)
{
    ProductValue::HostUsers.Set(AddHostUser(ProductValue::HostUsers.Get(), host, user));
}
