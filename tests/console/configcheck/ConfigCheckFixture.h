// The configuration check against the service's real RPC server on the test's machine root:
// registered copies of a program under bin/, which the tests change, remove or announce as
// replaced at the next start.
#pragma once

#include "tests/console/dialogs/DialogHostFixture.h"
#include "tests/console/wizards/UserScript.h"

#include "console/panes/configcheck/ConfigCheck.h"
#include "platform/registry/Registry.h"
#include "service/rules/RuleManager.h"

#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

class CConfigCheckFixture : public CDialogHostFixture
{
  protected:
    // A registered copy of cat (its Windows path), with the checksum of its contents now.
    std::string Registered(const std::string& name)
    {
        const std::string path = Program(name);
        EXPECT_EQ(0u, m_rules->AddProcImage((path + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr))
            << name;
        return path;
    }

    std::string LinuxPath(const std::string& name) const { return m_machine.Path("bin/" + name); }

    // The file's contents no longer match its stored checksum.
    void Modify(const std::string& name)
    {
        std::ofstream(LinuxPath(name), std::ios::app) << "a patch";
    }

    // The host will replace target by a new file at the next start.
    void AnnounceReplacement(const std::string& target, const std::string& newName)
    {
        const std::string newFile = Program(newName, "/bin/ls");
        std::string value;
        for (const std::string& s : {"\\??\\" + newFile, "!\\??\\" + target})
            value += s + '\0';
        value += '\0';
        CRegKey session;
        ASSERT_EQ(ERROR_SUCCESS, session.Create(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueEx(session, "PendingFileRenameOperations", REG_MULTI_SZ,
                                               reinterpret_cast<const BYTE*>(value.data()),
                                               static_cast<DWORD>(value.size())));
    }

    // What the host says of a path: "missing", "unregistered", "modified" or "same".
    std::string HostState(const std::string& path)
    {
        BOOL exists = FALSE, registered = FALSE, matches = FALSE;
        if (!m_doc->IsProcImage(path, &exists, &registered, &matches))
            return "failed";
        if (!registered)
            return "unregistered";
        if (!exists)
            return "missing";
        return matches ? "same" : "modified";
    }

    static bool Shown(const CDialog& page)
    {
        QWidget* w = GetWindowWidget(page.m_hWnd);
        return w && w->isVisible();
    }

    static QPushButton* Button(const CDialog& sheet, int id)
    {
        return qobject_cast<QPushButton*>(GetWindowWidget(sheet.GetDlgItem(id)));
    }

    // "BNf": Back on, Next on, Finish off.
    static std::string Buttons(const CDialog& sheet)
    {
        std::string s;
        for (auto [id, letter] :
             {std::pair{ID_WIZBACK, 'b'}, {ID_WIZNEXT, 'n'}, {ID_WIZFINISH, 'f'}})
            if (QPushButton* b = Button(sheet, id); b && b->isVisible())
                s += b->isEnabled() ? static_cast<char>(letter - 'a' + 'A') : letter;
        return s;
    }

    // The texts of a list's rows, one column joined by "|", checked rows marked "[x]".
    static std::vector<std::string> Rows(const CCfgListPage& page)
    {
        std::vector<std::string> rows;
        const QTreeWidget* list = page.GetList();
        for (int r = 0; list && r < list->topLevelItemCount(); ++r)
        {
            const QTreeWidgetItem* item = list->topLevelItem(r);
            std::string row = item->checkState(0) == Qt::Checked ? "[x]" : "[ ]";
            for (int c = 0; c < list->columnCount(); ++c)
                row += (c ? "|" : "") + item->text(c).toStdString();
            rows.push_back(row);
        }
        return rows;
    }

    static void Check(const CCfgListPage& page, int row, bool checked = true)
    {
        page.GetList()->topLevelItem(row)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }

    IConfigCheckViews m_noViews;
};
