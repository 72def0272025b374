/*
 * RegisterConsoleStrings walks a fixed table of ids and English texts and hands each pair to
 * RegisterString, after which code such as SetStatusTextId can name a text by its id alone.
 */
#include "console/shell/CommandIds.h"

#include "platform/ui/Resources.h"

void RegisterConsoleStrings()
{
    static const struct
    {
        UINT id;
        const char* text;
    } strings[] = {
        {IDS_FRAME_TITLE, "Quillorvane"},
        {IDS_IDLE_MESSAGE, "Ready"},
        {IDS_NO_LONGER_CONNECTED,
         "You are no longer connected to any host.\nThe application will be closed."},
        {IDS_PROGRAM_FILES, "Program Files"},
        {IDS_ALL_PROGRAM_FILES, "All Program Files"},
        {IDS_ALL_PROGRAM_FILES_COUNT, "All Program Files (%d)"},
        {IDS_QUARANTINE, "Quarantine"},
    };
    for (const auto& s : strings)
        RegisterString(s.id, s.text);
}
