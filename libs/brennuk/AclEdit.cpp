/*
 * Edits access lists in memory, changing explicit entries and leaving those flagged INHERITED_ACE
 * as they are. One path widens matching allow entries or inserts a new one, the other rebuilds the
 * list for one SID.
 */
#include "libs/brennuk/AclEdit.h"

size_t NewEntryPosition(const std::vector<SAce>& aces)
{
    size_t position = 0;
    // Remembers the last explicit entry: explicit, explicit, inherited gives 2, and an empty or
    // wholly inherited list gives 0.
    for (size_t i = 0; i < aces.size(); ++i)
        if (!(aces[i].flags & INHERITED_ACE))
            position = i + 1;
    return position;
}

void MergeAllowEntry(std::vector<SAce>& aces, const SidBytes& sid, DWORD mask, BYTE flags)
{
    bool merged = false;
    for (auto& ace : aces)
        if (ace.type == ACCESS_ALLOWED_ACE_TYPE && !(ace.flags & INHERITED_ACE) &&
            (ace.flags & INHERIT_ONLY_ACE) == (flags & INHERIT_ONLY_ACE) && ace.sid == sid)
        {
            ace.mask |= mask;
            ace.flags |= flags;
            merged = true;
        }
    if (merged)
        return;
    SAce added;
    added.type = ACCESS_ALLOWED_ACE_TYPE;
    added.flags = flags;
    added.mask = mask;
    added.sid = sid;
    aces.insert(aces.begin() + static_cast<std::ptrdiff_t>(NewEntryPosition(aces)), added);
}

bool ReplaceEntriesOfSid(std::vector<SAce>& aces, const SidBytes& sid, const SAce* added)
{
    std::vector<SAce> out;
    size_t i = 0;
    bool removed = false;
    for (; i < aces.size() && !(aces[i].flags & INHERITED_ACE); ++i)
    {
        if (aces[i].sid == sid)
            removed = true;
        else
            out.push_back(aces[i]);
    }
    // Returns before aces is touched, so a removal that finds nothing leaves the list as it was.
    if (!added && !removed)
        return false;
    if (added)
        out.push_back(*added);
    out.insert(out.end(), aces.begin() + static_cast<std::ptrdiff_t>(i), aces.end());
    aces = std::move(out);
    return true;
}
