// The console's main window against a real service: it opens connected to the local host,
// the tree shows the host's lists with their counts, every view id shows its pane, the
// menu follows the login's rights, the window state lives in the profile, the toolbar and
// the view styles, and the context menus and help contexts of the tree's nodes.
#include "FrameFixture.h"

#include "console/shell/CommandIds.h"
#include "console/shell/InstanceTable.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>

// Qt's fonts leave fontconfig's caches to the end of the process; nothing else is suppressed.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this hook by its exact name, so the name, the C linkage and the default
    // visibility have to stay. The returned text holds one pattern per line, and a leak is dropped
    // when a frame of its allocation stack matches one, here by the library's name.
    return "leak:libfontconfig\n";
}

namespace
{
using CFrameTest = CFrameFixture;

// The rules and the file go to the host before the console connects, so the first part checks the
// initial load. The held process then checks a live change, and the reset checks the tree without
// host data.
TEST_F(CFrameTest, OpensConnectedToTheLocalHostWithTheHostsLists)
{
    // An ASSERT inside a helper only returns from that helper. The wrapper is what ends the test
    // here when the service did not start.
    ASSERT_NO_FATAL_FAILURE(StartService());
    // Type 0 is an allow rule and any other type a block rule. AddRule derives the action field
    // from it: "A" is sent with type 0 and action 0, "B" with type 1 and action 1.
    AddRule("A", 0);
    AddRule("B", 1);
    AddRule("C", 0, 1); // for all processes: no Program Files below it
    // Only the rule with exactly this name is lifted to the top level. "quarantine2" differs in
    // case and length and has to stay below Rules like an ordinary rule.
    AddRule("Quarantine", 1);
    AddRule("quarantine2", 1);
    // This one registered file gives the "(1)" of All Program Files below.
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("bound", "A"));
    ASSERT_NO_FATAL_FAILURE(OpenConnected());

    EXPECT_EQ("(local host) - Quillorvane - [Current]", m_frame->GetTitle());
    EXPECT_EQ("(local host):admin", m_frame->GetConnectionText());
    EXPECT_EQ("Ready", m_frame->GetStatusText());
    EXPECT_EQ(std::vector<std::string>{"(local host)"},
              m_frame->GetToolbar()->GetHostSelector()->GetHosts());
    // Top level: the Quarantine node right after Rules; counts from the host.
    EXPECT_EQ((std::vector<std::string>{"Processes", "All Program Files (1)", "Rules", "Quarantine",
                                        "Settings"}),
              Labels());
    QTreeWidgetItem* processes = Tree().FindItem(VIEW_PROCESSES, nullptr);
    // The current count is read from the document because it depends on what the host reports. No
    // process is held yet, so the suspended count is a fixed 0.
    EXPECT_EQ(
        (std::vector<std::string>{"Current (" + std::to_string(m_doc->GetCurrentCount()) + ")",
                                  "Suspended (0)", "Recorded", "Log"}),
        Labels(processes));
    EXPECT_TRUE(processes->isExpanded());
    // Rules in the reverse of the host's order, Certificates last.
    QTreeWidgetItem* rules = Tree().FindItem(VIEW_RULES, nullptr);
    // Built from the document's own list, so the check does not depend on the order in which the
    // host returns rules. If the list were A, B, C, quarantine2, the tree would have to show
    // quarantine2, C, B, A, Certificates. Quarantine is left out because its node is at the top
    // level.
    std::vector<std::string> expected;
    for (auto it = m_doc->GetRules().rbegin(); it != m_doc->GetRules().rend(); ++it)
        if ((*it)->GetName() != "Quarantine")
            expected.push_back((*it)->GetName());
    expected.push_back("Certificates");
    EXPECT_EQ(expected, Labels(rules));
    for (int i = 0; i < rules->childCount(); ++i)
    {
        QTreeWidgetItem* node = rules->child(i);
        const TREE_ITEM_DATA data = CLeftView::GetItemData(node);
        SCOPED_TRACE(Label(node));
        // The node data holds an untyped pointer, so the kind must be checked before the cast to
        // CRule below. Certificates is the one child of Rules that stands for no rule.
        if (data.nKind == VIEW_CERTIFICATES)
            continue;
        const auto* rule = static_cast<const CRule*>(data.pObject);
        ASSERT_NE(nullptr, rule);
        EXPECT_EQ(rule->GetType() ? VIEW_BLOCK_RULE : VIEW_ALLOW_RULE, data.nKind);
        // A rule for chosen programs has exactly one child, its Program Files node. "C" applies to
        // all processes and therefore has none.
        EXPECT_EQ(rule->GetAllProcesses() ? 0 : 1, node->childCount());
    }
    // The Quarantine node stands for the rule and answers as a Program Files node.
    QTreeWidgetItem* quarantine = Tree().FindQuarantineItem();
    ASSERT_NE(nullptr, quarantine);
    // The visible text of this node is "Quarantine", as the top-level labels above show.
    // GetItemLabel gives the name of its role instead, and the frame title uses that name too.
    EXPECT_EQ("Program Files", Tree().GetItemLabel(quarantine));
    EXPECT_EQ(quarantine, Tree().FindProgramFilesItem("Quarantine"));
    EXPECT_EQ(Tree().FindProgramFilesItem("A")->parent(), Tree().FindItem(VIEW_ALLOW_RULE, "A"));

