/*
 * Two process-wide maps, one from id to text and one from id to icon, sit behind a single mutex.
 * Registering an id again replaces its value, and a lookup hands back a copy made under the lock.
 */
#include "platform/ui/Resources.h"

#include <QIcon>

#include <map>
#include <mutex>

namespace
{
std::mutex g_lock;
std::map<UINT, std::string>& Strings()
{
    // Allocated on first use and not deleted, so the map stays usable while static objects are
    // destroyed at exit.
    static auto* strings = new std::map<UINT, std::string>;
    return *strings;
}
std::map<UINT, QIcon>& Icons()
{
    static auto* icons = new std::map<UINT, QIcon>;
    return *icons;
}
} // namespace

void RegisterString(UINT id, const std::string& text)
{
    std::lock_guard<std::mutex> guard(g_lock);
    Strings()[id] = text;
}

std::string LoadString(UINT id, BOOL* found)
{
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Strings().find(id);
    if (found)
        *found = it != Strings().end();
    return it == Strings().end() ? std::string() : it->second;
}

void RegisterIcon(UINT id, const QIcon& icon)
{
    std::lock_guard<std::mutex> guard(g_lock);
    Icons()[id] = icon;
}

QIcon LoadIcon(UINT id)
{
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Icons().find(id);
    return it == Icons().end() ? QIcon() : it->second;
}
