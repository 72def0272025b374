// The connect dialog and the client list as a person sees them on a real display: every
// text whole and in its place, the remembered host and user shown, the password only as
// bullets, the login fields greyed without "Login", and the client list's four headings
// over an empty list with its scroll bar. The pictures are left in the build's screenshots.
#include "common/registry/ProductRegistry.h"
#include "common/registry/ProductValues.h"
#include "console/panes/connect/ClientManager.h"
#include "console/panes/connect/ConnectDlg.h"
#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"
#include "tests/console/DialogScreenFixture.h"

#include "ScreenPicture.h"
#include "TempMachine.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace
{
class ConnectScreensTest : public TDialogScreenFixture<>
{
  protected:
    void SetUp() override
    {
        TDialogScreenFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        CRegKey key;
        ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY));
    }

    static int Ink(const QImage& screen, const QRect& area, const QColor& colour)
    {
        return CountNear(screen, area, colour, 60);
    }

    CTempMachine m_machine;
};

TEST_F(ConnectScreensTest, TheConnectDialogShowsTheRememberedLoginAndHidesThePassword)
{
    ASSERT_TRUE(ProductValue::HostUsers.Set("srv-east=ann;srv-west;(local host)=admin"));
    CConnectDlg dialog(0);
    dialog.m_strHost = "srv-east";
    dialog.m_bLogin = TRUE;
    Shown(dialog.Create());
    auto* password = Control<QLineEdit>(IDC_CONNECT_PASSWORD);
    password->setText("secret");
    ExpectApart({IDC_CONNECT_HOST_LABEL, IDC_CONNECT_HOST, IDC_CONNECT_LOGIN, IDC_CONNECT_READ_ONLY,
                 IDC_CONNECT_USER_LABEL, IDC_CONNECT_USER, IDC_CONNECT_PASSWORD_LABEL,
                 IDC_CONNECT_PASSWORD, IDOK, IDCANCEL});
    for (int id : {IDC_CONNECT_HOST_LABEL, IDC_CONNECT_USER_LABEL, IDC_CONNECT_PASSWORD_LABEL})
        ExpectWhole(Control(id), Control<QLabel>(id)->text());
    ExpectWhole(Control(IDC_CONNECT_LOGIN), "Login");
    ExpectWhole(Control(IDC_CONNECT_READ_ONLY), "Read-only");
    ExpectWhole(Control(IDOK), "OK");
    ExpectWhole(Control(IDCANCEL), "Cancel");
    // Labels left of their fields, on their lines; the buttons in a row at the bottom.
    for (auto [label, field] : {std::pair{IDC_CONNECT_HOST_LABEL, IDC_CONNECT_HOST},
                                {IDC_CONNECT_USER_LABEL, IDC_CONNECT_USER},
                                {IDC_CONNECT_PASSWORD_LABEL, IDC_CONNECT_PASSWORD}})
    {
        EXPECT_LT(Place(label).right(), Place(field).left());
        EXPECT_LT(std::abs(Place(label).center().y() - Place(field).center().y()), 6);
    }
    EXPECT_LT(Place(IDC_CONNECT_PASSWORD).bottom(), Place(IDOK).top());
    EXPECT_EQ(Place(IDOK).top(), Place(IDCANCEL).top());
    EXPECT_EQ("Connect to host", Dialog()->windowTitle().toStdString());
    // What the fields say: the host and its remembered user; the password as six bullets.
    EXPECT_EQ("srv-east", Control<QComboBox>(IDC_CONNECT_HOST)->currentText().toStdString());
    EXPECT_EQ("ann", Control<QLineEdit>(IDC_CONNECT_USER)->text().toStdString());
    EXPECT_EQ(6, password->displayText().size());
    EXPECT_FALSE(password->displayText().contains("secret"));

    const QColor ink = Control(IDC_CONNECT_USER)->palette().color(QPalette::Active, QPalette::Text);
    const QImage screen = WaitForScreen(Dialog(), [&](const QImage& p)
                                        { return Ink(p, Place(IDC_CONNECT_PASSWORD), ink) > 20; });
    ASSERT_EQ(screen.size(), Dialog()->size());
    EXPECT_GT(Ink(screen, Place(IDC_CONNECT_HOST), ink), 20) << "the host";
    EXPECT_GT(Ink(screen, Place(IDC_CONNECT_USER), ink), 10) << "the user";
    EXPECT_GT(Ink(screen, Place(IDC_CONNECT_PASSWORD), ink), 20) << "the bullets";
    const QColor labelInk =
        Control(IDC_CONNECT_USER_LABEL)->palette().color(QPalette::Active, QPalette::WindowText);
    EXPECT_GT(Ink(screen, Place(IDC_CONNECT_USER_LABEL), labelInk), 20);
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath("connect_dialog.png"))));

    // Without "Login" the login fields are greyed: no ink of the active text colour is left
    // on their labels.
    Control<QAbstractButton>(IDC_CONNECT_LOGIN)->click();
    const QImage greyed =
        WaitForScreen(Dialog(), [&](const QImage& p)
                      { return Ink(p, Place(IDC_CONNECT_USER_LABEL), labelInk) == 0; });
    EXPECT_EQ(0, CountNear(greyed, Place(IDC_CONNECT_USER_LABEL), labelInk, 40));
    EXPECT_EQ(0, CountNear(greyed, Place(IDC_CONNECT_PASSWORD_LABEL), labelInk, 40));
    EXPECT_GT(CountNear(greyed, Place(IDC_CONNECT_HOST_LABEL), labelInk, 40), 20)
        << "the host stays";
    EXPECT_TRUE(greyed.save(QString::fromStdString(ScreenshotPath("connect_dialog_no_login.png"))));
}

