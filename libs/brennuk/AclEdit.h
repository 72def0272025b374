// Edits of access lists that both families of entry functions share.
#pragma once

#include "platform/registry/SecurityDescriptor.h"

#include <vector>

// Where a new allow entry goes: after every explicit entry (so after the explicit deny
// entries, canonical order) and before the inherited ones.
size_t NewEntryPosition(const std::vector<SAce>& aces);

// The older family's add: merges mask and flags into an explicit allow entry of the same
// SID (with the same inherit-only state), else inserts a new allow entry at
// NewEntryPosition. Other entries keep their place.
void MergeAllowEntry(std::vector<SAce>& aces, const SidBytes& sid, DWORD mask, BYTE flags);

// The newer family: the explicit entries without those of the SID, the new entry (unless
// removing), then the inherited entries unchanged. False when removing finds no explicit
// entry of the SID.
bool ReplaceEntriesOfSid(std::vector<SAce>& aces, const SidBytes& sid, const SAce* added);
