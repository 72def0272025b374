// The windows' side of the wizard tests: the GUI thread, the test wizards' templates, the
// recorded message boxes and the dialogs' grey, so that the pages' white stands out from it.
#pragma once

#include "TestWizards.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "TempMachine.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

#include <string>

class CWizardWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        EnsureTestGuiThread();
        TestWizard::RegisterTemplates();
        m_palette = QApplication::palette();
        QPalette grey = m_palette;
        grey.setColor(QPalette::Window, kGrey);
        QApplication::setPalette(grey);
    }
    void TearDown() override { QApplication::setPalette(m_palette); }

    static inline const QColor kGrey{0xD4, 0xD0, 0xC8};
    QPalette m_palette;

    CTempMachine m_machine;
    CRecordingMessageBoxService m_boxes;
};

inline bool Shown(const CDialog& page)
{
    QWidget* w = GetWindowWidget(page.m_hWnd);
    return w && w->isVisible();
}

// "bNf": Back off, Next on, Finish off; hidden buttons are left out.
template <class S> std::string Buttons(const S& sheet)
{
    std::string s;
    for (auto [id, letter] : {std::pair{ID_WIZBACK, 'b'}, {ID_WIZNEXT, 'n'}, {ID_WIZFINISH, 'f'}})
        if (QPushButton* b = sheet.Button(id); b->isVisible())
            s += b->isEnabled() ? static_cast<char>(letter - 'a' + 'A') : letter;
    return s;
}
