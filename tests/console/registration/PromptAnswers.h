// A person at the registration road's prompts: every modal dialog that comes up on the
// test's GUI thread is read (caption, texts, list lines, icon) and answered with the next
// scripted button, clicked as a person would. A dialog with no answer left fails the test
// and is cancelled, so a road that asks more than expected never hangs the test.
#pragma once

#include "platform/ui/Dialog.h"
#include "platform/ui/Window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

// What one prompt showed.
struct CShownPrompt
{
    std::string caption;
    std::string text;  // the text above (1047), or the message of a message dialog (4007)
    std::string below; // static 1050
    std::vector<std::string> lines; // list 1046, or the choices of combo box 1049
    std::string icon;               // the icon's resource as "#id"
    bool boldText = false;
    int answer = 0;
};

class CPromptAnswers
{
  public:
    // The newest person alive is the one at the prompts.
    CPromptAnswers()
    {
        Stack().push_back(this);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this]
                         {
                             if (Stack().back() == this)
                                 Look();
                         });
        m_timer.start(5);
    }
    ~CPromptAnswers()
    {
        std::erase(Stack(), this);
        EXPECT_TRUE(m_answers.empty()) << m_answers.size() << " answers unused";
    }
    CPromptAnswers(const CPromptAnswers&) = delete;
    CPromptAnswers& operator=(const CPromptAnswers&) = delete;

    // The next prompt is answered with the button of that id; before runs first (ticking a
    // box, choosing a line).
    CPromptAnswers& Answer(int button, std::function<void(HWND)> before = nullptr)
    {
        m_answers.push_back({button, std::move(before)});
        return *this;
    }
    const std::vector<CShownPrompt>& Shown() const { return m_shown; }
    void Clear() { m_shown.clear(); }

    static QWidget* Control(HWND dialog, int id) { return GetWindowWidget(GetDlgItem(dialog, id)); }
    // Chooses the line of combo box 1049 with exactly that text.
    static std::function<void(HWND)> Choose(const std::string& line)
    {
        return [line](HWND dialog)
        {
            auto* combo = qobject_cast<QComboBox*>(Control(dialog, 1049));
            ASSERT_NE(nullptr, combo);
            const int index = combo->findText(QString::fromStdString(line));
            ASSERT_GE(index, 0) << line;
            combo->setCurrentIndex(index);
        };
    }
    static std::function<void(HWND)> Tick(int id)
    {
        return [id](HWND dialog)
        {
            auto* box = qobject_cast<QCheckBox*>(Control(dialog, id));
            ASSERT_NE(nullptr, box);
            box->setChecked(true);
        };
    }

  private:
    static std::vector<CPromptAnswers*>& Stack()
    {
        static std::vector<CPromptAnswers*> people;
        return people;
    }

    struct CAnswer
    {
        int button;
        std::function<void(HWND)> before;
    };

    static std::string Text(HWND dialog, int id)
    {
        auto* label = qobject_cast<QLabel*>(Control(dialog, id));
        return label ? label->text().toStdString() : std::string();
    }

    void Look()
    {
        QWidget* widget = QApplication::activeModalWidget();
        const HWND dialog = widget ? GetWindowHandle(widget) : 0;
        if (!dialog || m_seen.count(dialog) || !widget->isVisible())
            return;
        m_seen.insert(dialog);
        CShownPrompt shown;
        shown.caption = widget->windowTitle().toStdString();
        shown.text = Text(dialog, 1047);
        if (shown.text.empty())
            shown.text = Text(dialog, 4007);
        shown.below = Text(dialog, 1050);
        if (auto* label = qobject_cast<QLabel*>(Control(dialog, 1047)))
            shown.boldText = label->font().bold();
        if (auto* list = qobject_cast<QListWidget*>(Control(dialog, 1046)))
            for (int i = 0; i < list->count(); ++i)
                shown.lines.push_back(list->item(i)->text().toStdString());
        if (auto* combo = qobject_cast<QComboBox*>(Control(dialog, 1049)))
            for (int i = 0; i < combo->count(); ++i)
                shown.lines.push_back(combo->itemText(i).toStdString());
        if (QWidget* icon = Control(dialog, 1048))
            shown.icon = icon->objectName().toStdString();
        if (m_answers.empty())
        {
            ADD_FAILURE() << "an unexpected prompt: " << shown.caption << ": " << shown.text;
            m_shown.push_back(shown);
            EndDialog(dialog, IDCANCEL);
            return;
        }
        CAnswer answer = std::move(m_answers.front());
        m_answers.pop_front();
        shown.answer = answer.button;
        m_shown.push_back(shown);
        if (answer.before)
            answer.before(dialog);
        auto* button = qobject_cast<QAbstractButton*>(Control(dialog, answer.button));
        if (!button)
        {
            ADD_FAILURE() << "no button " << answer.button << " in " << shown.caption;
            EndDialog(dialog, IDCANCEL);
            return;
        }
        // From the loop, not from inside this look: a button that opens a dialog of its own
        // must not hold up the answers.
        QTimer::singleShot(0, button, [button] { button->click(); });
    }

    QTimer m_timer;
    std::deque<CAnswer> m_answers;
    std::vector<CShownPrompt> m_shown;
    std::set<HWND> m_seen;
};
