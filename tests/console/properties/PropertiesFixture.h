// The property sheets against the service's real RPC server and process monitor on the
// scripted process-creation device (the panes' fixture), with the document's rules, program
// files and their bindings loaded as the console loads them, and a way to play the user in
// modal windows.
#pragma once

#include "../panes/PaneServiceFixture.h"

#include "console/panes/dialogs/EntryDialogs.h"
#include "console/panes/properties/PropertyIds.h"
#include "console/panes/properties/RecordProperties.h"
#include "platform/ui/RichEdit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTabBar>
#include <QTimer>

// Plays the user in the first visible top-level dialog of a caption: act(dialog) runs once
// while it is up. A dialog that never shows fails the test after the deadline, and the modal
// window then open is ended, so that nothing hangs.
class CWindowUser
{
  public:
    CWindowUser(std::string caption, std::function<void(HWND)> act, int deadlineMs = 30000)
        : m_caption(std::move(caption)), m_act(std::move(act))
    {
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this]
                         {
                             const HWND dialog = FindWindow("#32770", m_caption.c_str());
                             if (m_done || !dialog || !IsWindowVisible(dialog))
                                 return;
                             m_done = true;
                             m_timer.stop();
                             m_act(dialog);
                         });
        m_timer.start(10);
        m_deadline.setSingleShot(true);
        QObject::connect(&m_deadline, &QTimer::timeout,
                         [this]
                         {
                             if (m_done)
                                 return;
                             ADD_FAILURE() << "no window \"" << m_caption << "\"";
                             m_done = true;
                             m_timer.stop();
                             if (QWidget* modal = QApplication::activeModalWidget())
                                 EndDialog(GetWindowHandle(modal), -2);
                         });
        m_deadline.start(deadlineMs);
    }
    bool Done() const { return m_done; }

  private:
    std::string m_caption;
    std::function<void(HWND)> m_act;
    QTimer m_timer;
    QTimer m_deadline;
    bool m_done = false;
};

class CPropertiesFixture : public CPaneServiceFixture
{
  protected:
    void SetUp() override
    {
        CPaneServiceFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_doc->LoadRules());
        ASSERT_TRUE(m_doc->LoadProgramFiles());
        ASSERT_TRUE(m_doc->UpdateRuleBindings());
    }

    // Shows the pane, starts a copy of cat under the name and selects its row once the pane
    // shows it; nullptr when it never does.
    CChild* StartSelected(CFrmProcCommon& pane, const std::string& name)
    {
        m_frame->Show(pane);
        CChild& child = StartCat(name);
        PushStart(child);
        if (HasFatalFailure() || !Until([&] { return RowOf(pane, child.pid) >= 0; }))
            return nullptr;
        SelectPid(pane, child.pid);
        return &child;
    }
    static std::string FileName(const std::string& path)
    {
        return path.substr(path.find_last_of('\\') + 1);
    }
    static QWidget* Widget(HWND dialog, int id) { return GetWindowWidget(GetDlgItem(dialog, id)); }
    template <class T> static T* As(HWND dialog, int id)
    {
        return dynamic_cast<T*>(Widget(dialog, id));
    }
    static std::string Text(HWND dialog, int id) { return GetWindowText(GetDlgItem(dialog, id)); }
    static std::string RichText(HWND page, int id)
    {
        return CRichEdit(GetDlgItem(page, id)).GetText();
    }
    static void Click(HWND dialog, int id)
    {
        auto* button = As<QAbstractButton>(dialog, id);
        ASSERT_NE(nullptr, button) << id;
        button->click();
    }
    static QTabBar* Tabs(HWND sheet) { return As<QTabBar>(sheet, IDC_SHEET_TABS); }
    static std::vector<std::string> TabTexts(HWND sheet)
    {
        std::vector<std::string> texts;
        if (QTabBar* tabs = Tabs(sheet))
            for (int i = 0; i < tabs->count(); ++i)
                texts.push_back(tabs->tabText(i).toStdString());
        return texts;
    }
    // The page the sheet shows.
    static HWND ShownPage(HWND sheet)
    {
        for (QDialog* page : GetWindowWidget(sheet)->findChildren<QDialog*>())
            if (page->isVisible())
                return GetWindowHandle(page);
        return 0;
    }
    // Adds a command line through the page's "Add..." and the entry dialog.
    static void AddCommandLine(HWND page, const std::string& line)
    {
        CWindowUser user("Add Command Line",
                         [line](HWND dialog)
                         {
                             SetWindowText(GetDlgItem(dialog, IDC_ENTRY_COMMAND_LINE), line);
                             Click(dialog, IDOK);
                         });
        Click(page, IDC_RULES_ADD);
        EXPECT_TRUE(user.Done());
    }
};
