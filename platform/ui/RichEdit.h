// The rich edit control of the system's dialogs: formatted text with bold runs and tab
// stops, its options (EM_SETOPTIONS) and the caret (GUI thread only).
#pragma once

#include "platform/ui/Window.h"

#include <string>

class QTextEdit;
class QWidget;

constexpr const char* RICHEDIT_CLASS = "RichEdit20A";

// EM_SETOPTIONS operations and options.
constexpr UINT ECOOP_SET = 1;
constexpr UINT ECOOP_OR = 2;
constexpr UINT ECOOP_AND = 3;
constexpr UINT ECOOP_XOR = 4;
constexpr DWORD ECO_AUTOVSCROLL = 0x00000040;
constexpr DWORD ECO_AUTOHSCROLL = 0x00000080;
constexpr DWORD ECO_READONLY = 0x00000800;
constexpr DWORD ECO_SAVESEL = 0x00008000;

// Twips per inch: tab stops are given in twips.
constexpr int TWIPS_PER_INCH = 1440;

// The factory of a dialog template's custom control (CControlTemplate::create); the control
// starts with ECO_AUTOVSCROLL and ECO_AUTOHSCROLL, as its template would give it.
QWidget* CreateRichEditControl(QWidget* parent);

class CRichEdit
{
  public:
    explicit CRichEdit(HWND hwnd);
    bool IsValid() const { return m_edit != nullptr; }

    // EM_SETOPTIONS: the options after the operation. ECO_READONLY makes it read-only,
    // ECO_AUTOHSCROLL keeps lines unbroken (scrolled sideways), otherwise they wrap.
    DWORD SetOptions(UINT operation, DWORD options);
    DWORD GetOptions() const;
    // PARAFORMAT's tab stops: one every `twips` from the left edge.
    void SetTabStop(int twips);
    // EM_SETSEL to the end, then EM_SETCHARFORMAT (bold or not) and EM_REPLACESEL.
    void AppendText(const std::string& text, bool bold);
    // The caret to the end of the text (EM_SETSEL -1, -1).
    void SetCaretToEnd();
    void Clear();

    // The plain text (line breaks as "\n"), the character offset of the caret, and whether
    // the character at an offset is drawn bold.
    std::string GetText() const;
    int GetCaretPosition() const;
    bool IsBoldAt(int offset) const;
    int GetTabStopPixels() const;

  private:
    QTextEdit* m_edit;
};
