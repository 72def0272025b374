// The hourglass for as long as the object lives.
#pragma once

#include "platform/ui/Window.h"

struct CWaitCursor
{
    CWaitCursor() { BeginWaitCursor(); }
    ~CWaitCursor() { EndWaitCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};