    // The window is registered for the host.
    EXPECT_EQ(m_frame->GetHwnd(), FindInstance("(LOCAL HOST)"));

    // A held process appears in the suspended count as the host reports it.
    CChild& blocked = StartCat("blocked");
    ASSERT_NO_FATAL_FAILURE(PushStart(blocked));
    // The count changes only after the host's report has reached the console. Until runs GUI
    // events between its checks so the tree can take the change up, and gives up after 30 seconds;
    // the label found then is printed.
    ASSERT_TRUE(
        Until([&] { return Label(Tree().FindItem(VIEW_SUSPENDED, nullptr)) == "Suspended (1)"; }))
        << Label(Tree().FindItem(VIEW_SUSPENDED, nullptr));

    // A new connect empties the rule nodes and fills them again.
    Tree().ResetTree();
    // The reset drops the counts and the Quarantine node but keeps the fixed nodes. The pointers
    // to Rules and Processes taken earlier are still used below, so those items must survive it.
    EXPECT_EQ((std::vector<std::string>{"Processes", "All Program Files", "Rules", "Settings"}),
              Labels());
    EXPECT_EQ(std::vector<std::string>{"Certificates"}, Labels(rules));
    EXPECT_EQ((std::vector<std::string>{"Current", "Suspended", "Recorded", "Log"}),
              Labels(processes));
}

