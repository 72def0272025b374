// The list control's views: the report view (a tree view without branches) and, over it in
// the other three styles, the icon view. Inside the layer only.
#pragma once

#include "platform/ui/ListCtrlModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QTreeView>

// The keys a list hands its owner before it acts on them itself (0 for any other).
int ListKey(int qtKey);

// What both views of the control do alike: the mouse and the keys reach the owner, and the
// user's current row becomes the selection mark. Both views share one selection model.
template <class TBase> class CListCtrl::CItemView : public TBase
{
  public:
    CItemView(CListCtrl& owner, QWidget* parent) : TBase(parent), m_owner(&owner)
    {
        this->setSelectionBehavior(QAbstractItemView::SelectRows);
        this->setSelectionMode(QAbstractItemView::ExtendedSelection);
        this->setDragEnabled(false);
        this->setContextMenuPolicy(Qt::PreventContextMenu);
    }

    // The control ends before its widget may: it is then forgotten.
    void Forget() { m_owner = nullptr; }

  protected:
    // The user moved the current row (click or key): it becomes the selection mark. Qt
    // also moves its current row by itself (a first row, the focus), which is no mark.
    void TakeMark()
    {
        if (!m_owner || m_owner->m_model->pushing)
            return;
        const QModelIndex current = this->selectionModel()->currentIndex();
        if (current.isValid())
            m_owner->m_model->mark = current.row();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressPos = event->position().toPoint();
        m_pressButton = event->button();
        m_pressRow = this->indexAt(m_pressPos).row();
        if (m_owner && m_owner->m_events && event->button() == Qt::RightButton)
        {
            const QPoint global = event->globalPosition().toPoint();
            m_owner->m_events->OnRightButtonDown({global.x(), global.y()});
            // A right press moves the mark only; the selection stays for the menu.
            return;
        }
        TBase::mousePressEvent(event);
        TakeMark();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const bool right = event->button() == Qt::RightButton && m_pressButton == Qt::RightButton;
        m_pressButton = Qt::NoButton;
        if (right)
        {
            if (m_owner && m_owner->m_events)
                m_owner->m_events->OnRightClick(this->indexAt(event->position().toPoint()).row());
            return;
        }
        TBase::mouseReleaseEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (m_pressButton != Qt::NoButton && m_pressRow >= 0 && m_owner && m_owner->m_events &&
            (event->position().toPoint() - m_pressPos).manhattanLength() >=
                QApplication::startDragDistance())
        {
            const bool right = m_pressButton == Qt::RightButton;
            const int row = m_pressRow;
            m_pressButton = Qt::NoButton;
            m_owner->m_events->OnBeginDrag(row, right);
            return;
        }
        if (m_pressButton != Qt::RightButton)
            TBase::mouseMoveEvent(event);
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        const int row = this->indexAt(event->position().toPoint()).row();
        if (event->button() == Qt::LeftButton && row >= 0 && m_owner && m_owner->m_events)
        {
            m_owner->m_events->OnDoubleClick(row);
            return;
        }
        TBase::mouseDoubleClickEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        const int key = ListKey(event->key());
        if (key && m_owner && m_owner->m_events &&
            m_owner->m_events->OnKeyDown(key, (event->modifiers() & Qt::ShiftModifier) != 0))
            return;
        TBase::keyPressEvent(event);
        TakeMark();
    }

    CListCtrl* m_owner;

  private:
    QPoint m_pressPos;
    Qt::MouseButton m_pressButton = Qt::NoButton;
    int m_pressRow = -1;
};

// The widget: a tree view without branches (report view); in the other styles the icon
// view covers it, and the focus goes there.
class CListCtrl::CView : public CItemView<QTreeView>
{
  public:
    CView(CListCtrl& owner, QWidget* parent);

    void Forget();
    // Shows the rows in the style; the selection is the same in every style.
    void ApplyStyle(DWORD style, int imageSize);
    // The view the user sees now.
    QAbstractItemView* Shown();
    bool ShowsIcons() const;
    // Before the model goes: the icon view lets go of it first.
    void ReleaseModel();
    // Copies the control's selection into the (shared) selection model.
    void PushSelection();
    // The user changed the selection: the rows learn it.
    void PullSelection();

  protected:
    // Under the icon view the report view takes no input: what the icon view leaves goes on
    // to the window's parent, not here.
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    CIconView* m_icons = nullptr;
};
