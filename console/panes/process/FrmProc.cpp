/*
 * A table of caption, view id and icon feeds the general overview pane; the class adds no
 * behaviour of its own, so a row is changed in the table.
 */
#include "console/panes/process/FrmProc.h"

#include "console/panes/process/ProcessCommands.h"

namespace
{
constexpr CFixedOverviewPane::CFixedEntry kLists[] = {
    {"Current", VIEW_CURRENT, QStyle::SP_MediaPlay},
    {"Suspended", VIEW_SUSPENDED, QStyle::SP_MediaPause},
    {"Recorded", VIEW_RECORDED, QStyle::SP_DialogSaveButton},
    {"Log", VIEW_LOG, QStyle::SP_FileDialogDetailedView},
};
} // namespace

CFrmProc::CFrmProc(CQuillorvaneDoc& doc) : CFixedOverviewPane(doc, {"Process lists", 250}, kLists)
{
}
