#include "console/panes/dialogs/DialogControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace
{
constexpr int LINE_HEIGHT = 24;
constexpr int LIST_HEIGHT = 26;
} // namespace

CControlTemplate CustomControl(int id, const char* className, int x, int y, int width, int height,
                               std::function<QWidget*(QWidget*)> create)
{
    CControlTemplate control(id, EControlKind::Custom, "", x, y, width, height);
    control.className = className;
    control.create = std::move(create);
    return control;
}

CControlTemplate LabelControl(int id, const char* text, int x, int y, int width)
{
    return CControlTemplate(id, EControlKind::Static, text, x, y, width, 20);
}

CControlTemplate EditControl(int id, int x, int y, int width, bool password, bool readOnly)
{
    return CustomControl(id, "Edit", x, y, width, LINE_HEIGHT,
                         [password, readOnly](QWidget* parent) -> QWidget*
                         {
                             auto* line = new QLineEdit(parent);
                             if (password)
                                 line->setEchoMode(QLineEdit::Password);
                             line->setReadOnly(readOnly);
                             return line;
                         });
}

CControlTemplate CheckBoxControl(int id, const char* text, int x, int y, int width)
{
    CControlTemplate box =
        CustomControl(id, "Button", x, y, width, LINE_HEIGHT,
                      [label = std::string(text)](QWidget* parent) -> QWidget*
                      { return new QCheckBox(QString::fromStdString(label), parent); });
    box.text = text;
    return box;
}

CControlTemplate DropDownControl(int id, std::vector<std::string> entries, int x, int y, int width)
{
    return CustomControl(id, "ComboBox", x, y, width, LIST_HEIGHT,
                         [entries](QWidget* parent) -> QWidget*
                         {
                             auto* combo = new QComboBox(parent);
                             for (const std::string& entry : entries)
                                 combo->addItem(QString::fromStdString(entry));
                             return combo;
                         });
}
