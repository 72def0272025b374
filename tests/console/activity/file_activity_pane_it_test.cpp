// The file-activity pane against the service's real RPC server and monitor: file events
// pushed through the scripted device appear under each filter with their texts, a pause
// drops them, the pane keeps the newest 64 and follows new rows only while its last row is
// in sight; copy, refresh and the stop of the monitor.
#include "ActivityFixture.h"

#include "console/panes/process/ProcessCommands.h"
#include "platform/ui/Clipboard.h"

#include <QApplication>

namespace
{
using FileActivityPaneTest = CActivityFixture;

TEST_F(FileActivityPaneTest, EachFilterShowsTheEventsOfItsProcesses)
{
    CChild& a = Running("allowed");
    CChild& b = Running("other");
    const std::string nameA = a.windowsPath.substr(a.windowsPath.find_last_of('\\') + 1);
    struct
    {
        LONG mode;
        DWORD pid;
        std::string path;
        std::string header;
        std::vector<std::string> cached; // the host's records of earlier rounds
        std::vector<std::string> wanted; // of the three records of the round
    } rows[] = {
        {1,
         static_cast<DWORD>(-1),
         "",
         "Showing file activities for ALL process.",
         {},
         {"a-read", "b-write", "a-write"}},
        {2,
         static_cast<DWORD>(-1),
         b.windowsPath,
         "Showing file activities for program file: other.exe (" + b.windowsPath + ")",
         {"C:\\1-b-write"},
         {"b-write"}},
        {3,
         a.pid,
         a.windowsPath,
         "Showing file activities for process: " + std::to_string(a.pid) + " " + nameA + " (" +
             a.windowsPath + ")",
         {"C:\\1-a-read", "C:\\1-a-write", "C:\\2-a-read", "C:\\2-a-write"},
         {"a-read", "a-write"}},
    };
    int round = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.mode);
        // The host files its records of a program on a thread of its own.
        ASSERT_TRUE(Until(
            [&]
            {
                std::vector<std::unique_ptr<CFileEvent>> events;
                return row.cached.empty() ||
                       (m_doc->EnumFmCache(row.mode == 2, row.pid, row.path, events) &&
                        events.size() >= row.cached.size());
            }));
        ASSERT_NO_FATAL_FAILURE(Watch(row.mode, row.pid, row.path));
        EXPECT_EQ(row.header, m_pane.GetHeaderText());
        // A program file or a process starts with the host's records of it.
        EXPECT_EQ(row.cached, Files());
        const std::string tag = "C:\\" + std::to_string(++round) + "-";
        ASSERT_NO_FATAL_FAILURE(Push({FileRecord(a.pid, tag + "a-read"),
                                      FileRecord(b.pid, tag + "b-write", FILEDET_IRP_MJ_WRITE),
                                      FileRecord(a.pid, tag + "a-write", FILEDET_IRP_MJ_WRITE)},
                                     static_cast<int>(row.wanted.size())));
        std::vector<std::string> got;
        for (const std::string& file : Files())
            if (file.rfind(tag, 0) == 0)
                got.push_back(file.substr(tag.size()));
        EXPECT_EQ(row.wanted, got);
    }
    // The columns of a live row.
    CListCtrl& list = m_pane.GetListCtrl();
    const int last = list.GetItemCount() - 1;
    EXPECT_EQ("Write", list.GetItemText(last, 2));
    EXPECT_EQ("Read", list.GetItemText(last - 1, 2));
    EXPECT_EQ(std::to_string(a.pid), list.GetItemText(last, 4));
    EXPECT_EQ(nameA, list.GetItemText(last, 5));
    EXPECT_EQ(a.windowsPath, list.GetItemText(last, 6));
    EXPECT_EQ(23u, list.GetItemText(last, 1).size()) << list.GetItemText(last, 1);
    EXPECT_FALSE(list.GetItemText(last, 0).empty());
}

