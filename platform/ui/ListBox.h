// The list box operations of the system's dialogs over a list box control of a dialog
// (GUI thread only).
#pragma once

#include "platform/ui/Window.h"

#include <string>

class QListWidget;

constexpr int LB_ERR = -1;

class CListBox
{
  public:
    explicit CListBox(HWND hwnd);
    bool IsValid() const { return m_list != nullptr; }

    int GetCount() const;
    // LB_ADDSTRING: the new line's index.
    int AddString(const std::string& text);
    // LB_DELETESTRING: the count left, LB_ERR for a bad index.
    int DeleteString(int index);
    void ResetContent();
    // LB_GETTEXT: false for a bad index.
    bool GetText(int index, std::string* text) const;
    int GetTopIndex() const;
    void SetTopIndex(int index);
    // LB_GETITEMHEIGHT; LB_ERR when it cannot be read (no line yet and no font).
    int GetItemHeight() const;
    int GetClientHeight() const;

  private:
    QListWidget* m_list;
};
