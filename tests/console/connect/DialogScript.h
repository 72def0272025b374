// A person at the console's modal dialogs: each step waits for a new window of its title to
// be shown and acts on it. Steps run in order inside the dialogs' own loops; a dialog that a
// step left open past the deadline is ended with -2, so a hanging dialog fails the test.
#pragma once

#include "platform/ui/Dialog.h"

#include <QTimer>

#include <functional>
#include <string>
#include <vector>

class CDialogScript
{
  public:
    struct CStep
    {
        std::string title;
        std::function<void(HWND)> act;
    };

    explicit CDialogScript(std::vector<CStep> steps, int deadlineMs = 60000)
        : m_steps(std::move(steps)), m_deadlineMs(deadlineMs)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start(10);
    }

    // The steps that have run.
    size_t Done() const { return m_next; }
    // Dialogs that opened when no step was left for them (ended with IDCANCEL).
    int Unexpected() const { return m_unexpected; }

  private:
    void Poll()
    {
        for (const CWindowInfo& window : GetTopLevelWindows(0))
        {
            if (window.className != "#32770" || !window.visible || window.hwnd == m_last)
                continue;
            if (m_next >= m_steps.size())
            {
                ++m_unexpected;
                m_last = window.hwnd;
                EndDialog(window.hwnd, IDCANCEL);
                return;
            }
            if (window.title != m_steps[m_next].title)
                continue;
            m_last = window.hwnd;
            const HWND hwnd = window.hwnd;
            m_steps[m_next++].act(hwnd);
            QTimer::singleShot(m_deadlineMs,
                               [hwnd]
                               {
                                   if (IsWindow(hwnd))
                                       EndDialog(hwnd, -2);
                               });
            return;
        }
    }

    std::vector<CStep> m_steps;
    int m_deadlineMs;
    size_t m_next = 0;
    HWND m_last = 0;
    int m_unexpected = 0;
    QTimer m_timer;
};