TEST_F(FileActivityPaneTest, APauseDropsTheEventsThatArriveMeanwhile)
{
    CChild& a = Running("allowed");
    ASSERT_NO_FATAL_FAILURE(Watch(1, static_cast<DWORD>(-1), ""));
    ASSERT_NO_FATAL_FAILURE(Push({FileRecord(a.pid, "C:\\before")}, 1));
    const QImage running = m_pane.GetPauseImage();
    m_pane.OnCommand(IDC_FA_PAUSE);
    EXPECT_TRUE(m_pane.IsPaused());
    // Paused: black turned grey on the button.
    EXPECT_EQ(QColor(127, 127, 127).rgb(), m_pane.GetPauseImage().pixel(5, 5));
    EXPECT_EQ(QColor(0, 0, 0).rgb(), running.pixel(5, 5));
    ASSERT_NO_FATAL_FAILURE(
        Push({FileRecord(a.pid, "C:\\during-1"), FileRecord(a.pid, "C:\\during-2")}, 2));
    EXPECT_EQ(std::vector<std::string>{"C:\\before"}, Files());
    m_pane.OnCommand(IDC_FA_PAUSE);
    EXPECT_FALSE(m_pane.IsPaused());
    EXPECT_EQ(running, m_pane.GetPauseImage());
    ASSERT_NO_FATAL_FAILURE(Push({FileRecord(a.pid, "C:\\after")}, 1));
    EXPECT_EQ((std::vector<std::string>{"C:\\before", "C:\\after"}), Files());
    // A message without an event is refused.
    EXPECT_EQ(-1, m_pane.OnFileEvent(nullptr));
}

TEST_F(FileActivityPaneTest, KeepsTheNewest64AndFollowsOnlyWhileTheLastRowIsInSight)
{
    CChild& a = Running("allowed");
    ASSERT_NO_FATAL_FAILURE(Watch(1, static_cast<DWORD>(-1), ""));
    // In rounds that the host's queue of 50 per connection holds.
    for (int round = 0; round < 7; ++round)
    {
        std::vector<CFileDetPush> records;
        for (int i = round * 10; i < round * 10 + 10; ++i)
            records.push_back(FileRecord(a.pid, "C:\\n-" + std::to_string(i)));
        ASSERT_NO_FATAL_FAILURE(Push(records, 10));
    }
    std::vector<std::string> files = Files();
    ASSERT_EQ(64u, files.size());
    EXPECT_EQ("C:\\n-6", files.front());
    EXPECT_EQ("C:\\n-69", files.back());
    // More rows than the list shows, and it followed them to the newest.
    ASSERT_NE(nullptr, ScrollBar());
    ASSERT_GT(ScrollBar()->maximum(), 0);
    EXPECT_TRUE(m_pane.IsLastRowVisible());

    // Scrolled up by the user: it stays there.
    ScrollBar()->setValue(0);
    ASSERT_FALSE(m_pane.IsLastRowVisible());
    ASSERT_NO_FATAL_FAILURE(
        Push({FileRecord(a.pid, "C:\\up-1"), FileRecord(a.pid, "C:\\up-2")}, 2));
    EXPECT_EQ(0, ScrollBar()->value());
    EXPECT_FALSE(m_pane.IsLastRowVisible());
    EXPECT_EQ("C:\\up-2", Files().back());
    EXPECT_EQ(64, m_pane.GetListCtrl().GetItemCount());

    // Back at the last row: the next one is followed.
    ScrollBar()->setValue(ScrollBar()->maximum());
    ASSERT_TRUE(m_pane.IsLastRowVisible());
    ASSERT_NO_FATAL_FAILURE(Push({FileRecord(a.pid, "C:\\down")}, 1));
    EXPECT_TRUE(m_pane.IsLastRowVisible());
    EXPECT_EQ(ScrollBar()->maximum(), ScrollBar()->value());
}

