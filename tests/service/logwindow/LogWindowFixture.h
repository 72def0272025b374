// The service's log window on the test's GUI thread: opened modeless so that the test
// drives it, with its list, its buttons and its saved rectangle at hand.
#pragma once

#include "common/registry/ProductValues.h"
#include "common/threads/ThreadApi.h"
#include "common/ui/UiHost.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ListBox.h"
#include "service/logwindow/LogDlg.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "TempMachine.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// The fixture works on the one dialog object behind CLogDlg::Get(), which outlives each test, so a
// test must leave it closed and not paused. m_hwnd is 0 while the fixture has no window open.
class CLogWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        EnsureTestGuiThread();
        InstallUiThreadHost();
        MvxThreadApiInit();
        CLogDlg::RegisterTemplate();
    }

    void TearDown() override
    {
        if (m_hwnd && IsWindow(m_hwnd))
            Close();
        // The pause state outlasts the window and would make later tests lose their debug lines.
        // The click toggles it back, opening a window for the purpose and closing it again.
        if (CLogDlg::Get().IsPaused())
            Click(IDC_LOG_PAUSE, /*needsWindow*/ false);
    }

    // The window as the "LogWindow" thread would show it, but modeless, so that the
    // test thread (the GUI thread) can drive it.
    HWND Open()
    {
        m_hwnd = CreateDialogParam(IDD_LOG_WINDOW, 0, LogWindowDialogProc,
                                   reinterpret_cast<LPARAM>(&CLogDlg::Get()));
        EXPECT_NE(m_hwnd, 0u);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(GetWindowWidget(m_hwnd)));
        return m_hwnd;
    }

    void Close()
    {
        // The same command as a click on the Close button, sent synchronously; the event pass then
        // finishes what closing has queued.
        SendMessage(m_hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        QvUi::ProcessGuiEvents(0);
        m_hwnd = 0;
    }

    // With needsWindow false, a window is opened if there is none and is closed after the click in
    // either case.
    void Click(int id, bool needsWindow = true)
    {
        if (!m_hwnd)
        {
            ASSERT_FALSE(needsWindow);
            Open();
        }
        auto* button = qobject_cast<QPushButton*>(GetWindowWidget(GetDlgItem(m_hwnd, id)));
        ASSERT_NE(button, nullptr);
        button->click();
        if (!needsWindow)
            Close();
    }

    CListBox List() { return CListBox(GetDlgItem(m_hwnd, IDC_LOG_LIST)); }
    QListWidget* ListWidget()
    {
        return qobject_cast<QListWidget*>(GetWindowWidget(GetDlgItem(m_hwnd, IDC_LOG_LIST)));
    }

    void AddAndShow(const std::string& line)
    {
        const int before = List().GetCount();
        CLogDlg::Get().AddLine(line);
        // A full list keeps its count when a line is added, so the wait ends at once there and the
        // event pass below is left to bring the line in.
        PumpUntil([&] { return List().GetCount() != before || before >= LOG_WINDOW_MAX_LINES; },
                  2000);
        QvUi::ProcessGuiEvents(0);
    }

    std::string Line(int index)
    {
        std::string text;
        List().GetText(index, &text);
        return text;
    }

    void WritePos(const RECT& r)
    {
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, SERVICE_USER_KEY), ERROR_SUCCESS);
        ASSERT_EQ(key.SetBinaryValue(LOG_WINDOW_POSITION_VALUE, &r, sizeof r), ERROR_SUCCESS);
    }

    // Returns false, with r untouched, if the key or the value is missing or the value is not
    // exactly one RECT long.
    bool ReadPos(RECT* r)
    {
        CRegKey key;
        std::vector<BYTE> data;
        if (key.Open(HKEY_CURRENT_USER, SERVICE_USER_KEY) != ERROR_SUCCESS ||
            key.QueryBinaryValue(LOG_WINDOW_POSITION_VALUE, data) != ERROR_SUCCESS ||
            data.size() != sizeof *r)
            return false;
        std::memcpy(r, data.data(), sizeof *r);
        return true;
    }

    // Constructed before SetUp and destroyed after TearDown, so it still exists while TearDown
    // closes the window.
    CTempMachine m_machine;
    HWND m_hwnd = 0;
};
