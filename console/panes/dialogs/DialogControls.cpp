/*
 * Builds templates that describe controls without creating them. Most functions go through
 * CustomControl, which stores a creation function to be run later with the parent widget. Whatever
 * that function needs is therefore captured by value, since the arguments may be gone by then.
 */
#include "console/panes/dialogs/DialogControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

namespace
{
constexpr int LINE_HEIGHT = 24;
constexpr int LIST_HEIGHT = 26;
} // namespace

CControlTemplate CustomControl(int id, const char* className, int x, int y, int width, int height,
                               std::function<QWidget*(QWidget*)> create)
{
    // The class name is only a label on the template; the widget's real type is decided by create
    // alone. Radio buttons, check boxes and group boxes all carry "Button".
    CControlTemplate control(id, EControlKind::Custom, "", x, y, width, height);
    control.className = className;
    control.create = std::move(create);
    return control;
}

namespace
{
// A control of the "Button" class made as a TButton that shows the text.
template <class TButton>
CControlTemplate ButtonClassControl(int id, const char* text, int x, int y, int width, int height)
{
    // TButton must be constructible from a text and a parent. The label is copied into a QString,
    // so the caller's pointer need not outlive this call, and the widget made later shows that
    // copy.
    CControlTemplate control = CustomControl(id, "Button", x, y, width, height,
                                             [label = QString(text)](QWidget* parent) -> QWidget*
                                             { return new TButton(label, parent); });
    control.text = text;
    return control;
}
} // namespace

CControlTemplate RadioControl(int id, const char* text, int x, int y, int width, int height)
{
    return ButtonClassControl<QRadioButton>(id, text, x, y, width, height);
}

CControlTemplate GroupControl(int id, const char* title, int x, int y, int width, int height)
{
    return ButtonClassControl<QGroupBox>(id, title, x, y, width, height);
}

CControlTemplate ReportListControl(int id, int x, int y, int width, int height,
                                   bool multipleSelection)
{
    return CustomControl(id, "SysListView32", x, y, width, height,
                         [multipleSelection](QWidget* parent) -> QWidget*
                         {
                             auto* view = new QTreeWidget(parent);
                             // Rows are shown flat, without the expand marks of a tree.
                             view->setRootIsDecorated(false);
                             // Lets Qt take one row's height for all of them, which holds only
                             // while no row is made taller than the others.
                             view->setUniformRowHeights(true);
                             view->setSelectionMode(multipleSelection
                                                        ? QAbstractItemView::ExtendedSelection
                                                        : QAbstractItemView::SingleSelection);
                             view->header()->setSectionsClickable(false);
                             // Qt would otherwise widen the last column to fill the view and
                             // override the width set for it.
                             view->header()->setStretchLastSection(false);
                             return view;
                         });
}

CControlTemplate LabelControl(int id, const char* text, int x, int y, int width)
{
    // A label uses the built-in static kind and needs no creation function. Its fixed height of 20
    // is 4 less than that of an edit, which matters when both are placed on one row.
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
                             // Blocks typing only; the program can still set the text.
                             line->setReadOnly(readOnly);
                             return line;
                         });
}

CControlTemplate CheckBoxControl(int id, const char* text, int x, int y, int width)
{
    return ButtonClassControl<QCheckBox>(id, text, x, y, width, LINE_HEIGHT);
}

CControlTemplate DropDownControl(int id, std::vector<std::string> entries, int x, int y, int width)
{
    // The entries are copied into the creation function, so later changes to the caller's vector
    // do not reach the list. Qt makes the first entry added to an empty combo box the current one,
    // so a list with entries opens on its first.
    return CustomControl(id, "ComboBox", x, y, width, LIST_HEIGHT,
                         [entries](QWidget* parent) -> QWidget*
                         {
                             auto* combo = new QComboBox(parent);
                             for (const std::string& entry : entries)
                                 combo->addItem(QString::fromStdString(entry));
                             return combo;
                         });
}
