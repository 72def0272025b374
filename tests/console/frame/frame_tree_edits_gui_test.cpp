// The host tree of the console's main window against a real service: renames and deletes
// take the host's answer, drops follow the effect table and move processes between the
// lists, and dropped or pasted entry lists are split as the clipboard holds them.
#include "FrameFixture.h"
#include "tests/console/registration/PromptAnswers.h"

#include "console/panes/process/FrmProcCommon.h"
#include "console/shell/CommandIds.h"

#include <QAbstractItemView>
#include <QTest>

namespace
{
using CFrameTest = CFrameFixture;

// Drives the console's host tree against a running service and compares what the message boxes,
// the tree and the document's lists say after an edit or a drop. The tests that need a host start
// the service first, add their rules next and open the frame last, so that the loaded tree already
// shows those rules. Boxes are recorded in m_boxes, which is cleared between steps so that a count
// of one belongs to the latest step. List changes caused by a drop are awaited with Until rather
// than read at once. The last test only splits text and needs no host.
TEST_F(CFrameTest, RenameAndDeleteCheckTheHostsAnswer)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    // Type 0 gives a node of the kind VIEW_ALLOW_RULE and type 1 one of the kind VIEW_BLOCK_RULE;
    // the lookups below depend on this.
    AddRule("Alpha", 0);
    AddRule("Beta", 1);
    AddRule("AllOfThem", 0, 1);
    AddRule("Quarantine", 1);
    // The file stays bound when Alpha becomes Gamma, and the first delete case relies on it to be
    // refused.
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("bound", "Alpha"));
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    m_frame->GetWidget()->activateWindow();
    Tree().GetTree()->setFocus();
    // Activating a window can finish later than the call, so the commands are tried only once the
    // tree really has the focus.
    ASSERT_TRUE(Until([&] { return Tree().HasFocus(); }, 10000));

    // Rename is only for rule nodes, never the Quarantine.
    ASSERT_TRUE(Tree().SelectItem(VIEW_CURRENT));
    // Starts as TRUE so that the FALSE expected below can only come from OnUpdateCommand.
    BOOL enabled = TRUE;
    ASSERT_TRUE(Tree().OnUpdateCommand(ID_EDIT_RENAME, &enabled));
    EXPECT_FALSE(enabled);
    // Calling the handler directly passes by the disabled command, so the refusal inside
    // OnRenameRule is tested on its own.
    Tree().OnRenameRule();
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ("You cannot rename this item!", m_boxes.Calls()[0].text);
    m_boxes.Clear();
    // This rule was added like any other rule of type 1, yet the tree finds it with a lookup of
    // its own and does not offer Delete for it.
    Tree().GetTree()->setCurrentItem(Tree().FindQuarantineItem());
    ASSERT_TRUE(Tree().OnUpdateCommand(ID_EDIT_DELETE, &enabled));
    EXPECT_FALSE(enabled);

    struct CCase
    {
        const char* name;
        const char* newName;
        // With nullptr no box may appear. "x" asks for exactly one box without comparing its text,
        // and any other string must equal the text of the box.
        const char* message; // nullptr: renamed
    };
    // The refused names come first because they leave Alpha in place, and each case looks its node
    // up by that name. The successful rename has to be the last one.
    const CCase cases[] = {
        {"a name the host has already", "Beta", "Failed to rename the rule!\nerror=183"},
        {"an empty name", "   ", "x"},
        {"a new name, trimmed", "  Gamma ", nullptr},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_boxes.Clear();
        QTreeWidgetItem* node = Tree().FindItem(VIEW_ALLOW_RULE, "Alpha");
        ASSERT_NE(nullptr, node);
        Tree().GetTree()->setCurrentItem(node);
        Tree().GetTree()->setFocus();
        ASSERT_TRUE(Tree().OnUpdateCommand(ID_EDIT_RENAME, &enabled));
        EXPECT_TRUE(enabled);
        // The rename comes in two halves: the command puts the tree into renaming, and
        // OnEndLabelEdit then delivers the text a user would have typed, so no keys are simulated.
        ASSERT_TRUE(Tree().OnCommand(ID_EDIT_RENAME));
        EXPECT_TRUE(Tree().IsRenaming());
        const std::string text = c.newName;
        // A pointer to a text is a confirmed edit, even if the text is only blanks; the null
        // pointer used further down is a cancelled one.
        Tree().OnEndLabelEdit(node, &text);
        EXPECT_FALSE(Tree().IsRenaming());
        if (c.message)
        {
            ASSERT_EQ(1u, m_boxes.Calls().size());
            if (std::string(c.message) != "x")
            {
                EXPECT_EQ(c.message, m_boxes.Calls()[0].text);
            }
            // After a refusal the label and the document must still agree on the old name.
            EXPECT_EQ("Alpha", Label(node));
            EXPECT_NE(nullptr, m_doc->FindRule("Alpha"));
        }
        else
        {
            EXPECT_TRUE(m_boxes.Calls().empty());
            EXPECT_EQ("Gamma", Label(node));
            // The title names the selected rule, so it has to follow the rename together with the
            // label.
            EXPECT_EQ("(local host) - Quillorvane - [Gamma]", m_frame->GetTitle());
            ASSERT_NE(nullptr, m_doc->FindRule("Gamma"));
            // The host has it under the new name.
            const std::vector<std::string> lines =
                RunClient(READER, {[](CChildClient& c) { return WalkAll(c, LIST_RULES); }});
            // The one step given to RunClient yields one line, so the whole rule list is searched
            // in lines[0].
            ASSERT_EQ(1u, lines.size());
            // The tab after the name keeps a longer name with the same beginning from matching.
            EXPECT_NE(std::string::npos, lines[0].find("Gamma\t")) << lines[0];
            EXPECT_EQ(std::string::npos, lines[0].find("Alpha\t")) << lines[0];
        }
    }
    // A cancelled edit changes nothing.
    Tree().ResetTree();
    // The lists are read again before the rule nodes are put back, so the nodes show what the host
    // holds now. Beta is looked up afterwards and no node from the loop is used again.
    ASSERT_TRUE(m_app->LoadAllLists());
    Tree().InsertRuleNodes();
    QTreeWidgetItem* beta = Tree().FindItem(VIEW_BLOCK_RULE, "Beta");
    Tree().GetTree()->setCurrentItem(beta);
    Tree().GetTree()->setFocus();
    Tree().OnRenameRule();
    Tree().OnEndLabelEdit(beta, nullptr);
    EXPECT_EQ("Beta", Label(beta));

    // Delete: bound files stop it before the host is asked; OK deletes on the host.
    struct CDelete
    {
        UINT kind;
        const char* label;
        // Queued for the next box, whether it asks for confirmation or only tells of a refusal.
        int answer;
        const char* message;
        // Whether both the node and the document's rule have disappeared; not checked when label
        // is null.
        bool gone;
    };
    // The order matters: Gamma exists only since the rename above, and Beta must survive IDCANCEL
    // before the same rule is deleted with IDOK.
    const CDelete deletes[] = {
        {VIEW_ALLOW_RULE, "Gamma", IDOK,
         "There are program files bound to this rule.\n\nYou need to remove these files from the "
         "rule\nbefore it can be deleted.",
         false},
        {VIEW_BLOCK_RULE, "Beta", IDCANCEL, "Are you sure you want to delete the 'Beta'rule?",
         false},
        {VIEW_BLOCK_RULE, "Beta", IDOK, "Are you sure you want to delete the 'Beta'rule?", true},
        {VIEW_ALLOW_RULE, "AllOfThem", IDOK, "Are you sure you want to delete the 'AllOfThem'rule?",
         true},
        {VIEW_CURRENT, nullptr, IDOK, "This object cannot be deleted.", false},
    };
    for (const CDelete& d : deletes)
    {
        SCOPED_TRACE(std::to_string(d.kind) + (d.label ? d.label : ""));
        m_boxes.Clear();
        m_boxes.QueueAnswer(d.answer);
        ASSERT_TRUE(Tree().SelectItem(d.kind, d.label));
        Tree().OnDeleteRule();
        ASSERT_EQ(1u, m_boxes.Calls().size());
        EXPECT_EQ(d.message, m_boxes.Calls()[0].text);
        if (d.label)
        {
            // Comparing with gone covers both outcomes: if true, the lookup must find nothing, and
            // if false, the node must still be there.
            EXPECT_EQ(d.gone, Tree().FindItem(d.kind, d.label) == nullptr);
            EXPECT_EQ(d.gone, m_doc->FindRule(d.label) == nullptr);
        }
    }
    // Loading the rules again shows what the host kept, not just what the document removed from
    // its own list.
    ASSERT_TRUE(m_doc->LoadRules());
    EXPECT_EQ(nullptr, m_doc->FindRule("Beta"));
    EXPECT_NE(nullptr, m_doc->FindRule("Gamma"));
}

