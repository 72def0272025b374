// A push button that draws an icon beside its text.
#pragma once

#include "platform/base/Types.h"

#include <QIcon>
#include <QPushButton>
#include <QRect>

class CSXButton : public QPushButton
{
  public:
    explicit CSXButton(QWidget* parent = nullptr);

    // The icon of a resource id at the size given; FALSE when the program has none.
    BOOL SetIcon(UINT iconId, int width, int height);
    // Sets the image margin, turns automatic layout on; the previous margin.
    int SetImagePosition(int margin);

    // Where the icon and the text go (for the drawing and for whoever checks it).
    QRect GetIconRect() const;
    QRect GetTextRect() const;
    bool HasIcon() const { return !m_icon.isNull(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QIcon m_icon;
    int m_iconWidth = 0;
    int m_iconHeight = 0;
    int m_imageMargin = 4;
    int m_imageGap = 8;
    bool m_autoLayout = true;
    bool m_lastFocus = false;
};
