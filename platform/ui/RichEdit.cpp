/*
 * Builds the rich edit control on a QTextEdit. The option bits live in a dynamic property of the
 * widget, so two CRichEdit objects for one window see the same options; Apply stores them and
 * derives read-only and wrapping from them. CRichEdit keeps a plain pointer found from the handle,
 * so it must not be used after the widget is gone. Without a QTextEdit behind the handle the
 * setters do nothing and the getters give neutral values.
 */
#include "platform/ui/RichEdit.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>

namespace
{
const char* const kOptions = "qvRichEditOptions";

void Apply(QTextEdit* edit, DWORD options)
{
    // The whole value is stored, since bits such as ECO_SAVESEL change nothing in the widget and
    // could not be read back from it.
    edit->setProperty(kOptions, static_cast<unsigned>(options));
    edit->setReadOnly((options & ECO_READONLY) != 0);
    edit->setLineWrapMode((options & ECO_AUTOHSCROLL) ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
}
} // namespace

QWidget* CreateRichEditControl(QWidget* parent)
{
    auto* edit = new QTextEdit(parent);
    edit->setAcceptRichText(false);
    edit->setTabChangesFocus(true);
    Apply(edit, ECO_AUTOVSCROLL | ECO_AUTOHSCROLL);
    return edit;
}

CRichEdit::CRichEdit(HWND hwnd) : m_edit(qobject_cast<QTextEdit*>(GetWindowWidget(hwnd))) {}

DWORD CRichEdit::GetOptions() const
{
    return m_edit ? m_edit->property(kOptions).toUInt() : 0;
}

DWORD CRichEdit::SetOptions(UINT operation, DWORD options)
{
    if (!m_edit)
        return 0;
    // Starting from 0xC0, ECOOP_OR with ECO_READONLY gives 0x8C0; an unknown operation leaves
    // widget and options alone.
    DWORD now = GetOptions();
    switch (operation)
    {
    case ECOOP_SET:
        now = options;
        break;
    case ECOOP_OR:
        now |= options;
        break;
    case ECOOP_AND:
        now &= options;
        break;
    case ECOOP_XOR:
        now ^= options;
        break;
    default:
        return now;
    }
    Apply(m_edit, now);
    return now;
}

void CRichEdit::SetTabStop(int twips)
{
    // At 96 dpi, 720 twips become 720 * 96 / 1440 = 48 pixels.
    if (m_edit)
        m_edit->setTabStopDistance(static_cast<qreal>(twips) * m_edit->logicalDpiX() /
                                   TWIPS_PER_INCH);
}

int CRichEdit::GetTabStopPixels() const
{
    return m_edit ? static_cast<int>(m_edit->tabStopDistance()) : 0;
}

void CRichEdit::AppendText(const std::string& text, bool bold)
{
    if (!m_edit)
        return;
    QString plain = QString::fromStdString(text);
    plain.replace("\r\n", "\n");
    QTextCursor cursor(m_edit->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    cursor.insertText(plain, format);
}

void CRichEdit::SetCaretToEnd()
{
    if (!m_edit)
        return;
    QTextCursor cursor = m_edit->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_edit->setTextCursor(cursor);
}

void CRichEdit::Clear()
{
    if (m_edit)
        m_edit->clear();
}

std::string CRichEdit::GetText() const
{
    return m_edit ? m_edit->toPlainText().toStdString() : std::string();
}

int CRichEdit::GetCaretPosition() const
{
    return m_edit ? m_edit->textCursor().position() : -1;
}

bool CRichEdit::IsBoldAt(int offset) const
{
    if (!m_edit)
        return false;
    QTextCursor cursor(m_edit->document());
    cursor.setPosition(offset);
    // The format of the character after the offset.
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    // charFormat describes the character before the cursor, hence the step above: for offset 3 the
    // cursor stands at 4.
    return cursor.charFormat().fontWeight() >= QFont::Bold;
}