TEST_F(CFrameTest, EveryViewIdShowsItsPaneAndPersistentPanesStay)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    AddRule("Allowed", 0);
    AddRule("Blocked", 1);
    AddRule("Quarantine", 1);
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    CQuillorvaneFrame& frame = *m_frame->GetPaneFrame();
    struct CCase
    {
        UINT kind;
        const char* label; // nullptr: the first node of the kind
        const char* rule;  // the node's object
        const char* title; // the frame title's node part
        bool persistent;
    };
    // Each row is one node to select. The persistent column decides whether the pane object itself
    // may be looked at again after the frame has switched away from it.
    const CCase cases[] = {
        {VIEW_PROCESSES, nullptr, nullptr, "Processes", false},
        {VIEW_CURRENT, nullptr, nullptr, "Current", true},
        {VIEW_SUSPENDED, nullptr, nullptr, "Suspended", true},
        {VIEW_RECORDED, nullptr, nullptr, "Recorded", true},
        {VIEW_LOG, nullptr, nullptr, "Log", true},
        {VIEW_PROGRAM_FILES, "All Program Files", nullptr, "All Program Files", true},
        {VIEW_RULES, nullptr, nullptr, "Rules", false},
        {VIEW_ALLOW_RULE, "Allowed", "Allowed", "Allowed", true},
        {VIEW_BLOCK_RULE, "Blocked", "Blocked", "Blocked", true},
        {VIEW_CERTIFICATES, nullptr, nullptr, "Certificates", false},
        {VIEW_SETTINGS, nullptr, nullptr, "Settings", false},
        {VIEW_NOTIFICATION, nullptr, nullptr, "Notification", false},
        {VIEW_SCRIPT_FILTER, nullptr, nullptr, "Script Filter", false},
        {VIEW_USERS, nullptr, nullptr, "Users and Passwords", false},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.title);
        // VIEW_PROGRAM_FILES is the kind of All Program Files and also of the nodes below the
        // rules, which is why that row names its label. For a kind with a single node the null
        // label is enough.
        ASSERT_TRUE(Tree().SelectItem(c.kind, c.label));
        QvUi::ProcessGuiEvents(0);
        CPaneView* first = frame.GetActivePane();
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(c.kind, frame.GetViewId());
        EXPECT_EQ(c.kind, first->GetViewId());
        EXPECT_EQ(std::string("(local host) - Quillorvane - [") + c.title + "]",
                  m_frame->GetTitle());
        EXPECT_TRUE(first->GetWidget()->isVisible());
        const void* object = frame.GetNodeObject();
        // Compared by address: the frame has to refer to the document's own rule object, not to an
        // equal copy. Nodes without a rule give null.
        EXPECT_EQ(c.rule ? static_cast<void*>(m_doc->FindRule(c.rule)) : nullptr, object);
        // Away and back: a persistent pane is the same object with a new window.
        const HWND firstWindow = first->GetSafeHwnd();
        // The detour goes to Settings, except for Settings itself, which goes to Processes.
        // Selecting the same node again would not switch the pane.
        ASSERT_TRUE(Tree().SelectItem(c.kind == VIEW_SETTINGS ? VIEW_PROCESSES : VIEW_SETTINGS));
        EXPECT_FALSE(IsWindow(firstWindow));
        // The old pane pointer is used after the switch only for persistent panes, since nothing
        // guarantees that another pane still exists. The window handle was saved beforehand, so it
        // can be tested for both sorts.
        if (c.persistent)
        {
            EXPECT_EQ(0u, first->GetSafeHwnd()) << "a pane that is not shown has no window";
        }
        ASSERT_TRUE(Tree().SelectItem(c.kind, c.label));
        if (c.persistent)
        {
            EXPECT_EQ(first, frame.GetActivePane());
        }
        // The window is new in either case, so a handle kept from an earlier showing must not be
        // used again.
        EXPECT_NE(firstWindow, frame.GetActivePane()->GetSafeHwnd());
    }
    // One persistent program-file pane, two filters.
    ASSERT_TRUE(Tree().SelectItem(VIEW_PROGRAM_FILES, "All Program Files"));
    CPaneView* files = frame.GetActivePane();
    EXPECT_EQ(nullptr, frame.GetNodeObject());
    // The items are set directly on the Qt tree because they are looked up by rule. The pane stays
    // the same object, and only the node object changes: null shows all files, a rule pointer
    // stands for that rule.
    Tree().GetTree()->setCurrentItem(Tree().FindProgramFilesItem("Allowed"));
    EXPECT_EQ(files, frame.GetActivePane());
    EXPECT_EQ(m_doc->FindRule("Allowed"), frame.GetNodeObject());
    EXPECT_EQ("(local host) - Quillorvane - [Program Files]", m_frame->GetTitle());
    Tree().GetTree()->setCurrentItem(Tree().FindQuarantineItem());
    EXPECT_EQ(m_doc->FindRule("Quarantine"), frame.GetNodeObject());
    EXPECT_EQ("(local host) - Quillorvane - [Program Files]", m_frame->GetTitle());
    // An id of no view shows an empty pane and is still stored.
    frame.SwitchView(TREE_ITEM_DATA{99, nullptr}, "Nothing");
    ASSERT_NE(nullptr, frame.GetActivePane());
    // The frame keeps the id and title it was given even though no view matches, and the active
    // pane is still not null. This title is the bare node part, without the host and product text
    // of the main window's title.
    EXPECT_EQ(99u, frame.GetViewId());
    EXPECT_EQ("Nothing", frame.GetTitle());
}

