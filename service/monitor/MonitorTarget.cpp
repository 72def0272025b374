/*
 * Gives monitored programs their numbered display names and carries the names to and from XML.
 * GetTargetName finds or makes the target of a path under the list's lock, FreeNumber picks the
 * number, and SetNumber builds the name from it. Only the name is stored as a field here, so the
 * number of a loaded target is parsed back out of its name.
 */
#include "service/monitor/MonitorTarget.h"

#include "common/collections/XML.h"
#include "common/log/Log.h"
#include "common/threads/TracedLock.h"
#include "platform/base/Strings.h"

#include <algorithm>
#include <cstdlib>
#include <set>

void CMonitorTarget::SetNumber(DWORD number)
{
    m_number = number;
    std::string file = GetFileName();
    std::replace(file.begin(), file.end(), '/', '_');
    m_displayName = file + "(" + std::to_string(number) + ")";
}

DWORD CMonitorTarget::GetNameNumber() const
{
    if (m_number != 0)
        return m_number;
    // Searched from the end, because the file name may hold parentheses itself: "a(b)(2)" gives 2.
    // A name that does not end in ")" counts as unnumbered, 0.
    const size_t open = m_displayName.rfind('(');
    if (open == std::string::npos || m_displayName.empty() || m_displayName.back() != ')')
        return 0;
    return static_cast<DWORD>(std::strtoul(m_displayName.c_str() + open + 1, nullptr, 10));
}

BOOL CMonitorTarget::WriteXml(CXML& xml) const
{
    xml.AddField("PREFIX", m_displayName.c_str());
    return TRUE;
}

BOOL CMonitorTarget::ReadXml(CXML& xml)
{
    std::string key;
    std::string text;
    while (xml.NextField(key, text))
        if (key == "PREFIX")
            m_displayName = text;
    return TRUE;
}

DWORD CMonTargetList::FreeNumber(const std::string& file) const
{
    // Another program of the same file name has its own number.
    std::set<DWORD> used;
    XmlCursor c;
    for (const CMonitorTarget* t = First(c); t; t = Next(c))
        if (EqualNoCase(t->GetFileName(), file))
            used.insert(t->GetNameNumber());
    // With 1 and 3 in use this gives 2. A 0 from an unnumbered target is in the set too, but takes
    // no number away.
    DWORD number = 1;
    while (used.count(number))
        ++number;
    return number;
}

std::string CMonTargetList::GetTargetName(const std::string& path, bool create)
{
    if (path.empty())
        return {};
    try
    {
        MV_TRACED_LOCK(m_cs, "CMonTargetList::m_cs");
        // A trial target, made to get the key of the path. It is freed on return unless it is
        // added below.
        auto target = std::make_unique<CMonitorTarget>(path.c_str());
        if (CMonitorTarget* found = Find(target->GetKey()))
        {
            // A target read without its name (a file of an older layout) gets one now.
            if (found->GetDisplayName().empty())
                found->SetNumber(FreeNumber(found->GetFileName()));
            return found->GetDisplayName();
        }
        if (!create)
            return {};
        target->SetNumber(FreeNumber(target->GetFileName()));
        // Copied before the release, which leaves the pointer empty.
        std::string name = target->GetDisplayName();
        Add(target.release());
        return name;
    }
    catch (...)
    {
        LogCritical(__FILE__, __LINE__, "Unexpected error!");
        return {};
    }
}
