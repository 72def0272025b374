/*
 * Turns a help request into a topic of the help file. A request that carries an id goes through a
 * fixed table to a context number; if the id has no row, or its context cannot be shown, the
 * default topic opens instead. The entry points for the windows differ just in the id and command
 * they pass to AppWinHelp, and nothing is kept between calls.
 */
#include "console/shell/HelpTopics.h"

#include "common/registry/ProductRegistry.h"
#include "platform/shell/HtmlHelp.h"

#include <iterator>

namespace
{
struct CHelpMapEntry
{
    DWORD id;
    DWORD context;
};

// Searched in order.
constexpr CHelpMapEntry HELP_MAP[] = {
    {100, 15},   {101, 15},   {136, 15},   {14025, 15}, {14024, 15}, {145, 15},   {147, 15},
    {148, 15},   {155, 15},   {14001, 15}, {14002, 15}, {14004, 15}, {163, 15},   {14005, 15},
    {14003, 15}, {14007, 15}, {138, 15},   {139, 15},   {14008, 15}, {14009, 15}, {202, 15},
    {204, 15},   {207, 15},   {183, 15},   {14010, 15}, {14011, 15}, {14012, 15}, {14013, 15},
    {14014, 15}, {14015, 15}, {171, 15},   {14023, 15}, {14020, 15}, {14019, 15}, {14026, 15},
    {14028, 15}, {14021, 15}, {14017, 15}, {178, 15},   {184, 15},   {179, 15},   {14029, 15},
    {14022, 15}, {14016, 15}, {137, 4},    {140, 4},    {141, 4},    {142, 4},    {149, 4},
    {14006, 4},  {28673, 4},  {14027, 5},  {180, 5},    {28674, 5},  {28672, 18},
};
// A row added or removed needs this number changed with it, or the build stops.
static_assert(std::size(HELP_MAP) == 55);
} // namespace

std::string GetHelpFilePath()
{
    std::string folder;
    GetApplicationPath(folder);
    return folder + "\\Quillorvane.chm";
}

DWORD HelpMapContext(DWORD id)
{
    for (const CHelpMapEntry& entry : HELP_MAP)
        if (entry.id == id)
            return entry.context;
    // 0 doubles as the answer for an unknown id, so no row may have 0 as its context.
    return 0;
}

std::vector<std::pair<DWORD, DWORD>> GetHelpMap()
{
    std::vector<std::pair<DWORD, DWORD>> map;
    for (const CHelpMapEntry& entry : HELP_MAP)
        map.emplace_back(entry.id, entry.context);
    return map;
}

BOOL ShowHelpContext(DWORD contextId)
{
    const std::string helpFile = GetHelpFilePath();
    return HtmlHelpContext(helpFile, contextId) || HtmlHelpDisplayTopic(helpFile);
}

BOOL AppWinHelp(std::uintptr_t data, UINT command)
{
    const std::string helpFile = GetHelpFilePath();
    if (command == HELP_CONTEXT)
    {
        // The low 16 bits alone select the row: 0x17001 is looked up as 0x7001, which is 28673,
        // and gives context 4.
        const DWORD context = HelpMapContext(static_cast<DWORD>(data & 0xFFFF));
        if (context != 0 && HtmlHelpContext(helpFile, context))
            return TRUE;
    }
    return HtmlHelpDisplayTopic(helpFile);
}

BOOL HelpTopics()
{
    // With HELP_FINDER the id is not looked up, so the 0 has no meaning.
    return AppWinHelp(0, HELP_FINDER);
}

BOOL HelpForFormPane(UINT templateId)
{
    return AppWinHelp(templateId, HELP_CONTEXT);
}

BOOL HelpForHostTree(DWORD context)
{
    return AppWinHelp(context, HELP_CONTEXT);
}

BOOL HelpForPatternDialog()
{
    return AppWinHelp(HELP_PATTERN_DIALOG, HELP_CONTEXT);
}