TEST_F(CFrameTest, TheMenuFollowsTheLoginsRights)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    struct CCase
    {
        const char* name;
        BOOL readOnly;
        std::vector<std::string> topLevel;
        std::vector<UINT> process;
        std::vector<UINT> tools;
    };
    // The same user connects in both rows, so the read-only flag alone makes the difference.
    // Read-only loses the Insert menu, the commands that act on processes, and all of Tools but
    // the options.
    const CCase cases[] = {
        {"writable",
         FALSE,
         {"&File", "&Edit", "&View", "&Insert", "&Process", "&Tools", "&Help"},
         {ID_PROCESS_TERMINATE, ID_PROCESS_SUSPEND, ID_PROCESS_RESUME, ID_PROCESS_RESUME_ALL,
          ID_FA_SELECTED_PROCESS, ID_FA_SELECTED_FILE, ID_FA_ALL_PROCESSES, ID_FA_NONE,
          ID_FA_CLEAR},
         {ID_SHIELD_ON, ID_SHIELD_OFF, ID_SHIELD_RECORD, ID_APPLY_RULES, ID_CHECK_PROGRAM_FILES,
          ID_DIAG_RELOAD_CURRENT, ID_DIAG_SHOW_CLIENTS, ID_OPTIONS}},
        {"read-only",
         TRUE,
         {"&File", "&Edit", "&View", "&Process", "&Help", "&Tools"},
         {ID_FA_SELECTED_PROCESS, ID_FA_SELECTED_FILE, ID_FA_ALL_PROCESSES, ID_FA_NONE,
          ID_FA_CLEAR},
         {ID_OPTIONS}},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(OpenConnected(c.readOnly));
        EXPECT_EQ(!c.readOnly, m_doc->IsWritable());
        std::vector<CMenuItem> menu = m_frame->GetMenu();
        std::vector<std::string> top;
        for (const CMenuItem& item : menu)
            top.push_back(item.text);
        // Both lists are sorted, so the place of a top-level menu is not checked, but a missing,
        // extra or doubled one is. The command lists below are compared unsorted, so their order
        // counts.
        std::sort(top.begin(), top.end());
        std::vector<std::string> want = c.topLevel;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, top);
        EXPECT_EQ(c.process, MenuCommands(FindSubmenu(menu, "&Process")->items));
        EXPECT_EQ(c.tools, MenuCommands(FindSubmenu(menu, "&Tools")->items));
        // No doubled separators anywhere.
        std::function<void(const std::vector<CMenuItem>&)> check =
            [&](const std::vector<CMenuItem>& items)
        {
            // Starts at 1 because each item is compared with the one before it. A menu with no
            // item or one item passes without a comparison.
            for (size_t i = 1; i < items.size(); ++i)
                EXPECT_FALSE(items[i].IsSeparator() && items[i - 1].IsSeparator());
            // The recursion ends at items whose own list is empty. The lambda can call itself
            // because it captures the std::function by reference.
            for (const CMenuItem& item : items)
                check(item.items);
        };
        check(menu);
        // The menu bar shows it.
        EXPECT_EQ(static_cast<int>(menu.size()), m_frame->GetWidget()->menuBar()->actions().size());
        // OpenFrame replaces the document first, while the previous frame and application were
        // built on the old one. They have to be closed before the next round.
        CloseFrame();
    }
}

