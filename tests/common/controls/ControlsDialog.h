// The test dialog of the two controls: a hyperlink, an icon button with text, and Close.
#pragma once

#include "common/controls/HyperLink.h"
#include "common/controls/SXButton.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "TempMachine.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

// Opens a dialog from a template registered in code before each test and destroys it afterwards.
// SetUp registers the icon and the template, creates the dialog, then looks the two controls up by
// ID and keeps typed pointers to them. The dialog's handler records each WM_COMMAND, so a test can
// check what the controls sent. HasColour searches an image for a colour, and the plain red icon
// gives it one to look for.
constexpr UINT IDD_CONTROLS = 9101;
constexpr int IDC_LINK = 1200;
constexpr int IDC_BUTTON = 1201;
constexpr UINT IDI_RED = 9102;

// A QPixmap needs the GUI application, so SetUp calls this only after EnsureTestGuiThread.
inline QIcon RedIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(QColor(255, 0, 0));
    return QIcon(pixmap);
}

// One pixel of exactly this colour is enough; blended edge pixels do not count, and alpha is
// ignored.
inline bool HasColour(const QImage& image, const QRect& area, const QColor& colour)
{
    // The area is clipped to the image, so one that lies wholly outside gives false. QRect's
    // bottom and right are inclusive, hence the <=: 16 rows from 0 end at 15.
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb())
                return true;
    return false;
}

class CControlsDialogTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        EnsureTestGuiThread();
        RegisterIcon(IDI_RED, RedIcon());
        CDialogTemplate t;
        t.caption = "Controls";
        t.width = 320;
        t.height = 120;
        CControlTemplate link(IDC_LINK, EControlKind::Custom, "", 16, 16, 200, 30);
        link.className = "Static";
        link.create = [](QWidget* parent)
        {
            auto* l = new CHyperLink(parent);
            l->setText("www.example.com");
            // The font is copied, changed and set again; a size in pixels does not vary with the
            // screen's resolution.
            QFont f = l->font();
            f.setPixelSize(18);
            f.setBold(true);
            l->setFont(f);
            return l;
        };
        CControlTemplate button(IDC_BUTTON, EControlKind::Custom, "", 16, 60, 200, 40);
        button.className = "Button";
        button.create = [](QWidget* parent)
        {
            auto* b = new CSXButton(parent);
            b->setText("Open Administrator");
            return b;
        };
        t.controls = {link, button, {IDCANCEL, EControlKind::PushButton, "Close", 230, 60, 80, 40}};
        RegisterDialogTemplate(IDD_CONTROLS, t);
        m_hwnd = CreateDialogHandler(
            IDD_CONTROLS, 0,
            [this](CWindowMessage& msg) -> LRESULT
            {
                // Commands are recorded and reported as handled, the one from Close included, so
                // nothing in this handler ends the dialog.
                if (msg.message == WM_COMMAND)
                {
                    // Both lists grow together: entry i of each belongs to the same message.
                    m_commands.push_back(msg.wParam);
                    m_senders.push_back(static_cast<HWND>(msg.lParam));
                    return TRUE;
                }
                return FALSE;
            },
            0);
        ASSERT_NE(m_hwnd, 0u);
        // The cast gives null if the widget is of another class, which the assertions below catch
        // before the pointers are used.
        m_link = dynamic_cast<CHyperLink*>(GetWindowWidget(GetDlgItem(m_hwnd, IDC_LINK)));
        m_button = dynamic_cast<CSXButton*>(GetWindowWidget(GetDlgItem(m_hwnd, IDC_BUTTON)));
        ASSERT_NE(m_link, nullptr);
        ASSERT_NE(m_button, nullptr);
        m_link->SetNotify(TRUE);
        m_link->PreSubclassWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(GetWindowWidget(m_hwnd)));
    }

    // GoogleTest calls this even when an assertion in SetUp failed, so the dialog may not exist; a
    // test may also have closed it.
    void TearDown() override
    {
        if (IsWindow(m_hwnd))
            DestroyWindow(m_hwnd);
        // Runs what is still queued while the fixture exists, since the handler writes to its
        // members through this.
        QvUi::ProcessGuiEvents(0);
    }

    CTempMachine m_machine;
    HWND m_hwnd = 0;
    // Not owned: the control is a child of the dialog, so the pointer is good only as long as the
    // dialog is.
    CHyperLink* m_link = nullptr;
    CSXButton* m_button = nullptr;
    std::vector<WPARAM> m_commands;
    std::vector<HWND> m_senders;
};
