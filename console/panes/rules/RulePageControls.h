// Controls of the rule pages that the dialog templates' kinds do not make (a multi-line
// edit; radio buttons and group boxes are the dialogs' own), and the notifications they send their
// dialog as WM_COMMAND: BN_CLICKED for a click on a radio button, CBN_SELCHANGE when the user picks
// an entry of a drop-down list (not when the program sets one).
#pragma once

#include "console/panes/dialogs/DialogControls.h"
#include "platform/ui/Dialog.h"

#include <initializer_list>
#include <string>

constexpr WORD CBN_SELCHANGE = 1;

CControlTemplate MultiLineEditControl(int id, int x, int y, int width, int height);

// Once, when the dialog starts.
void ForwardClicks(HWND dialog, std::initializer_list<int> ids);
void ForwardSelectionChange(HWND dialog, int id);

// A radio button's check (also off, which an exclusive button does not allow by itself).
void SetRadioCheck(HWND dialog, int id, BOOL checked);
BOOL IsRadioChecked(HWND dialog, int id);
// The text of an edit of either kind.
std::string GetEditText(HWND dialog, int id);
void SetEditText(HWND dialog, int id, const std::string& text);
// The chosen index of a drop-down list (-1: none); setting it sends no notification.
int GetDropDownIndex(HWND dialog, int id);
void SetDropDownIndex(HWND dialog, int id, int index);
