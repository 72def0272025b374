/*
 * Builds the console's menus as plain trees of items and cuts them down to what a session may do.
 * MenuForRights starts from a new copy of the main menu on each call, finds submenus by their
 * exact text, removes entries by command id or text and then tidies the separators. Nothing is
 * shared between calls, so a trimmed menu never affects the next one. The texts therefore serve as
 * lookup keys as well as labels: a changed caption must be changed in the lookups too, or the
 * trimming passes over that submenu without a sign.
 */
#include "console/shell/MainMenu.h"

#include "console/shell/CommandIds.h"

namespace
{
CMenuItem Cmd(UINT id, const char* text)
{
    return CMenuItem{id, text, {}};
}
CMenuItem Sep()
{
    // Id 0 with an empty text is what IsSeparator tests for.
    return CMenuItem{};
}
CMenuItem Sub(const char* text, std::vector<CMenuItem> items)
{
    // The id stays 0 and the text must not be empty, or the item would count as a separator.
    return CMenuItem{0, text, std::move(items)};
}
} // namespace

std::vector<CMenuItem> LoadMainMenu()
{
    // The part of a text after the tab is the shortcut shown beside the command. "&Tools",
    // "&Diagnostics", "&Shield Mode", "&Process" and "&Insert" are looked up again in
    // MenuForRights, ampersand included.
    return {
        Sub("&File",
            {Cmd(ID_FILE_OPEN, "&Open Connection...\tCtrl+O"),
             Cmd(ID_FILE_SAVE_ALL, "&Save All\tCtrl+S"), Sep(),
             Cmd(ID_FILE_MRU_FILE1, "Recent Connection"), Sep(), Cmd(ID_APP_EXIT, "E&xit")}),
        Sub("&Edit", {Cmd(ID_EDIT_UNDO, "&Undo\tCtrl+Z"), Sep(), Cmd(ID_EDIT_CUT, "Cu&t\tCtrl+X"),
                      Cmd(ID_EDIT_COPY, "&Copy\tCtrl+C"), Cmd(ID_EDIT_PASTE, "&Paste\tCtrl+V"),
                      Cmd(ID_EDIT_DELETE, "&Delete\tDel"), Sep(),
                      Cmd(ID_EDIT_SELECT_ALL, "Select &All\tCtrl+A"), Sep(),
                      Cmd(ID_EDIT_RENAME, "&Rename...")}),
        Sub("&View",
            {Cmd(ID_VIEW_TOOLBAR, "&Toolbar"), Cmd(ID_VIEW_STATUS_BAR, "&Status Bar"), Sep(),
             Cmd(ID_VIEW_LARGEICON, "Lar&ge Icons"), Cmd(ID_VIEW_SMALLICON, "S&mall Icons"),
             Cmd(ID_VIEW_LIST, "&List"), Cmd(ID_VIEW_DETAILS, "&Details"), Sep(),
             Cmd(ID_VIEW_REFRESH, "&Refresh List\tF5"), Sep(),
             Cmd(ID_VIEW_PROPERTIES, "&Properties")}),
        Sub("&Insert", {Cmd(ID_NEW_RULE, "New &Rule..."),
                        Cmd(ID_NEW_PROGRAM_FILES, "New &Program File(s)...")}),
        Sub("&Process",
            {Cmd(ID_PROCESS_TERMINATE, "&Terminate\tCtrl+T"),
             Cmd(ID_PROCESS_SUSPEND, "&Suspend\tCtrl+U"), Cmd(ID_PROCESS_RESUME, "&Resume\tCtrl+R"),
             Cmd(ID_PROCESS_RESUME_ALL, "Resume &All"), Sep(),
             Sub("Show &File Activities",
                 {Cmd(ID_FA_SELECTED_PROCESS, "For the Selected &Process"),
                  Cmd(ID_FA_SELECTED_FILE, "For the Selected Program &File"),
                  Cmd(ID_FA_ALL_PROCESSES, "For &All Current Processes"), Sep(),
                  Cmd(ID_FA_NONE, "&None"), Sep(),
                  Cmd(ID_FA_CLEAR, "&Clear File Activity Log Window")})}),
        Sub("&Tools",
            {Sub("&Shield Mode",
                 {Cmd(ID_SHIELD_ON, "&On"), Cmd(ID_SHIELD_OFF, "O&ff (Monitor Only)"),
                  Cmd(ID_SHIELD_RECORD, "&Record (Monitor Only)")}),
             Sep(), Cmd(ID_APPLY_RULES, "&Apply rules"),
             Cmd(ID_CHECK_PROGRAM_FILES, "&Check Program Files"), Sep(),
             Sub("&Diagnostics", {Cmd(ID_DIAG_RELOAD_CURRENT, "&Reload Current Processes"), Sep(),
                                  Cmd(ID_DIAG_SHOW_CLIENTS, "Show &Clients..."), Sep(),
                                  Cmd(ID_DIAG_HASH_DISPERSION, "Show &Hash Dispersion..."), Sep(),
                                  Cmd(ID_DIAG_THREAD_TIMES, "Print &Thread Times")}),
             Sep(), Cmd(ID_OPTIONS, "&Options...")}),
        Sub("&Help",
            {Cmd(ID_HELP_FINDER, "&Help Topics"), Cmd(ID_TIP_OF_THE_DAY, "&Tip of the Day..."),
             Cmd(ID_CHECK_FOR_UPDATES, "Check for &Updates..."), Sep(),
             Cmd(ID_APP_ABOUT, "&About Quillorvane")}),
    };
}

