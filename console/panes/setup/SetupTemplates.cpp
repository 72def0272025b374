/*
 * Describes the wizard's dialogs in code and registers them under their IDs, to be found when the
 * sheet, its pages and their child forms are created. Page and ListChild build the common layouts,
 * so RegisterSetupTemplates mostly supplies titles and texts. The sizes nest: a child form fits
 * the frame of a page, and a page fits the placeholder of the sheet. Registration has to come
 * before the sheet is constructed, and the sheet's constructor sees to that itself.
 */
#include "console/panes/dialogs/DialogControls.h"
#include "console/panes/setup/SetupWizardIds.h"
#include "console/panes/wizards/WizardIds.h"
#include "platform/ui/Resources.h"

#include <QAbstractItemView>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

namespace
{
// These sizes depend on each other. The child's frame is 486 by 212 at 16, 114, so it ends at 502
// and 326, inside the page's 520 by 330. Enlarging the child means enlarging the page, the sheet
// and the position of its buttons as well.
constexpr int PAGE_WIDTH = 520;
constexpr int PAGE_HEIGHT = 330;
constexpr int CHILD_WIDTH = 484;
constexpr int CHILD_HEIGHT = 210;

} // namespace

// Lies outside the unnamed namespace because the header declares it for other files.
CControlTemplate WrappedText(int id, const char* text, int x, int y, int width, int height)
{
    // The factory runs later, when the dialog is created, so it captures its own std::string copy
    // instead of the caller's pointer.
    CControlTemplate label =
        CustomControl(id, "Static", x, y, width, height,
                      [value = std::string(text)](QWidget* parent) -> QWidget*
                      {
                          auto* label = new QLabel(QString::fromStdString(value), parent);
                          // Without word wrap, a long explanation would stay on one line and be
                          // cut at the control's edge.
                          label->setWordWrap(true);
                          label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                          return label;
                      });
    // The text is also kept in the template itself, beside the copy that the factory gives to the
    // widget.
    label.text = text;
    return label;
}

namespace
{

// Lays out the title, the explanation and, if asked, the frame for a child form. The explanation
// has room from 42 to 110 and the frame starts at 114, so a longer text needs both moved. Pass
// withFrame as false just for a page constructed without a child, since CSetupPage names the frame
// control whenever it has one.
CDialogTemplate Page(const char* title, const char* text, bool withFrame)
{
    CDialogTemplate t;
    t.width = PAGE_WIDTH;
    t.height = PAGE_HEIGHT;
    t.controls = {{IDC_SETUP_TITLE, EControlKind::Static, title, 16, 12, 488, 24},
                  WrappedText(IDC_SETUP_TEXT, text, 16, 42, 488, 68)};
    // The frame is 2 larger than the child each way, which leaves 1 on each side for its line.
    if (withFrame)
        t.controls.push_back(CustomControl(IDC_SETUP_FRAME, "Static", 16, 114, CHILD_WIDTH + 2,
                                           CHILD_HEIGHT + 2,
                                           [](QWidget* parent) -> QWidget*
                                           {
                                               auto* frame = new QFrame(parent);
                                               frame->setFrameStyle(QFrame::Box | QFrame::Plain);
                                               return frame;
                                           }));
    return t;
}

// A report list: whole rows, several at once, the selection shown also without focus.
QWidget* MakeReportList(QWidget* parent)
{
    auto* list = new QTableWidget(parent);
    // Row selection makes a click on any cell choose the whole program, and the extended mode
    // allows ranges and single additions with Shift and Ctrl.
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The cells are for reading only: a double click must not open an editor on a path.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
    // A path has no blanks to break at: cut at the end, never wrapped down to its drive.
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    list->horizontalHeader()->setHighlightSections(false);
    list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list->verticalHeader()->setDefaultSectionSize(20);
    // Qt paints a window without keyboard focus from the Inactive colour group. Both the
    // background and the text brush are copied from Active, so the two always fit together.
    QPalette palette = list->palette();
    palette.setBrush(QPalette::Inactive, QPalette::Highlight,
                     palette.brush(QPalette::Active, QPalette::Highlight));
    palette.setBrush(QPalette::Inactive, QPalette::HighlightedText,
                     palette.brush(QPalette::Active, QPalette::HighlightedText));
    list->setPalette(palette);
    return list;
}

// Lays out a label, the list and the "Select all" button below it. The list ends at 168 and the
// button at 202, within the child's height of 210. A null hint leaves out the note beside the
// button.
CDialogTemplate ListChild(const char* label, const char* hint)
{
    CDialogTemplate t;
    t.width = CHILD_WIDTH;
    t.height = CHILD_HEIGHT;
    // Subtracting 16 from the width leaves a margin of 8 on both sides.
    t.controls = {LabelControl(IDC_SETUP_LIST_LABEL, label, 8, 6, CHILD_WIDTH - 16),
                  CustomControl(IDC_SETUP_LIST, "SysListView32", 8, 28, CHILD_WIDTH - 16, 140,
                                MakeReportList),
                  {IDC_SETUP_SELECT_ALL, EControlKind::PushButton, "Select all", 8, 176, 96, 26}};
    if (hint)
        t.controls.push_back(LabelControl(IDC_SETUP_LIST_HINT, hint, 116, 180, 300));
    return t;
}
} // namespace