TEST_F(ConnectScreensTest, TheClientListShowsItsFourHeadingsOverAnEmptyList)
{
    CClientManager dialog(0);
    Shown(dialog.Create());
    auto* list = Control<QTreeWidget>(IDC_CLIENT_LIST);
    ASSERT_TRUE(list);
    ExpectApart({IDC_CLIENT_LIST_LABEL, IDC_CLIENT_LIST, IDC_CLIENT_REMOVE, IDCANCEL});
    ExpectWhole(Control(IDC_CLIENT_LIST_LABEL), "Current clients:");
    ExpectWhole(Control(IDC_CLIENT_REMOVE), "Remove");
    ExpectWhole(Control(IDCANCEL), "Close");
    EXPECT_EQ("Quillorvane - Client List", Dialog()->windowTitle().toStdString());
    EXPECT_TRUE(list->verticalScrollBar()->isVisible());
    QHeaderView* header = list->header();
    const QPoint origin = header->mapTo(Dialog(), QPoint(0, 0));
    const QStringList headings = {"Computer", "Application", "User", "Last active"};
    std::vector<QRect> sections;
    for (int i = 0; i < 4; ++i)
    {
        sections.push_back(QRect(origin.x() + header->sectionViewportPosition(i), origin.y(),
                                 header->sectionSize(i), header->height()));
        EXPECT_LE(header->fontMetrics().horizontalAdvance(headings[i]) + 8, sections[i].width())
            << headings[i].toStdString();
        EXPECT_EQ(sections[0].width(), sections[i].width());
    }
    // The four sections share the list's width but for the margin the list keeps.
    EXPECT_LE(sections[3].right(), Place(IDC_CLIENT_LIST).right());

    const QColor ink = header->palette().color(QPalette::Active, QPalette::ButtonText);
    const QImage screen =
        WaitForScreen(Dialog(), [&](const QImage& p) { return Ink(p, sections[3], ink) > 20; });
    for (int i = 0; i < 4; ++i)
        EXPECT_GT(Ink(screen, sections[i], ink), 20) << headings[i].toStdString();
    // Below the headings the list is empty: its base colour and no text.
    const QRect body(Place(IDC_CLIENT_LIST).left() + 4, origin.y() + header->height() + 4,
                     sections[3].right() - Place(IDC_CLIENT_LIST).left() - 8,
                     list->viewport()->height() - 8);
    const QColor base = list->palette().color(QPalette::Active, QPalette::Base);
    EXPECT_EQ(body.width() * body.height(), CountColour(screen, body, base));
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath("client_list.png"))));
}
} // namespace
