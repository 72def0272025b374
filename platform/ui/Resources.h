// The program's string table and icons, registered by id at start-up.
#pragma once

#include "platform/base/Types.h"

#include <string>

class QIcon;

void RegisterString(UINT id, const std::string& text);
// LoadString: the text of the id; empty (and FALSE from the flag) when it has none.
std::string LoadString(UINT id, BOOL* found = nullptr);

void RegisterIcon(UINT id, const QIcon& icon);
// LoadIcon: the icon of the id; a null icon when it has none.
QIcon LoadIcon(UINT id);
