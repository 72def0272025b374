// The Edit commands of a form pane on its focused edit control, shown with the
// file-activity pane's read-only header line: what is enabled and what the commands do.
#include "../panes/PaneFrame.h"

#include "console/panes/activity/BottomView.h"
#include "console/panes/activity/FileEventColumns.h"
#include "console/shell/CommandIds.h"
#include "platform/ui/Clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>

namespace
{
TEST(FormEditCommands, TheFocusedEditServesTheEditCommands)
{
    CPaneFrame frame;
    CQuillorvaneDoc doc;
    CBottomView pane(doc);
    frame.Show(pane);
    auto* header = pane.Control<QLineEdit>(IDC_FA_HEADER);
    ASSERT_NE(nullptr, header);
    EXPECT_EQ(FILE_ACTIVITY_NONE, header->text().toStdString());
    EXPECT_TRUE(header->isReadOnly());
    header->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == header; }));

    struct
    {
        UINT id;
        bool withSelection;
        bool enabled;
    } cases[] = {
        {ID_EDIT_COPY, false, false},  {ID_EDIT_COPY, true, true},
        {ID_EDIT_CUT, true, false},    {ID_EDIT_PASTE, true, false},
        {ID_EDIT_DELETE, true, false}, {ID_EDIT_SELECT_ALL, false, true},
    };
    for (const auto& c : cases)
    {
        if (c.withSelection)
            header->setSelection(1, 2);
        else
            header->deselect();
        BOOL enabled = !c.enabled;
        ASSERT_TRUE(pane.OnUpdateCommand(c.id, &enabled)) << c.id;
        EXPECT_EQ(c.enabled, enabled != FALSE) << c.id;
    }
    // Select All, then Copy: the header's text is on the clipboard.
    header->deselect();
    ASSERT_TRUE(pane.OnCommand(ID_EDIT_SELECT_ALL));
    EXPECT_EQ(header->text(), header->selectedText());
    ASSERT_TRUE(pane.OnCommand(ID_EDIT_COPY));
    EXPECT_EQ(FILE_ACTIVITY_NONE, QApplication::clipboard()->text().toStdString());
    // Not on an edit: the commands are not the form's.
    frame.Window()->setFocus();
    BOOL enabled = FALSE;
    EXPECT_FALSE(pane.OnUpdateCommand(ID_EDIT_CUT, &enabled));
}
} // namespace
