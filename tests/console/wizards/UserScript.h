// A user at a modal dialog: the dialog runs on the test's GUI thread, and the script's
// steps are played from its event loop, each as soon as what it waits for is there.
#pragma once

#include "platform/ui/Dialog.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class CUserScript
{
  public:
    // A step that waits: retried on every turn of the loop until it returns true.
    CUserScript& When(std::string what, std::function<bool()> ready, std::function<void()> act)
    {
        m_steps.push_back({std::move(what), std::move(ready), std::move(act)});
        return *this;
    }
    // A step that needs nothing but the loop to have turned.
    CUserScript& Then(std::string what, std::function<void()> act)
    {
        return When(
            std::move(what), [] { return true; }, std::move(act));
    }

    // Runs the modal dialog while the script plays; its result. When a step's condition does
    // not come within the time, the test fails and the dialog is ended with -2.
    LRESULT Run(const std::function<LRESULT()>& modal, int timeoutMs = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t next = 0;
        QTimer user;
        // After the last step the user waits for the dialog to end, as long as the time lasts.
        QObject::connect(&user, &QTimer::timeout,
                         [&]
                         {
                             const bool late = std::chrono::steady_clock::now() > end;
                             if (next >= m_steps.size())
                             {
                                 if (late)
                                 {
                                     ADD_FAILURE() << "the dialog did not end after the script";
                                     EndActiveDialog();
                                 }
                                 return;
                             }
                             CStep& step = m_steps[next];
                             if (step.ready())
                             {
                                 SCOPED_TRACE(step.what);
                                 ++next;
                                 step.act();
                             }
                             else if (late)
                             {
                                 ADD_FAILURE() << "the user waited in vain: " << step.what;
                                 next = m_steps.size();
                                 EndActiveDialog();
                             }
                         });
        user.start(5);
        const LRESULT result = modal();
        EXPECT_EQ(next, m_steps.size()) << "the dialog ended before the script";
        return result;
    }

  private:
    static void EndActiveDialog()
    {
        if (QWidget* dialog = QApplication::activeModalWidget())
            EndDialog(GetWindowHandle(dialog), -2);
    }

    struct CStep
    {
        std::string what;
        std::function<bool()> ready;
        std::function<void()> act;
    };
    std::vector<CStep> m_steps;
};

// Keys as a person types them: to the widget that has the focus.
inline void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeModalWidget();
    ASSERT_NE(target, nullptr) << "no window takes the key";
    QTest::keyClick(target, key, modifiers);
}

inline void Type(const QString& text)
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr) << "no window takes the text";
    QTest::keyClicks(target, text);
}

// A click with the mouse, which also gives the control the focus: in the middle, or at the
// point given (a check box takes clicks on its box and its text only).
inline void ClickOn(QWidget* widget, QPoint at = QPoint())
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
}
