/*
 * Passes start-up errors to a replaceable process-wide function, or to stderr when none is set.
 * The lock guards only the stored function, not its run.
 */
#include "common/registry/ShowError.h"

#include <cstdio>
#include <mutex>

namespace
{
std::mutex g_lock;
ShowErrorFunction g_function;

void WriteToStderr(OwnerWindow, const std::string& text, const std::string& caption)
{
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}
} // namespace

ShowErrorFunction SetShowErrorFunction(ShowErrorFunction function)
{
    std::lock_guard<std::mutex> guard(g_lock);
    ShowErrorFunction previous = std::move(g_function);
    g_function = std::move(function);
    return previous;
}

void ShowError(OwnerWindow owner, const std::string& text, const std::string& caption)
{
    ShowErrorFunction function;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // Calling a copy after the lock is released lets the function show a box for long, or call
        // back into this module, without a deadlock.
        function = g_function;
    }
    if (function)
        function(owner, text, caption);
    else
        WriteToStderr(owner, text, caption);
}
