// The host of tests that start console programs: the service's real RPC server, rule manager
// and process monitor on the scripted device in the test's process, the local service seen
// running by the service control manager, the consoles' log folder, and no tip of the day.
#pragma once

#include "../frame/FrameFixture.h"
#include "ConsoleProgram.h"
#include "FileText.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>

class CConsoleHostTest : public CFrameFixture
{
  protected:
    void SetUp() override
    {
        CFrameFixture::SetUp();
        // The console checks its folder as the system names its program (links resolved).
        ASSERT_TRUE(ProductValue::ApplicationPath.Set(
            *LinuxPathToWindows(std::filesystem::canonical(QV_BIN_DIR).string())));
        ASSERT_NO_FATAL_FAILURE(UseServiceLogFolder(m_machine));
        ASSERT_NO_FATAL_FAILURE(StartService());
        ASSERT_NO_FATAL_FAILURE(MarkLocalServiceRunning(m_machine.Path("app/QuillorvaneSrv")));
        ASSERT_NO_FATAL_FAILURE(TurnOffStartupTips());
    }

    // Every line the consoles logged.
    std::string LogText() { return ServiceLogText(m_machine); }
};
