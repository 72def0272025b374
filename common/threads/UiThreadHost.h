// The seam between the system's user-interface threads and the process's one GUI thread.
// A user-interface thread is a logical thread: its windows live on the GUI thread (the
// user-interface layer implements IUiThreadHost there), and the thread itself waits for
// their results.
#pragma once

#include "platform/base/Types.h"

#include <functional>

class IUiThreadHost
{
  public:
    // Runs work on the GUI thread and returns its result; the calling thread blocks
    // meanwhile. Called from the GUI thread itself it runs the work at once.
    virtual LRESULT RunOnGuiThread(const std::function<LRESULT()>& work) = 0;

  protected:
    ~IUiThreadHost() = default;
};

// The process's host; nullptr when the program has no GUI thread.
void SetUiThreadHost(IUiThreadHost* host);
IUiThreadHost* GetUiThreadHost();

// Runs a user-interface thread's window work on the GUI thread and gives back its result.
// FALSE with ERROR_INVALID_STATE when the process has no GUI thread (windows could not
// exist), so callers report it instead of showing nothing silently.
BOOL RunOnUiThread(const std::function<LRESULT()>& work, LRESULT* result);