TEST_F(CFrameTest, TheWindowStateLivesInTheProfile)
{
    struct CCase
    {
        const char* name;
        UINT x, y, cx, cy, bottom;
        QRect placed;
        int bottomHeight;
    };
    // A bad position replaces position and size together with 50, 40, 700, 500, while the stored
    // bottom height is kept. In the third row 65000 + 600 puts the right edge at 65600. In the
    // last row -20 becomes 4294967276 as an unsigned number, and adding 600 in 32 bits wraps round
    // to 580, so a look at the right edge alone would accept it; the left edge must be checked
    // too.
    const CCase cases[] = {
        {"as stored", 120, 80, 800, 600, 200, QRect(120, 80, 800, 600), 200},
        {"left out of range", 70000, 80, 800, 600, 190, QRect(50, 40, 700, 500), 190},
        {"right edge out of range", 65000, 80, 600, 600, 170, QRect(50, 40, 700, 500), 170},
        {"negative", static_cast<UINT>(-20), 80, 600, 600, 150, QRect(50, 40, 700, 500), 150},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The values must be in the profile before OpenFrame, which builds the window from them.
        ASSERT_TRUE(WriteProfileInt(PROFILE_WND_STATE, "PosX", c.x));
        ASSERT_TRUE(WriteProfileInt(PROFILE_WND_STATE, "PosY", c.y));
        ASSERT_TRUE(WriteProfileInt(PROFILE_WND_STATE, "SizeX", c.cx));
        ASSERT_TRUE(WriteProfileInt(PROFILE_WND_STATE, "SizeY", c.cy));
        ASSERT_TRUE(WriteProfileInt(PROFILE_WND_STATE, "BottomY", c.bottom));
        const CWindowPlacement p = LoadWindowPlacement();
        EXPECT_EQ(c.placed, QRect(p.x, p.y, p.width, p.height));
        ASSERT_NO_FATAL_FAILURE(OpenFrame());
        // Only the size is checked on the real window; the position is checked on the loaded
        // values above.
        EXPECT_EQ(c.placed.size(), m_frame->GetWidget()->size());
        EXPECT_EQ(c.bottomHeight, m_frame->GetBottomHeight());
        // Row 1 of the splitter is the bottom area and row 0 the upper one. The remembered height
        // and the laid-out height have to agree.
        EXPECT_EQ(c.bottomHeight, m_frame->GetMainSplitter()->sizes()[1]);
        CloseFrame();
    }
    // Nothing stored: the defaults.
    ASSERT_TRUE(DeleteProfileSection(PROFILE_WND_STATE));
    ASSERT_NO_FATAL_FAILURE(OpenFrame());
    EXPECT_EQ(QSize(700, 500), m_frame->GetWidget()->size());
    EXPECT_EQ(170, m_frame->GetBottomHeight());
    // Larger and smaller: only the upper area changes; too small leaves it no height.
    for (const QSize& size : {QSize(900, 800), QSize(700, 350), QSize(500, 120)})
    {
        m_frame->GetWidget()->resize(size);
        // The layout follows a resize through events, so the splitter's sizes are read only after
        // these have run.
        QvUi::ProcessGuiEvents(0);
        const QList<int> rows = m_frame->GetMainSplitter()->sizes();
        EXPECT_EQ(170, m_frame->GetBottomHeight());
        // With a splitter 300 high and a handle of 4, the upper row gets 300 - 170 - 4 = 126.
        // Below 174 the difference would be negative, so the expected height stops at 0.
        EXPECT_EQ(std::max(0, m_frame->GetMainSplitter()->height() - 170 -
                                  m_frame->GetMainSplitter()->handleWidth()),
                  rows[0])
            << size.width() << "x" << size.height();
    }
    // Saved at the end and read at the next start.
    m_frame->GetWidget()->resize(640, 480);
    // Qt moves a toolbar the window already has instead of adding it twice, so this only changes
    // its area before the state is saved.
    m_frame->GetWidget()->addToolBar(Qt::BottomToolBarArea, m_frame->GetToolbar()->GetWidget());
    m_frame->SaveWindowState();
    // The fallback of 0 makes a value that was never written fail the comparison.
    EXPECT_EQ(640u, GetProfileInt(PROFILE_WND_STATE, "SizeX", 0));
    EXPECT_EQ(480u, GetProfileInt(PROFILE_WND_STATE, "SizeY", 0));
    EXPECT_EQ(170u, GetProfileInt(PROFILE_WND_STATE, "BottomY", 0));
    CloseFrame();
    // The old window is gone, so size and toolbar area can only come from the profile.
    ASSERT_NO_FATAL_FAILURE(OpenFrame());
    EXPECT_EQ(QSize(640, 480), m_frame->GetWidget()->size());
    EXPECT_EQ(Qt::BottomToolBarArea,
              m_frame->GetWidget()->toolBarArea(m_frame->GetToolbar()->GetWidget()));
}

