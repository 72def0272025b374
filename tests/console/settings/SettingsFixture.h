// The console's form panes against the service's real RPC server on the test's machine root:
// a document logged in over the local channel (as the administrator, or as a reader), a
// frame that shows the pane, and a person who answers the dialog a pane opens.
#pragma once

#include "../dialogs/DialogHostFixture.h"
#include "../panes/PaneFrame.h"

#include "console/panes/PaneFormView.h"
#include "console/panes/PaneListView.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTimer>

// Plays the user in the next dialog of the caption: act(dialog) runs once it is up; a dialog
// that is still open at the deadline is cancelled, so that a test never hangs in it.
class CNextDialog
{
  public:
    CNextDialog(const char* caption, std::function<void(HWND)> act)
        : m_caption(caption), m_act(std::move(act))
    {
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this]
                         {
                             const HWND dialog = FindWindow("#32770", m_caption.c_str());
                             if (!dialog || !IsWindowVisible(dialog))
                                 return;
                             if (m_done)
                             {
                                 if (++m_waited > 2000)
                                     EndDialog(dialog, IDCANCEL);
                                 return;
                             }
                             m_done = true;
                             m_act(dialog);
                         });
        m_timer.start(10);
    }
    bool Done() const { return m_done; }

    static void Type(HWND dialog, int id, const std::string& text)
    {
        if (auto* edit = qobject_cast<QLineEdit*>(GetWindowWidget(GetDlgItem(dialog, id))))
            edit->setText(QString::fromStdString(text));
    }
    static void Click(HWND dialog, int id)
    {
        if (auto* button = qobject_cast<QAbstractButton*>(GetWindowWidget(GetDlgItem(dialog, id))))
            button->click();
    }

  private:
    std::string m_caption;
    std::function<void(HWND)> m_act;
    QTimer m_timer;
    bool m_done = false;
    int m_waited = 0;
};

class CSettingsFixture : public CDialogHostFixture
{
  protected:
    void TearDown() override
    {
        if (m_frame && m_frame->Active())
            m_frame->Active()->DestroyWindow();
        m_frame.reset();
        CDialogHostFixture::TearDown();
    }

    // The administrator's session (or the reader's) with users and signers loaded.
    void Open(bool reader = false)
    {
        ASSERT_NO_FATAL_FAILURE(Connect());
        if (reader)
        {
            m_doc->Disconnect(TRUE);
            ASSERT_TRUE(m_doc->Connect("", "reader", "rpw", TRUE, FALSE, FALSE));
            ASSERT_FALSE(m_doc->IsWritable());
        }
        m_doc->LoadUsers();
        m_doc->LoadCertificates();
        m_frame = std::make_unique<CPaneFrame>();
    }

    // The message texts shown since the last call.
    std::vector<std::string> Messages()
    {
        std::vector<std::string> texts;
        for (const auto& call : m_boxes.Calls())
            texts.push_back(call.text);
        m_boxes.Clear();
        return texts;
    }

    // Leaving the pane for another one exchanges its data.
    void Leave()
    {
        CFrmEmpty other(*m_doc);
        m_frame->Show(other);
    }

    static bool Enabled(const CPaneFormView& pane, int id)
    {
        return IsWindowEnabled(pane.GetDlgItem(id)) != FALSE;
    }
    static void Click(const CPaneFormView& pane, int id)
    {
        if (auto* button = pane.Control<QAbstractButton>(id))
            button->click();
    }

    std::unique_ptr<CPaneFrame> m_frame;
};