// Checks the effects first without dropping anything, then sends one held process from Suspended
// to Current and back. Each drop starts from the list in which the previous one left the process.
TEST_F(CFrameTest, DropsFollowTheEffectTableAndMoveProcessesBetweenLists)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    AddRule("Allowed", 0);
    AddRule("Blocked", 1);
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    const CDragSourceInfo current{VIEW_CURRENT, {DROPEFFECT_MOVE, DROPEFFECT_COPY}};
    const CDragSourceInfo suspended{VIEW_SUSPENDED, {DROPEFFECT_MOVE, DROPEFFECT_COPY}};
    const CDragSourceInfo files{VIEW_PROGRAM_FILES, {DROPEFFECT_COPY, DROPEFFECT_NONE}};
    struct CCase
    {
        const char* name;
        // A reference, so the source objects above must outlive the table.
        const CDragSourceInfo& source;
        UINT kind;
        const char* label;
        DWORD effect;
        // What GetDropEffect reports through its last parameter. It can differ from the effect:
        // files over Current give DROPEFFECT_NONE while DROPEFFECT_COPY is reported here.
        DWORD allowed;
    };
    const CCase cases[] = {
        {"current onto suspended", current, VIEW_SUSPENDED, nullptr, DROPEFFECT_MOVE,
         DROPEFFECT_MOVE},
        {"current onto a rule", current, VIEW_ALLOW_RULE, "Allowed", DROPEFFECT_COPY,
         DROPEFFECT_COPY},
        {"current onto the signers", current, VIEW_CERTIFICATES, nullptr, DROPEFFECT_COPY,
         DROPEFFECT_COPY},
        {"current onto current", current, VIEW_CURRENT, nullptr, DROPEFFECT_NONE, DROPEFFECT_NONE},
        {"current onto the settings", current, VIEW_SETTINGS, nullptr, DROPEFFECT_NONE,
         DROPEFFECT_NONE},
        {"suspended onto current", suspended, VIEW_CURRENT, nullptr, DROPEFFECT_MOVE,
         DROPEFFECT_MOVE},
        {"suspended onto suspended", suspended, VIEW_SUSPENDED, nullptr, DROPEFFECT_NONE,
         DROPEFFECT_NONE},
        {"suspended onto all program files", suspended, VIEW_PROGRAM_FILES, nullptr,
         DROPEFFECT_COPY, DROPEFFECT_COPY},
        {"files onto a block rule", files, VIEW_BLOCK_RULE, "Blocked", DROPEFFECT_COPY,
         DROPEFFECT_COPY},
        {"files onto current", files, VIEW_CURRENT, nullptr, DROPEFFECT_NONE, DROPEFFECT_COPY},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        QTreeWidgetItem* target = Tree().FindItem(c.kind, c.label);
        ASSERT_NE(nullptr, target);
        DWORD allowed = 0;
        EXPECT_EQ(c.effect, Tree().GetDropEffect(c.source, target, &allowed));
        EXPECT_EQ(c.allowed, allowed);
        // The flag says whether the right button drags: FALSE here, TRUE for the drag that ends in
        // the menu.
        Tree().OnDragEnter(FALSE);
        EXPECT_EQ(c.effect, Tree().OnDragOver(target, &c.source));
        // The target is highlighted even where the effect is DROPEFFECT_NONE, and leaving the tree
        // must remove the highlight in every case.
        EXPECT_EQ(target, Tree().GetDropHighlight());
        Tree().OnDragLeave();
        EXPECT_EQ(nullptr, Tree().GetDropHighlight());
    }

    // A held process dragged from Suspended onto Current is resumed on the host.
    CChild& blocked = StartCat("held");
    ASSERT_NO_FATAL_FAILURE(PushStart(blocked));
    // The text fetched below comes from the document, so the process has to be listed there first.
    ASSERT_TRUE(Until([&] { return m_doc->IsSuspendedProcess(blocked.pid); }));
    std::string text;
    // The document's own text for a process is what OnDrop is given. It is accepted with a closing
    // line break, as in the next two drops, and without one, as in the drop back onto Suspended.
    ASSERT_TRUE(m_doc->GetProcessText(blocked.pid, text));
    QTreeWidgetItem* currentNode = Tree().FindItem(VIEW_CURRENT, nullptr);
    // A right-button drag asks where: Cancel does nothing.
    Tree().SetDropMenuChooser(
        [](BOOL copy, BOOL move, UINT defaultId)
        {
            // The drop below permits both effects, so the menu must offer both, with moving as its
            // default.
            EXPECT_TRUE(move);
            EXPECT_TRUE(copy);
            EXPECT_EQ(ID_DROP_MOVE_HERE, defaultId);
            return ID_DROP_CANCEL;
        });
    Tree().OnDragEnter(TRUE);
    EXPECT_EQ(DROPEFFECT_NONE, Tree().OnDrop(text + "\r\n", DROPEFFECT_MOVE | DROPEFFECT_COPY,
                                             currentNode, &suspended));
    EXPECT_TRUE(m_boxes.Calls().empty());
    // Left button: the resume prompt, then the resume.
    Tree().OnDragEnter(FALSE);
    // Answers the prompt that opens inside OnDrop, so it must be set up before the drop.
    CPromptAnswers person;
    person.Answer(IDOK).Answer(IDOK);
    ASSERT_EQ(DROPEFFECT_MOVE,
              Tree().OnDrop(text + "\r\n", DROPEFFECT_MOVE, currentNode, &suspended));
    ASSERT_EQ(1u, person.Shown().size());
    EXPECT_EQ("Resume", person.Shown()[0].caption);
    EXPECT_EQ(std::vector<std::string>{blocked.windowsPath}, person.Shown()[0].lines);
    EXPECT_TRUE(m_boxes.Calls().empty());
    // The returned effect alone does not prove the resume: the document must list the process as
    // current, and the echo shows that it really runs.
    ASSERT_TRUE(Until([&] { return m_doc->IsCurrentProcess(blocked.pid); }));
    EXPECT_TRUE(blocked.Echo('r', 10000)) << "the process runs again";
    // The expected number is read anew on every try, because the test does not fix how many
    // processes are current.
    ASSERT_TRUE(Until(
        [&] {
            return Label(currentNode) ==
                   "Current (" + std::to_string(m_doc->GetCurrentCount()) + ")";
        }));
    // ... and back onto Suspended: held again.
    ASSERT_TRUE(m_doc->GetProcessText(blocked.pid, text));
    m_boxes.Clear();
    ASSERT_EQ(DROPEFFECT_MOVE, Tree().OnDrop(text, DROPEFFECT_MOVE,
                                             Tree().FindItem(VIEW_SUSPENDED, nullptr), &current));
    ASSERT_TRUE(Until([&] { return m_doc->IsSuspendedProcess(blocked.pid); }));

    // Text that is no process: nothing to do.
    m_boxes.Clear();
    EXPECT_EQ(DROPEFFECT_NONE,
              Tree().OnDrop("just text\r\n", DROPEFFECT_MOVE, currentNode, &suspended));
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ("No processes to resume.", m_boxes.Calls()[0].text);
}

