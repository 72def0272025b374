/*
 * Supplies the fixed rows of the settings overview: each kForms entry gives a row's caption, the
 * view id behind it and its icon.
 */
#include "console/panes/settings/FrmSettings.h"

#include "console/shell/ViewIds.h"

namespace
{
constexpr CFixedOverviewPane::CFixedEntry kForms[] = {
    {"Notification", VIEW_NOTIFICATION, QStyle::SP_MessageBoxInformation},
    {"Script Filter", VIEW_SCRIPT_FILTER, QStyle::SP_FileDialogContentsView},
    {"Users and Passwords", VIEW_USERS, QStyle::SP_DirHomeIcon},
};
} // namespace

CFrmSettings::CFrmSettings(CQuillorvaneDoc& doc) : CFixedOverviewPane(doc, {"Setting", 400}, kForms)
{
}
