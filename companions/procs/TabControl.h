// A tab control: the row of tabs and the frame of the display area below it. The pages are
// child dialogs that its owner places over the display area.
#pragma once

#include <QTabBar>
#include <QWidget>

#include <functional>

class CTabControl : public QWidget
{
  public:
    explicit CTabControl(QWidget* parent);
    int InsertItem(const QString& text);
    int GetCurSel() const { return m_tabs->currentIndex(); }
    void SetCurSel(int index);
    // The display area in the control's coordinates (TabCtrl_AdjustRect): below the tab
    // row, inside the frame.
    QRect GetDisplayArea() const;
    // Called after the user (or SetCurSel) changed the tab: previous and new index.
    void SetSelChange(std::function<void(int, int)> changed) { m_changed = std::move(changed); }
    QTabBar* TabBar() const { return m_tabs; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QTabBar* m_tabs;
    int m_current = -1;
    std::function<void(int, int)> m_changed;
};