// Goes the whole way from the mouse in the list to the drop on the tree; only the drag loop, the
// menu and the prompt's answer are supplied by the test. The test above calls the tree's handlers
// directly.
TEST_F(CFrameTest, ADragFromTheSuspendedPaneOntoCurrentResumesTheProcess)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    CChild& blocked = StartCat("held");
    ASSERT_NO_FATAL_FAILURE(PushStart(blocked));
    ASSERT_TRUE(Until([&] { return m_doc->IsSuspendedProcess(blocked.pid); }));
    ASSERT_TRUE(Tree().SelectItem(VIEW_SUSPENDED));
    auto* pane = dynamic_cast<CFrmProcCommon*>(m_frame->GetPaneFrame()->GetActivePane());
    ASSERT_NE(nullptr, pane);
    ASSERT_EQ(1, pane->GetListCtrl().GetItemCount());

    // The user drags the row with the right button, lets go over the Current node and
    // picks Move Here (a left-button drag from this pane only copies).
    QTreeWidget* tree = Tree().GetTree();
    QTreeWidgetItem* current = Tree().FindItem(VIEW_CURRENT, nullptr);
    // visualItemRect is relative to the viewport while the drag session takes screen coordinates,
    // hence the mapping.
    const QPoint over = tree->viewport()->mapToGlobal(tree->visualItemRect(current).center());
    DWORD seen = DROPEFFECT_NONE;
    DWORD result = DROPEFFECT_NONE;
    // Takes the place of the loop that would follow the real mouse: one move over the tree, then
    // the drop. It holds references to local variables, so the previous driver is put back within
    // this test.
    DRAG_DRIVER previous = SetDragDriver(
        [&](CDragSession& session)
        {
            seen = session.MoveOver(Tree().GetHwnd(), POINT{over.x(), over.y()});
            // The highlight can be seen only here, between the move and the drop; after the drag
            // it must be gone.
            EXPECT_EQ(current, Tree().GetDropHighlight());
            result = session.Drop();
        });
    Tree().SetDropMenuChooser(
        [](BOOL copy, BOOL move, UINT defaultId)
        {
            // The test depends only on the offer to move, so copy is left unchecked.
            EXPECT_TRUE(move);
            (void)copy;
            EXPECT_EQ(ID_DROP_MOVE_HERE, defaultId);
            return ID_DROP_MOVE_HERE;
        });
    CPromptAnswers person;
    person.Answer(IDOK);
    pane->GetListCtrl().SetItemSelected(0, TRUE);
    RECT row{};
    ASSERT_TRUE(pane->GetListCtrl().GetItemRect(0, &row));
    auto* list = dynamic_cast<QAbstractItemView*>(pane->GetListCtrl().GetWidget());
    ASSERT_NE(nullptr, list);
    const QPoint start((row.left + row.right) / 2, (row.top + row.bottom) / 2);
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, start);
    // Moving with the button held is what turns the press into a drag; the press alone would not.
    QTest::mouseMove(list->viewport(), start + QPoint(40, 0));
    QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, start + QPoint(40, 0));
    // The drag has run to its end within the mouse events above, so the driver can go back before
    // the results are compared.
    SetDragDriver(previous);
    EXPECT_EQ(DROPEFFECT_MOVE, seen);
    EXPECT_EQ(DROPEFFECT_MOVE, result);
    ASSERT_TRUE(Until([&] { return m_doc->IsCurrentProcess(blocked.pid); }));
    EXPECT_TRUE(blocked.Echo('d', 10000)) << "the process runs again";
    EXPECT_EQ(nullptr, Tree().GetDropHighlight());

    // A read-only session takes no drops.
    CloseFrame();
    ASSERT_NO_FATAL_FAILURE(OpenConnected(TRUE));
    // The read-only tree has no drop target registered at all, so a drag finds nothing to drop on
    // there.
    EXPECT_EQ(nullptr, GetDropTarget(Tree().GetHwnd()));
}

// Lines are divided at CR LF, blanks around an entry are trimmed, lines left empty are skipped and
// a tab inside an entry stays. So "  a \r\n\r\n   \r\nb" gives a and b, and the last entry needs
// no line break.
TEST_F(CFrameTest, ADroppedOrPastedEntryListIsSplitAsTheClipboardHoldsIt)
{
    const struct
    {
        const char* text;
        std::vector<std::string> entries;
    } cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"  a \r\n\r\n   \r\nb", {"a", "b"}},
        {"one\ttab\r\n", {"one\ttab"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.entries, SplitClipboardText(c.text)) << c.text;
}

} // namespace
