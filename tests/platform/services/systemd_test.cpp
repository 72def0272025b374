// The systemd backend as far as this machine can show it without systemd: the unit it
// writes, the status texts it keeps the check point and wait hint in, and the manager
// choice of "ServiceManager".
#include "TempMachine.h"

#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/services/ServiceControl.h"
#include "platform/services/ServiceRecords.h"
#include "platform/services/SystemdUnit.h"

#include <gtest/gtest.h>
#include <systemd/sd-daemon.h>

namespace
{
// Gives the tests one service record in which just the image path varies. Its dependencies name
// two services, but BuildSystemdUnit is handed the services to order after as a second argument,
// so these two names do not show up in the units checked below.
CServiceRecord Record(const std::string& imagePath)
{
    CServiceRecord r;
    r.name = "QuillorvaneSrv";
    r.type = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
    r.start = SERVICE_AUTO_START;
    r.imagePath = imagePath;
    r.displayName = "QuillorvaneSrv";
    r.description = "Monitors process activities and optionally suspends disallowed processes.";
    r.dependencies = {"MVObSrvr1", "MVFileSv2"};
    return r;
}

// The value of the unit's line "key=", empty when missing.
std::string Line(const std::string& unit, const std::string& key)
{
    // The newline in front ties the key to the start of a line, so "Type" cannot match inside
    // another value. The first match wins, and a key on the unit's very first line would not be
    // found.
    const size_t at = unit.find("\n" + key + "=");
    if (at == std::string::npos)
        return {};
    // Skips the newline, the key and the equals sign: for "Type" found at 10 the value starts at
    // 10 + 4 + 2 = 16. If no newline follows, the huge length makes substr stop at the end of the
    // text.
    const size_t from = at + key.size() + 2;
    return unit.substr(from, unit.find('\n', from) - from);
}
} // namespace

class SystemdUnitTest : public ::testing::Test
{
  protected:
    // gtest builds a new fixture for each test, so a setting stored by one test is made on a
    // machine of its own.
    CTempMachine m_machine;
};

TEST_F(SystemdUnitTest, TheServiceUnitIsANotifyServiceRunFromItsFullPathAfterTheMounts)
{
    const auto unit =
        BuildSystemdUnit(Record("\"C:\\opt\\Quillorvane\\QuillorvaneSrv.exe\" /AsService"), {});
    ASSERT_TRUE(unit);
    // rfind with position 0 can match at index 0 alone, which makes this a test for the prefix.
    EXPECT_EQ(unit->rfind("[Unit]\n", 0), 0u);
    EXPECT_EQ(Line(*unit, "Description"),
              "Monitors process activities and optionally suspends disallowed processes.");
    EXPECT_EQ(Line(*unit, "Type"), "notify");
    EXPECT_EQ(Line(*unit, "NotifyAccess"), "main");
    // The C: drive becomes the Linux root, and each word gets its own pair of quotes.
    EXPECT_EQ(Line(*unit, "ExecStart"), "\"/opt/Quillorvane/QuillorvaneSrv.exe\" \"/AsService\"");
    EXPECT_EQ(Line(*unit, "After"), "local-fs.target systemd-modules-load.service");
    // Line gives the same empty text for a missing key and for an empty value, so this accepts
    // either.
    EXPECT_EQ(Line(*unit, "Requires"), "");
    EXPECT_EQ(Line(*unit, "KillSignal"), "SIGTERM");
    EXPECT_EQ(Line(*unit, "Restart"), "no");
    EXPECT_EQ(Line(*unit, "WantedBy"), "multi-user.target");
    // A test's machine root goes with the service; the system's own needs no line.
    EXPECT_EQ(Line(*unit, "Environment"), "\"QV_MACHINE=" + GetMachineRoot() + "\"");
    EXPECT_NE(unit->find("[Service]\n"), std::string::npos);
    EXPECT_NE(unit->find("[Install]\n"), std::string::npos);
}

