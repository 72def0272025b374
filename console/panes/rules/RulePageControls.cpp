/*
 * Connects the rule pages' message style to Qt widgets. The forwarding functions turn user signals
 * into WM_COMMAND for the dialog, and the get and set functions find a control by id and read or
 * change it. A control that is missing or of another type is skipped on writing and gives an empty
 * text, FALSE or -1 on reading.
 */
#include "console/panes/rules/RulePageControls.h"

#include "console/panes/dialogs/DialogControls.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

namespace
{
template <class T> T* Item(HWND dialog, int id)
{
    return qobject_cast<T*>(GetWindowWidget(GetDlgItem(dialog, id)));
}
} // namespace

CControlTemplate MultiLineEditControl(int id, int x, int y, int width, int height)
{
    return CustomControl(id, "Edit", x, y, width, height,
                         [](QWidget* parent) -> QWidget*
                         {
                             auto* edit = new QPlainTextEdit(parent);
                             // The Tab key moves on to the next control instead of entering a tab
                             // character.
                             edit->setTabChangesFocus(true);
                             return edit;
                         });
}

// Each call adds a new connection, so a second call for the same button would deliver every click
// twice. The clicked signal does not fire for setChecked, so loading a page sends no command.
void ForwardClicks(HWND dialog, std::initializer_list<int> ids)
{
    for (int id : ids)
        if (auto* button = Item<QAbstractButton>(dialog, id))
            QObject::connect(button, &QAbstractButton::clicked,
                             [dialog, id, control = GetDlgItem(dialog, id)]
                             {
                                 SendMessage(dialog, WM_COMMAND,
                                             MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                                             static_cast<LPARAM>(control));
                             });
}

void ForwardSelectionChange(HWND dialog, int id)
{
    // activated fires for a user's pick, even of the entry already shown, but not for
    // setCurrentIndex.
    if (auto* combo = Item<QComboBox>(dialog, id))
        QObject::connect(combo, &QComboBox::activated,
                         [dialog, id, control = GetDlgItem(dialog, id)]
                         {
                             SendMessage(dialog, WM_COMMAND,
                                         MAKEWPARAM(static_cast<WORD>(id), CBN_SELCHANGE),
                                         static_cast<LPARAM>(control));
                         });
}

void SetRadioCheck(HWND dialog, int id, BOOL checked)
{
    auto* radio = Item<QRadioButton>(dialog, id);
    if (!radio)
        return;
    // An auto-exclusive button that is checked refuses to be unchecked, so the rule is lifted for
    // the change and restored afterwards. This is what lets a page show no choice at all.
    radio->setAutoExclusive(false);
    radio->setChecked(checked != FALSE);
    radio->setAutoExclusive(true);
}

BOOL IsRadioChecked(HWND dialog, int id)
{
    const auto* radio = Item<QRadioButton>(dialog, id);
    return radio && radio->isChecked();
}

std::string GetEditText(HWND dialog, int id)
{
    if (const auto* line = Item<QLineEdit>(dialog, id))
        return line->text().toStdString();
    if (const auto* text = Item<QPlainTextEdit>(dialog, id))
        return text->toPlainText().toStdString();
    return {};
}

void SetEditText(HWND dialog, int id, const std::string& text)
{
    if (auto* line = Item<QLineEdit>(dialog, id))
        line->setText(QString::fromStdString(text));
    else if (auto* multi = Item<QPlainTextEdit>(dialog, id))
        multi->setPlainText(QString::fromStdString(text));
}

int GetDropDownIndex(HWND dialog, int id)
{
    const auto* combo = Item<QComboBox>(dialog, id);
    return combo ? combo->currentIndex() : -1;
}

void SetDropDownIndex(HWND dialog, int id, int index)
{
    if (auto* combo = Item<QComboBox>(dialog, id))
        combo->setCurrentIndex(index);
}
