// A dialog of the console on the test's display (the test is skipped without one): the
// screenshot tests' base over a fixture of their own. The dialog shown goes at the end.
#pragma once

#include "XvfbDisplay.h"
#include "platform/ui/Dialog.h"
#include "tests/platform/ui/UiTestSupport.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

template <class TBase = ::testing::Test> class TDialogScreenFixture : public TBase
{
  protected:
    void SetUp() override
    {
        if (!CXvfbDisplay::Get().IsRunning())
            GTEST_SKIP() << CXvfbDisplay::Get().GetReason();
        TBase::SetUp();
        if (::testing::Test::HasFatalFailure())
            return;
        EnsureTestGuiThread();
        ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    }
    void TearDown() override
    {
        if (IsWindow(m_hwnd))
            DestroyWindow(m_hwnd);
        QvUi::ProcessGuiEvents(0);
        TBase::TearDown();
    }

    // The dialog made is up and drawn.
    void Shown(HWND hwnd)
    {
        m_hwnd = hwnd;
        ASSERT_NE(m_hwnd, 0u);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Dialog()));
    }
    QWidget* Dialog() const { return GetWindowWidget(m_hwnd); }
    // A control of the dialog, as the kind asked for (none when it is another).
    template <class T = QWidget> T* Control(int id) const
    {
        return dynamic_cast<T*>(GetWindowWidget(GetDlgItem(m_hwnd, id)));
    }
    // Where a control lies on the dialog's face.
    QRect Place(int id) const
    {
        QWidget* c = Control(id);
        return QRect(c->mapTo(Dialog(), QPoint(0, 0)), c->size());
    }
    // Every control given lies inside the dialog's face and overlaps no other.
    void ExpectApart(const std::vector<int>& ids) const
    {
        const QRect face = Dialog()->rect();
        for (size_t i = 0; i < ids.size(); ++i)
        {
            EXPECT_TRUE(face.contains(Place(ids[i]))) << ids[i];
            for (size_t j = i + 1; j < ids.size(); ++j)
                EXPECT_FALSE(Place(ids[i]).intersects(Place(ids[j]))) << ids[i] << " " << ids[j];
        }
    }

    // A one-line text shows whole in its control (a check box's beside its box).
    static void ExpectWhole(QWidget* control, const QString& text)
    {
        const int needed =
            qobject_cast<QCheckBox*>(control)
                ? control->sizeHint().width()
                : control->fontMetrics().horizontalAdvance(QString(text).remove('&'));
        EXPECT_LE(needed, control->width()) << text.toStdString();
    }
    // The picture goes into the build's screenshots.
    static void Save(const QImage& screen, const char* name)
    {
        EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath(name)))) << name;
    }

    HWND m_hwnd = 0;
};