std::vector<CMenuItem> LoadViewStyleMenu()
{
    return {Cmd(ID_VIEW_LARGEICON, "Lar&ge Icons"), Cmd(ID_VIEW_SMALLICON, "S&mall Icons"),
            Cmd(ID_VIEW_LIST, "&List"), Cmd(ID_VIEW_DETAILS, "&Details")};
}

void RemoveDoubleSeparators(std::vector<CMenuItem>& items)
{
    // The index moves on only when nothing was erased, because the next item slides into the freed
    // place and must be compared as well. Three separators in a row thus shrink to one. Starting
    // at 1 makes an empty list or a single item fall straight through.
    for (size_t i = 1; i < items.size();)
        if (items[i].IsSeparator() && items[i - 1].IsSeparator())
            items.erase(items.begin() + static_cast<long>(i));
        else
            ++i;
}

// Stops at the first match, so a command listed twice would keep its second entry. The id must not
// be 0, since that would match the first separator or submenu.
BOOL RemoveMenuCommand(std::vector<CMenuItem>& items, UINT id)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].id == id)
        {
            items.erase(items.begin() + static_cast<long>(i));
            return TRUE;
        }
    return FALSE;
}

// The pointer leads into the given vector and is good only until items are inserted into or erased
// from that vector.
CMenuItem* FindSubmenu(std::vector<CMenuItem>& items, const std::string& text)
{
    for (CMenuItem& item : items)
        if (item.IsSubmenu() && item.text == text)
            return &item;
    return nullptr;
}

std::vector<CMenuItem> MenuForRights(BOOL writable)
{
    std::vector<CMenuItem> menu = LoadMainMenu();
    CMenuItem* tools = FindSubmenu(menu, "&Tools");
    // These two go for every login. What is left is Reload, separator, Clients and two separators,
    // and the tidying turns the last two into one trailing separator.
    if (CMenuItem* diagnostics = tools ? FindSubmenu(tools->items, "&Diagnostics") : nullptr)
    {
        RemoveMenuCommand(diagnostics->items, ID_DIAG_HASH_DISPERSION);
        RemoveMenuCommand(diagnostics->items, ID_DIAG_THREAD_TIMES);
        RemoveDoubleSeparators(diagnostics->items);
    }
    if (writable)
        return menu;
    if (tools)
    {
        // For a read-only session Tools shrinks to three separators and Options once both submenus
        // and both commands are gone; the tidying leaves one separator and Options.
        auto& items = tools->items;
        for (const char* sub : {"&Diagnostics", "&Shield Mode"})
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i].IsSubmenu() && items[i].text == sub)
                {
                    items.erase(items.begin() + static_cast<long>(i));
                    // The erase shifts the items, so the search ends here and begins again from
                    // the start for the next name.
                    break;
                }
        RemoveMenuCommand(items, ID_APPLY_RULES);
        RemoveMenuCommand(items, ID_CHECK_PROGRAM_FILES);
        RemoveDoubleSeparators(items);
    }
    if (CMenuItem* process = FindSubmenu(menu, "&Process"))
    {
        for (UINT id :
             {ID_PROCESS_RESUME_ALL, ID_PROCESS_TERMINATE, ID_PROCESS_RESUME, ID_PROCESS_SUSPEND})
            RemoveMenuCommand(process->items, id);
        RemoveDoubleSeparators(process->items);
    }
    // This comes last on purpose of order: erasing from the menu itself shifts the top-level items
    // behind "&Insert", after which the pointers to Tools and Process no longer point at those
    // submenus.
    for (size_t i = 0; i < menu.size(); ++i)
        if (menu[i].text == "&Insert")
        {
            menu.erase(menu.begin() + static_cast<long>(i));
            break;
        }
    return menu;
}

// Walks depth first, so the commands of a submenu stand where the submenu stood. Separators and
// submenus have id 0 and add no id of their own. A command that occurs twice is listed twice.
std::vector<UINT> MenuCommands(const std::vector<CMenuItem>& items)
{
    std::vector<UINT> ids;
    for (const CMenuItem& item : items)
    {
        if (item.id)
            ids.push_back(item.id);
        const std::vector<UINT> sub = MenuCommands(item.items);
        ids.insert(ids.end(), sub.begin(), sub.end());
    }
    return ids;
}