TEST_F(CFrameTest, ToolbarHostSelectorViewStyleAndBlinkingRecordButton)
{
    ASSERT_NO_FATAL_FAILURE(OpenFrame());
    CQuillorvaneToolbar& bar = *m_frame->GetToolbar();
    // The zeros are the separators, so this fixes the grouping as well as the order.
    EXPECT_EQ((std::vector<UINT>{IDC_HOST_COMBO, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE,
                                 ID_EDIT_DELETE, 0, ID_VIEW_STYLE, ID_VIEW_REFRESH, 0,
                                 ID_PROCESS_TERMINATE, ID_PROCESS_SUSPEND, ID_PROCESS_RESUME,
                                 ID_APPLY_RULES, 0, ID_SHIELD_ON, ID_SHIELD_OFF, ID_SHIELD_RECORD}),
              bar.GetButtonIds());
    // The blink id has no button of its own; blinking changes the icon of the Record button.
    EXPECT_EQ(nullptr, bar.GetButton(ID_RECORD_BLINK));

    // Hosts: one entry per exact name, sorted.
    CQVComboBox& hosts = *bar.GetHostSelector();
    hosts.AddHost("srv2", "a", "", FALSE);
    // "srv" is added after "srv2", so a lookup by prefix would find the wrong entry. The second
    // "srv" further down replaces the user "b" with "d" instead of adding a line, and being the
    // last host added it becomes the selected one.
    hosts.AddHost("srv", "b", "", FALSE);
    hosts.AddHost("Alpha", "c", "", TRUE);
    hosts.AddHost("srv", "d", "", FALSE);
    EXPECT_EQ((std::vector<std::string>{"Alpha", "srv", "srv2"}), hosts.GetHosts());
    EXPECT_EQ("d", hosts.FindEntry("srv")->user);
    EXPECT_EQ("a", hosts.FindEntry("srv2")->user);
    EXPECT_EQ("srv", hosts.GetWidget()->currentText().toStdString());

    // Blinking swaps the Record image at each tick and stops on the normal one.
    QAction* record = bar.GetButton(ID_SHIELD_RECORD);
    // Icons are compared by their pixels, since QIcon has no comparison of its own.
    const QImage normal = record->icon().pixmap(16, 16).toImage();
    m_frame->StartRecordBlink();
    EXPECT_TRUE(bar.IsBlinking());
    // The first swap happens at the start, without waiting for a timer tick.
    EXPECT_TRUE(bar.ShowsBlinkImage());
    EXPECT_NE(normal, record->icon().pixmap(16, 16).toImage());
    const FILETIME before = bar.GetLastToggleTime();
    // The timer fires only while events are handled, which Until does between its checks.
    ASSERT_TRUE(Until([&] { return !bar.ShowsBlinkImage(); }, 10000)) << "the timer swaps it";
    EXPECT_LE(FileTimeToU64(before), FileTimeToU64(bar.GetLastToggleTime()));
    // Called directly to get the blink image back without waiting. No GUI events run before the
    // stop, so the stop is tested from the blink image, the state in which it really has to
    // restore the normal one.
    bar.OnBlinkTimer();
    EXPECT_TRUE(bar.ShowsBlinkImage());
    m_frame->StopRecordBlink();
    EXPECT_FALSE(bar.ShowsBlinkImage());
    EXPECT_EQ(normal, record->icon().pixmap(16, 16).toImage());
}

