// What the property pages share: their read-only texts, the red note and the bold font.
#pragma once

#include "platform/ui/Dialog.h"

#include <QColor>

#include <string>
#include <vector>

class CRichEdit;
class QWidget;

constexpr int PAGE_WIDTH = 380;
constexpr int PAGE_HEIGHT = 400;

// Registers a page's dialog template: PAGE_WIDTH by PAGE_HEIGHT with that caption.
void RegisterPageTemplate(UINT id, const std::string& caption,
                          std::vector<CControlTemplate> controls);

// A read-only rich edit (keeps its selection) with a tab stop at one inch.
CControlTemplate PageRichEdit(int id, int x, int y, int width, int height);
// Gives a rich edit of PageRichEdit its options once the page exists.
void InitPageRichEdit(CRichEdit& edit);
// A static of several lines that wraps its text.
CControlTemplate PageNote(int id, int x, int y, int width, int height, bool hidden);
// A static that shows an icon resource; its name is "#<id>".
CControlTemplate PageIcon(int id, UINT icon, int x, int y);
// The icon a page's static shows from now on.
void SetPageIcon(QWidget* control, UINT icon);
// The static's text colour.
void SetTextColour(QWidget* control, const QColor& colour);
void SetBold(QWidget* control);
// Appends text in a colour to a page's rich edit.
void AppendColouredText(QWidget* richEdit, const std::string& text, const QColor& colour);

// Red notes and blocked verdicts, green allowed ones.
inline const QColor NOTE_RED(255, 0, 0);
inline const QColor ALLOWED_GREEN(0, 127, 0);
