/*
 * Connects the user-interface thread host to the GUI thread. StartUserInterface installs the host
 * only once a GUI thread exists, because the host passes its work there.
 */
#include "common/ui/UiHost.h"

#include "common/threads/UiThreadHost.h"
#include "platform/ui/GuiThread.h"

namespace
{
class CGuiThreadHost : public IUiThreadHost
{
  public:
    LRESULT RunOnGuiThread(const std::function<LRESULT()>& work) override
    {
        LRESULT result = 0;
        QvUi::RunOnGuiThread(work, &result);
        return result;
    }
};

// Installed by address, so it has static lifetime.
CGuiThreadHost g_host;
} // namespace

void InstallUiThreadHost()
{
    SetUiThreadHost(&g_host);
}

BOOL StartUserInterface(bool attachToCaller)
{
    const BOOL ok = attachToCaller ? QvUi::AttachGuiThread() : QvUi::StartGuiThread();
    if (ok)
        InstallUiThreadHost();
    return ok;
}
