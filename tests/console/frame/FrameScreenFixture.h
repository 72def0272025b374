// The console's main window on the test's display (the test is skipped without one): the
// base of the screenshot tests that look at the main window.
#pragma once

#include "FrameFixture.h"
#include "XvfbDisplay.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "console/shell/QuillorvaneFrame.h"

class CFrameScreenFixture : public CFrameFixture
{
  protected:
    void SetUp() override
    {
        if (!CXvfbDisplay::Get().IsRunning())
            GTEST_SKIP() << CXvfbDisplay::Get().GetReason();
        CFrameFixture::SetUp();
    }

    // Where a widget lies in the main window.
    QRect Place(QWidget* widget) const
    {
        return QRect(widget->mapTo(m_frame->GetWidget(), QPoint(0, 0)), widget->size());
    }
    // The pane the frame shows, as the kind asked for (none when it is another).
    template <class T> T* ActivePane() const
    {
        return dynamic_cast<T*>(m_frame->GetPaneFrame()->GetActivePane());
    }
};
