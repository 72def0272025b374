/*
 * Makes the control templates that property pages are built from, and restyles the widgets once
 * they exist. The template makers only store a creation function, which runs later with the parent
 * widget, while the styling functions act on live controls. A page thus registers its template
 * first and styles its controls from its own initialisation. The functions that take a bare widget
 * do nothing when it is null, and those needing a label or text edit also ignore other kinds.
 */
#include "console/panes/properties/PageParts.h"

#include "console/panes/dialogs/DialogControls.h"
#include "platform/ui/Resources.h"
#include "platform/ui/RichEdit.h"

#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QTextCursor>
#include <QTextEdit>

#include <utility>

void RegisterPageTemplate(UINT id, const std::string& caption,
                          std::vector<CControlTemplate> controls)
{
    CDialogTemplate t;
    t.caption = caption;
    t.width = PAGE_WIDTH;
    t.height = PAGE_HEIGHT;
    t.controls = std::move(controls);
    RegisterDialogTemplate(id, t);
}

CControlTemplate PageRichEdit(int id, int x, int y, int width, int height)
{
    return CustomControl(id, RICHEDIT_CLASS, x, y, width, height, CreateRichEditControl);
}

void InitPageRichEdit(CRichEdit& edit)
{
    // ECOOP_OR adds the two flags to the options the edit already has; ECOOP_SET would replace
    // them.
    edit.SetOptions(ECOOP_OR, ECO_READONLY | ECO_SAVESEL);
    edit.SetTabStop(TWIPS_PER_INCH);
}

CControlTemplate PageNote(int id, int x, int y, int width, int height, bool hidden)
{
    CControlTemplate note = CustomControl(id, "Static", x, y, width, height,
                                          [](QWidget* parent) -> QWidget*
                                          {
                                              auto* label = new QLabel(parent);
                                              label->setWordWrap(true);
                                              label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                                              return label;
                                          });
    note.hidden = hidden;
    return note;
}

void SetPageIcon(QWidget* control, UINT icon)
{
    if (auto* label = qobject_cast<QLabel*>(control))
    {
        label->setPixmap(LoadIcon(icon).pixmap(32, 32));
        // The name follows the picture, so a label switched to icon 183 is called "#183" from then
        // on.
        label->setObjectName(QString("#%1").arg(icon));
    }
}

CControlTemplate PageIcon(int id, UINT icon, int x, int y)
{
    // The icon id is captured by value because the function runs after PageIcon has returned.
    return CustomControl(id, "Static", x, y, 32, 32,
                         [icon](QWidget* parent) -> QWidget*
                         {
                             auto* label = new QLabel(parent);
                             SetPageIcon(label, icon);
                             return label;
                         });
}

void SetTextColour(QWidget* control, const QColor& colour)
{
    if (!control)
        return;
    QPalette palette = control->palette();
    palette.setColor(QPalette::WindowText, colour);
    control->setPalette(palette);
}

void SetBold(QWidget* control)
{
    if (!control)
        return;
    QFont font = control->font();
    font.setWeight(QFont::Bold);
    control->setFont(font);
}

void AppendColouredText(QWidget* richEdit, const std::string& text, const QColor& colour)
{
    auto* edit = qobject_cast<QTextEdit*>(richEdit);
    if (!edit)
        return;
    // A cursor of its own can insert into a read-only edit, which refuses only the user's typing,
    // and the edit's own cursor needs no moving.
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(colour);
    // Text such as "a\r\nb" goes in as "a\nb", two paragraphs; a lone \r is left as it is.
    cursor.insertText(QString::fromStdString(text).replace("\r\n", "\n"), format);
}
