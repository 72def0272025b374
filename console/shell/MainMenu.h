// The console's menus as data: menu 128 of the main frame, menu 138 of the view styles. The
// frame trims a fresh copy after each connect to what the login may do and builds its menu
// bar from it.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <vector>

struct CMenuItem
{
    UINT id = 0; // 0 for a separator or a submenu
    std::string text;
    std::vector<CMenuItem> items; // a submenu's items
    bool IsSeparator() const { return id == 0 && text.empty(); }
    bool IsSubmenu() const { return id == 0 && !text.empty(); }
};

// Menu 128: File, Edit, View, Insert, Process, Tools, Help.
std::vector<CMenuItem> LoadMainMenu();
// Menu 138's first submenu: the four view styles.
std::vector<CMenuItem> LoadViewStyleMenu();

// A separator that directly follows another goes; leading and trailing ones stay.
void RemoveDoubleSeparators(std::vector<CMenuItem>& items);
// Removes the item with the command id from the list (not from submenus); TRUE when found.
BOOL RemoveMenuCommand(std::vector<CMenuItem>& items, UINT id);
// The submenu with the text, nullptr when there is none.
CMenuItem* FindSubmenu(std::vector<CMenuItem>& items, const std::string& text);
// Menu 128 cut down for a login: the diagnostics that are never offered go always; a
// session that cannot write loses what changes the host.
std::vector<CMenuItem> MenuForRights(BOOL writable);
// Every command id of a menu (submenus included), in order.
std::vector<UINT> MenuCommands(const std::vector<CMenuItem>& items);