void RegisterSetupTemplates()
{
    // The sheet's template stands for the whole set: once it is registered, a further call changes
    // nothing. A template added below is therefore registered on the first call or not at all.
    if (HasDialogTemplate(IDD_SETUP_SHEET))
        return;
    // The sheet fills in two integers, the step and then the count, giving "Step 1 of 8" on the
    // first page. A changed text must keep both placeholders in that order.
    RegisterString(IDS_SETUP_STEP, "Quillorvane Setup Wizard - Step %d of %d");

    CDialogTemplate sheet;
    sheet.caption = "Wizard";
    sheet.width = 540;
    sheet.height = 392;
    // The placeholder marks where the pages appear. It is 4 larger than a page each way and ends
    // at 342, above the row of buttons at 354. Back and Next touch at 272, while Finish and Cancel
    // stand 8 apart from their neighbours.
    sheet.controls = {CustomControl(IDC_SETUP_PLACEHOLDER, "Static", 8, 8, PAGE_WIDTH + 4,
                                    PAGE_HEIGHT + 4,
                                    [](QWidget* parent) -> QWidget*
                                    {
                                        auto* frame = new QFrame(parent);
                                        frame->setFrameStyle(QFrame::Box | QFrame::Plain);
                                        return frame;
                                    }),
                      {ID_WIZBACK, EControlKind::PushButton, "< Back", 196, 354, 76, 26},
                      {ID_WIZNEXT, EControlKind::DefPushButton, "Next >", 272, 354, 76, 26},
                      {ID_WIZFINISH, EControlKind::PushButton, "Finish", 356, 354, 76, 26},
                      {IDCANCEL, EControlKind::PushButton, "Cancel", 440, 354, 76, 26},
                      {IDC_SETUP_HELP, EControlKind::PushButton, "&Help", 8, 354, 76, 26, true}};
    RegisterDialogTemplate(IDD_SETUP_SHEET, sheet);

    // The one page without a frame, matching CWp1stSetup, which has no child.
    RegisterDialogTemplate(IDD_WP_1ST_SETUP,
                           Page("Welcome to the Quillorvane Setup Wizard",
                                "This wizard will guide you through configuring your initial "
                                "Quillorvane settings.\n\nPress Next to continue...",
                                false));
    RegisterDialogTemplate(
        IDD_WP_SYS_PROCS,
        Page("System processes",
             "The following system processes needs to be allowed to run, for proper system "
             "operation. It is strongly recommended that you select all the items in this list, "
             "by pressing the 'Select All' button.",
             true));
    RegisterDialogTemplate(
        IDD_WP_STARTUP_PROCS,
        Page("Startup processes",
             "The following programs are configured to run the next time Windows is started. It "
             "is recommended that you select all the items in this list, by pressing the 'Select "
             "All' button. Quillorvane will block any program not selected in this list.",
             true));
    RegisterDialogTemplate(IDD_WP_SCREEN_SAVERS,
                           Page("Screen savers",
                                "The following list of screen savers are currently available.\n"
                                "Please select the screen savers you want to allow.",
                                true));
    RegisterDialogTemplate(
        IDD_WP_MISC_PROCS,
        Page("Miscellaneous processes",
             "Quillorvane has detected that you have the following products installed on your "
             "computer. By selecting the items in the list, you can register these programs, so "
             "that they will be allowed to run.",
             true));
    RegisterDialogTemplate(
        IDD_WP_CURRENT_PROCS,
        Page("Current processes",
             "The following additional processes are currently running. By pressing the 'Select "
             "All' button and then pressing Next, Quillorvane will allow theses processes to "
             "run. If you remove the selection from a process, that process will be blocked.",
             true));
    RegisterDialogTemplate(IDD_WP_ADMIN,
                           Page("Administrator account",
                                "Please enter a password for the Administrator account.", true));
    RegisterDialogTemplate(
        IDD_WP_FINISH,
        Page("Finish",
             "This is the end of the Quillorvane Setup Wizard. When you press the Finish button, "
             "the settings you have entered will be applied and Quillorvane will be ready to be "
             "used.",
             true));

    // Shared by three of the list forms; the screen saver form says the same in its label and
    // passes no hint.
    const char* const hint = "(Selected processes will be allowed.)";
    RegisterDialogTemplate(IDD_SETUP_SYS_PROCS, ListChild("System processes:", hint));
    // Also the child of the miscellaneous page, so a change here shows on both pages.
    RegisterDialogTemplate(IDD_SETUP_STARTUP_PROCS, ListChild("Startup processes:", hint));
    RegisterDialogTemplate(
        IDD_SETUP_SCREEN_SAVERS,
        ListChild("Current screen savers: (Selected screen savers will be allowed)", nullptr));
    RegisterDialogTemplate(IDD_SETUP_CURRENT_PROCS, ListChild("Current processes:", hint));

    // Three rows, 40 apart, with each edit field 2 above its label so that the texts line up. The
    // fields end at 410, inside the child's width of 484.
    CDialogTemplate admin;
    admin.width = CHILD_WIDTH;
    admin.height = CHILD_HEIGHT;
    admin.controls = {LabelControl(IDC_ADMIN_NAME_LABEL, "User name:", 24, 28, 140),
                      EditControl(IDC_ADMIN_NAME, 170, 26, 240),
                      LabelControl(IDC_ADMIN_PASSWORD_LABEL, "Password:", 24, 68, 140),
                      EditControl(IDC_ADMIN_PASSWORD, 170, 66, 240, true),
                      LabelControl(IDC_ADMIN_CONFIRM_LABEL, "Confirm password:", 24, 108, 140),
                      EditControl(IDC_ADMIN_CONFIRM, 170, 106, 240, true)};
    RegisterDialogTemplate(IDD_SETUP_ADMIN, admin);

    // The last page uses IDD_FINISH as its child, whose template is registered by this call and
    // not in the list above.
    RegisterFinishTemplate();
}