TEST_F(SystemdUnitTest, WordsAreQuotedSoThatSystemdGivesThemBackAndUnsafeLinesAreRefused)
{
    // In ExecStart systemd reads % as a specifier and $ as a variable, so both are doubled: 50%
    // becomes 50%% and $HOME becomes $$HOME. Path translation is for the program word alone; the
    // argument x\y keeps its backslash, written twice because systemd unescapes it.
    struct Row
    {
        const char* imagePath;
        const char* execStart; // nullptr: refused
    } rows[] = {
        {"\"C:\\Program Files\\QV\\Srv.exe\" /AsService",
         "\"/Program Files/QV/Srv.exe\" \"/AsService\""},
        {"\"C:\\q\\Srv.exe\" 50% $HOME a\\\"b", "\"/q/Srv.exe\" \"50%%\" \"$$HOME\" \"a\\\"b\""},
        {"\"C:\\q\\back\\slash.exe\" x\\y", "\"/q/back/slash.exe\" \"x\\\\y\""},
        {"Srv.exe /AsService", nullptr}, // no full path: no search for the program
        {"\"C:\\q\\Srv.exe\" \"a\nExecStartPre=/bin/sh\"", nullptr}, // a second line
        {"\"C:\\q\\Srv.exe\" \"tab\there\"", nullptr},
        {"", nullptr},
    };
    for (const auto& r : rows)
    {
        const auto unit = BuildSystemdUnit(Record(r.imagePath), {});
        if (!r.execStart)
        {
            EXPECT_FALSE(unit) << r.imagePath;
            continue;
        }
        // Must be an ASSERT, since the next line dereferences the unit.
        ASSERT_TRUE(unit) << r.imagePath;
        EXPECT_EQ(Line(*unit, "ExecStart"), r.execStart) << r.imagePath;
    }
}

TEST_F(SystemdUnitTest, ServicesItDependsOnAreOrderedAndRequired)
{
    CServiceRecord r = Record("\"C:\\q\\Srv.exe\"");
    // If the newline were kept, the second half would become an ExecStart line in the [Unit] part,
    // ahead of the real one, and Line would return /bin/false below.
    r.description = "Line one\nExecStart=/bin/false 100%";
    const auto unit = BuildSystemdUnit(r, {"Helper"});
    ASSERT_TRUE(unit);
    EXPECT_EQ(Line(*unit, "After"), "local-fs.target systemd-modules-load.service Helper.service");
    EXPECT_EQ(Line(*unit, "Requires"), "Helper.service");
    // A description stays one line, its specifiers escaped.
    EXPECT_EQ(Line(*unit, "Description"), "Line one ExecStart=/bin/false 100%%");
    EXPECT_EQ(Line(*unit, "ExecStart"), "\"/q/Srv.exe\"");
    // A space separates names in After and Requires, so this one would be read as two units; the
    // build is refused instead.
    EXPECT_FALSE(BuildSystemdUnit(r, {"bad name"}));
}

TEST_F(SystemdUnitTest, StatusTextsCarryTheCheckPointAndWaitHint)
{
    struct Row
    {
        DWORD state, checkPoint, waitHint, exitCode;
        const char* text;
    } rows[] = {
        {SERVICE_START_PENDING, 3, 30000, 0, "Start pending: check point 3, wait hint 30000 ms"},
        {SERVICE_STOP_PENDING, 1, 4000, 0, "Stop pending: check point 1, wait hint 4000 ms"},
        {SERVICE_RUNNING, 0, 0, 0, "Running"},
        {SERVICE_STOPPED, 0, 0, 1066, "Stopped: exit code 1066"},
    };
    // Each row makes a round trip: the text is built from the numbers and then parsed back into
    // them.
    for (const auto& r : rows)
    {
        const std::string text = SystemdStatusText(r.state, r.checkPoint, r.waitHint, r.exitCode);
        EXPECT_EQ(text, r.text);
        // Starting from 99 shows that the parser writes zeros itself when the text holds no check
        // point or hint, as with "Running". The 1066 of the stopped row must not be taken for
        // either number.
        DWORD cp = 99, hint = 99;
        ParseSystemdStatusText(text, cp, hint);
        const bool pending = r.state == SERVICE_START_PENDING || r.state == SERVICE_STOP_PENDING;
        EXPECT_EQ(cp, pending ? r.checkPoint : 0u) << text;
        EXPECT_EQ(hint, pending ? r.waitHint : 0u) << text;
    }
}

TEST_F(SystemdUnitTest, TheManagerComesFromTheSettingAndAutoKeepsTestRootsToTheLayer)
{
    struct Row
    {
        const char* setting;
        EServiceManager expected;
    } rows[] = {
        {"systemd", EServiceManager::Systemd},
        {"SYSTEMD", EServiceManager::Systemd},
        {"layer", EServiceManager::Layer},
        {"auto", EServiceManager::Layer}, // a machine root of a test is never the system's
        {"", EServiceManager::Layer},
    };
    for (const auto& r : rows)
    {
        // The setting changes between rows within one process, so GetServiceManager has to follow
        // the current value and not one remembered from the first call.
        ASSERT_TRUE(SetMachineSetting("ServiceManager", r.setting));
        EXPECT_EQ(GetServiceManager(), r.expected) << r.setting;
    }
}