TEST_F(FileActivityPaneTest, CopyRefreshAndStop)
{
    CChild& a = Running("allowed");
    ASSERT_NO_FATAL_FAILURE(Watch(1, static_cast<DWORD>(-1), ""));
    ASSERT_NO_FATAL_FAILURE(Push({FileRecord(a.pid, "C:\\one"), FileRecord(a.pid, "C:\\two"),
                                  FileRecord(a.pid, "C:\\three", FILEDET_IRP_MJ_WRITE)},
                                 3));
    CListCtrl& list = m_pane.GetListCtrl();
    BOOL enabled = TRUE;
    // Copy needs the focus in the list and a selection.
    list.GetWidget()->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return list.GetWidget()->hasFocus(); }));
    ASSERT_TRUE(m_pane.OnUpdateCommand(ID_EDIT_COPY, &enabled));
    EXPECT_FALSE(enabled);
    list.SetItemSelected(1, TRUE);
    list.SetItemSelected(2, TRUE);
    ASSERT_TRUE(m_pane.OnUpdateCommand(ID_EDIT_COPY, &enabled));
    EXPECT_TRUE(enabled);
    ASSERT_TRUE(m_pane.OnCommand(ID_EDIT_COPY));
    std::vector<BYTE> data;
    ASSERT_TRUE(OpenClipboard(0));
    ASSERT_TRUE(GetClipboardData(CF_TEXT, &data));
    CloseClipboard();
    std::string expected;
    for (int row : {1, 2})
    {
        for (int c = 0; c < 7; ++c)
            expected += (c ? "\t" : "") + list.GetItemText(row, c);
        expected += "\r\n";
    }
    EXPECT_EQ(expected, std::string(reinterpret_cast<const char*>(data.data())));
    EXPECT_NE(std::string::npos, expected.find("\tWrite\tC:\\three\t"));
    // Select All, with the list focused.
    ASSERT_TRUE(m_pane.OnCommand(ID_EDIT_SELECT_ALL));
    EXPECT_EQ(3, list.GetSelectedCount());

    // Refresh of all processes: empty until new events come.
    ASSERT_TRUE(m_pane.OnCommand(ID_REFRESH_LIST));
    EXPECT_EQ(0, list.GetItemCount());
    EXPECT_EQ("Showing file activities for ALL process.", m_pane.GetHeaderText());
    ASSERT_NO_FATAL_FAILURE(Push({FileRecord(a.pid, "C:\\four")}, 1));
    EXPECT_EQ(std::vector<std::string>{"C:\\four"}, Files());

    // Stopped: rows and header stay, the host sends nothing more, and Refresh resets.
    m_pane.StopMonitor();
    EXPECT_FALSE(m_doc->IsFileMonitorRunning());
    EXPECT_EQ(std::vector<std::string>{"C:\\four"}, Files());
    EXPECT_EQ("Showing file activities for ALL process.", m_pane.GetHeaderText());
    ASSERT_TRUE(m_pane.OnCommand(ID_REFRESH_LIST));
    EXPECT_EQ(0, list.GetItemCount());
    EXPECT_EQ("(No process selected.)", m_pane.GetHeaderText());
    // The filter stays as it was set.
    EXPECT_EQ(1, m_pane.GetFilterMode());
}

TEST_F(FileActivityPaneTest, ASystemProcessIsNamedInTheHeader)
{
    ASSERT_NO_FATAL_FAILURE(Watch(3, 4, ""));
    EXPECT_EQ("Showing file activities for process: 4 (System)", m_pane.GetHeaderText());
    ASSERT_NO_FATAL_FAILURE(Push({FileRecord(4, "C:\\sys")}, 1));
    EXPECT_EQ(std::vector<std::string>{"C:\\sys"}, Files());
    m_pane.Reset();
    EXPECT_EQ(0, m_pane.GetListCtrl().GetItemCount());
    EXPECT_EQ("(No process selected.)", m_pane.GetHeaderText());
}
} // namespace