TEST_F(CFrameTest, ViewStylesCycleOnListPanesOnly)
{
    ASSERT_NO_FATAL_FAILURE(OpenFrame());
    CQuillorvaneFrame& frame = *m_frame->GetPaneFrame();
    // A form is no list: every style command is off.
    ASSERT_TRUE(Tree().SelectItem(VIEW_NOTIFICATION));
    for (UINT id : {ID_VIEW_STYLE, ID_VIEW_SMALLICON, ID_VIEW_LARGEICON, ID_VIEW_LIST,
                    ID_VIEW_DETAILS, ID_VIEW_LINEUP, ID_VIEW_BYNAME})
        EXPECT_FALSE(m_frame->IsCommandEnabled(id)) << id;
    ASSERT_TRUE(Tree().SelectItem(VIEW_PROCESSES));
    EXPECT_EQ(LVS_REPORT, frame.GetListStyle());
    // Details, Large Icons, Small Icons, List, Details.
    const DWORD cycle[] = {LVS_ICON, LVS_SMALLICON, LVS_LIST, LVS_REPORT};
    // Each entry is the style expected after one more step from details. The last step returns to
    // details, where the next part begins.
    for (DWORD style : cycle)
    {
        ASSERT_TRUE(m_frame->OnCmdMsg(ID_VIEW_STYLE));
        EXPECT_EQ(style, frame.GetListStyle());
        // Lining up makes sense only where items are placed freely, so the command is on for the
        // two icon styles and off for list and details.
        EXPECT_EQ(style == LVS_ICON || style == LVS_SMALLICON,
                  m_frame->IsCommandEnabled(ID_VIEW_LINEUP));
    }
    // The order makes each command change the style left by the one before, starting from details,
    // so a command without effect would be noticed.
    const struct
    {
        UINT id;
        DWORD style;
    } commands[] = {{ID_VIEW_SMALLICON, LVS_SMALLICON},
                    {ID_VIEW_LARGEICON, LVS_ICON},
                    {ID_VIEW_LIST, LVS_LIST},
                    {ID_VIEW_DETAILS, LVS_REPORT}};
    for (const auto& c : commands)
    {
        ASSERT_TRUE(m_frame->OnCmdMsg(c.id));
        EXPECT_EQ(c.style, frame.GetListStyle()) << c.id;
    }
    // The style stays with the frame for the next list pane; the record panes keep their
    // columns and have no style commands.
    ASSERT_TRUE(m_frame->OnCmdMsg(ID_VIEW_LIST));
    ASSERT_TRUE(Tree().SelectItem(VIEW_CURRENT));
    EXPECT_EQ(LVS_LIST, frame.GetListStyle());
    EXPECT_FALSE(m_frame->IsCommandEnabled(ID_VIEW_DETAILS));
    // The pane reports -1, all bits set in a DWORD, because it has no list style. The frame still
    // remembers LVS_LIST, which the Settings pane below then takes over.
    EXPECT_EQ(static_cast<DWORD>(-1), frame.GetPaneListStyle());
    ASSERT_TRUE(Tree().SelectItem(VIEW_SETTINGS));
    EXPECT_TRUE(m_frame->IsCommandEnabled(ID_VIEW_DETAILS));
    EXPECT_EQ(LVS_LIST, frame.GetPaneListStyle());
}

TEST_F(CFrameTest, ContextMenusAndHelpContextsByNode)
{
    CRule rule("R");
    // The menu depends on the node's object as well as its kind: a Program Files node with a rule
    // offers to add files, while the same kind with null, as for All Program Files, offers
    // nothing. Both functions are static and need only the node data, so no window or service is
    // opened.
    const struct
    {
        TREE_ITEM_DATA node;
        std::vector<UINT> menu;
        DWORD help;
    } cases[] = {
        {{VIEW_RULES, nullptr}, {ID_NEW_RULE}, 0},
        {{VIEW_ALLOW_RULE, &rule}, {ID_NEW_PROGRAM_FILES, ID_EDIT_RENAME, ID_EDIT_DELETE}, 0x7001},
        {{VIEW_BLOCK_RULE, &rule}, {ID_NEW_PROGRAM_FILES, ID_EDIT_RENAME, ID_EDIT_DELETE}, 0x7001},
        {{VIEW_PROGRAM_FILES, &rule}, {ID_NEW_PROGRAM_FILES}, 0x7001},
        {{VIEW_PROGRAM_FILES, nullptr}, {}, 0},
        {{VIEW_CURRENT, nullptr}, {}, 0x7000},
        {{VIEW_LOG, nullptr}, {}, 0x7000},
        {{VIEW_CERTIFICATES, nullptr}, {}, 0x7001},
        {{VIEW_SCRIPT_FILTER, nullptr}, {}, 0x7002},
        {{VIEW_SETTINGS, nullptr}, {}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.node.nKind);
        EXPECT_EQ(c.menu, CLeftView::GetContextMenuCommands(c.node));
        EXPECT_EQ(c.help, CLeftView::GetHelpContext(c.node));
    }
}

} // namespace
