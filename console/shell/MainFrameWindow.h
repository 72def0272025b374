// Between the files of the main frame: its top-level window.
#pragma once

#include "console/shell/MainFrame.h"

#include <QCloseEvent>
#include <QMainWindow>
#include <QResizeEvent>

// The window itself: closing asks the frame, resizing keeps the bottom pane's height.
class CMainFrame::CWindow : public QMainWindow
{
  public:
    explicit CWindow(CMainFrame& frame) : m_frame(frame) {}

  protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (!m_frame.SaveHostConfiguration() ||
            (m_frame.m_app && !m_frame.m_app->SaveHostConfiguration()))
        {
            event->ignore();
            return;
        }
        if (m_frame.m_app)
            m_frame.m_app->DisconnectFromHost();
        m_frame.SaveWindowState();
        event->accept();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QMainWindow::resizeEvent(event);
        m_frame.OnSize();
    }

  private:
    CMainFrame& m_frame;
};
