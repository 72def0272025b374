// The look of the blocked-process dialog (203) and of the question about an installation's
// child processes (218): their templates, icons, colours, fonts, links and header band. The
// dialogs' behaviour is in ResumeTerminateDlg.cpp; what is drawn is here (GUI thread).
#pragma once

#include "platform/ui/Window.h"

#include <string>
#include <utility>
#include <vector>

// RGB(255, 255, 222): the dialog's background; RGB(128, 0, 0): its header band.
constexpr DWORD RT_BACKGROUND_RGB = 0xFFFFDE;
constexpr DWORD RT_BAND_RGB = 0x800000;
constexpr int RT_BAND_HEIGHT = 50;

// Templates 203 and 218 and icons 205, 206 and 219 (once per process; the icons once it
// is called on the GUI thread, before the dialogs are made).
void RegisterResTermTemplates();

// What OnInitDialog gives dialog 203 before its texts: a frameless window with the
// background colour and the header band, the bold font on "Reason:" and the reason (red),
// the links' styles and tooltips, the maker's task-list address on its link, icon 205 for
// the window and 206 on its close button.
void ApplyResumeTerminateLook(HWND dialog, const std::string& taskListAddress);
// A link's new text (CHyperLink::SetLinkText: sized to it).
void SetDialogLinkText(HWND link, const std::string& text);
// The compact layout: the dialog ends at the top of the control.
void CutDialogAt(HWND dialog, int controlId);
// The rich edit of process information: read-only, lines that wrap, one tab stop at 1440
// twips, the labelled lines with bold labels, the caret at the end.
void ShowProcessLines(HWND richEdit, const std::vector<std::pair<std::string, std::string>>& lines);

// The keyboard focus to a control of the dialog.
void FocusDialogControl(HWND dialog, int id);

// What OnInitDialog gives dialog 218: its icon 219.
void ApplyAskResumeLook(HWND dialog);
// MessageBeep(MB_ICONEXCLAMATION).
void BeepExclamation();
