/*
 * The tests start the built programs as real processes and judge them by exit code and standard
 * error. Install stores the ApplicationPath first, then RunProgram forks, runs the program with
 * its error output going into a pipe, collects that output and waits for the end. A wrong folder
 * must make the programs exit with 1: the desktop programs write the reason to standard error, the
 * service only to its log.
 */
#include "ChildProcess.h"
#include "ServiceDayFile.h"
#include "TempMachine.h"
#include "common/registry/ProductRegistry.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/registry/Registry.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
struct SRun
{
    // Stays -1 when the pipe could not be made and no program was started.
    int exitCode = -1;
    std::string errors; // stderr
};

SRun RunProgram(const std::string& name)
{
    const std::string path = std::string(QV_BIN_DIR) + "/" + name;
    int err[2];
    if (pipe(err) != 0)
        return {};
    const pid_t pid = ForkChild(
        [&]
        {
            // Standard error becomes the pipe's write end. Both originals are closed, since the
            // started program would inherit them.
            dup2(err[1], 2);
            close(err[0]);
            close(err[1]);
            char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
            execv(path.c_str(), argv);
            // Reached only when execv failed; a successful one does not return.
            return 127;
        });
    // Without this close the read below would never reach its end.
    close(err[1]);
    SRun run;
    // Reading comes before waiting, so a program that writes more than the pipe holds cannot block
    // for good.
    run.errors = ReadToEnd(err[0]);
    run.exitCode = WaitChild(pid);
    return run;
}

const char* const PROGRAMS[] = {"QuillorvaneSrv", "Quillorvane", "QVTray", "QVProcs"};
} // namespace

class ProgramStartTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A program that was not built is named here and does not surface later as a puzzling exit
        // code 127.
        for (const char* p : PROGRAMS)
            ASSERT_TRUE(fs::exists(std::string(QV_BIN_DIR) + "/" + p)) << p << " is not built";
    }

    void Install(const std::string& windowsFolder)
    {
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        ASSERT_EQ(key.SetStringValue("ApplicationPath", windowsFolder), ERROR_SUCCESS);
    }

    CTempMachine m_machine;
};

TEST_F(ProgramStartTest, EveryProgramPassesInItsInstallationFolder)
{
    // The added backslash is part of the test: the check must ignore it.
    Install(LinuxPathToWindows(QV_BIN_DIR).value() + "\\");
    for (const char* p : PROGRAMS)
    {
        // The service, the console and the tray go on to run once their check passed:
        // their starts are tested with them.
        if (std::string(p) != "QVProcs")
            continue;
        const SRun run = RunProgram(p);
        EXPECT_EQ(run.exitCode, 0) << p << ": " << run.errors;
        // Started without the tray's window, the centre only says who starts it.
        EXPECT_EQ(run.errors, std::string(p) == "QVProcs"
                                  ? "QVProcs: This program can only be started by the "
                                    "Quillorvane\nicon in the task bar status area.\n"
                                  : "")
            << p;
    }
}

TEST_F(ProgramStartTest, DesktopProgramsShowTheRefusalWithTheirCaption)
{
    Install("C:\\Elsewhere");
    const std::pair<const char*, const char*> programs[] = {
        {"Quillorvane", "Quillorvane"},
        {"QVTray", "QVTray"},
        {"QVProcs", "QVProcs"},
    };
    for (const auto& [program, caption] : programs)
    {
        const SRun run = RunProgram(program);
        EXPECT_EQ(run.exitCode, 1) << program;
        // The whole output is the caption, a colon and the reason on one line, so the same refusal
        // differs only in the caption.
        EXPECT_EQ(run.errors,
                  std::string(caption) + ": ApplicationPath is different from module file name!\n");
    }
}

TEST_F(ProgramStartTest, ServiceLogsTheRefusal)
{
    // The folder exists but does not hold the programs, so the path is refused while the log can
    // still be written below it.
    const std::string folder = m_machine.Path("installed");
    fs::create_directories(folder);
    Install(LinuxPathToWindows(folder).value());
    const SRun run = RunProgram("QuillorvaneSrv");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, ""); // nothing shown

    // The day's file in ErrorLog under the (wrong) installation folder.
    const std::string logs = folder + "/ErrorLog";
    const std::string text = ReadOnlyServiceDayFile(logs);
    // A search, so earlier lines in the file are allowed. Level and message must share a line,
    // because the dot does not match a line break.
    EXPECT_TRUE(std::regex_search(
        text, std::regex("\tCRITICAL\t.*ApplicationPath is different from module file "
                         "name!\r\n$")))
        << text;
}
