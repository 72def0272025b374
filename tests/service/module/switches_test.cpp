// The service program's switches: each one, in any letter case, after "-" or "/"; a switch
// counts only as the last thing on the line; unknown switches run the program plainly.
#include "service/module/ServiceEntry.h"

#include <gtest/gtest.h>

namespace
{
struct SRow
{
    const char* line;
    EServiceAction action;
    bool service;
    bool console;
    bool invokeClient;
};
} // namespace

TEST(ServiceSwitchesTest, EachSwitchInAnyCaseAndOnlyAsTheLastThingOnTheLine)
{
    const SRow rows[] = {
        {"", EServiceAction::Run, false, false, false},
        {"/UnregServer", EServiceAction::UnregServer, false, false, false},
        {"-unregserver", EServiceAction::UnregServer, false, false, false},
        {"/RegServer", EServiceAction::RegServer, false, false, false},
        {"-REGSERVER", EServiceAction::RegServer, false, false, false},
        {"/Service", EServiceAction::Service, false, false, false},
        {"-sErViCe", EServiceAction::Service, false, false, false},
        {"/AsService", EServiceAction::Run, true, false, false},
        {"-asservice", EServiceAction::Run, true, false, false},
        {"/AsServiceConsole", EServiceAction::Run, true, true, false},
        {"-ASSERVICECONSOLE", EServiceAction::Run, true, true, false},
        {"/InvokeClient", EServiceAction::Run, false, false, true},
        {"-invokeclient", EServiceAction::Run, false, false, true},
        // A switch followed by anything is not one: the program runs plainly.
        {"/AsService /x", EServiceAction::Run, false, false, false},
        {"/AsService extra", EServiceAction::Run, false, false, false},
        {"/Service /AsService", EServiceAction::Run, true, false, false},
        {"/AsService /Service", EServiceAction::Service, false, false, false},
        // The last one counts, also when another precedes it.
        {"/Unknown /AsServiceConsole", EServiceAction::Run, true, true, false},
        {"/nothing -RegServer", EServiceAction::RegServer, false, false, false},
        // Unknown switches and plain words.
        {"/Install", EServiceAction::Run, false, false, false},
        {"AsService", EServiceAction::Run, false, false, false},
        {"/", EServiceAction::Run, false, false, false},
        {"//AsService", EServiceAction::Run, true, false, false},
        {"/As Service", EServiceAction::Run, false, false, false},
        // The next look starts at any later "-" or "/".
        {"/x-AsService", EServiceAction::Run, true, false, false},
    };
    for (const auto& r : rows)
    {
        const CServiceCommandLine c = ParseServiceCommandLine(r.line);
        EXPECT_EQ(c.action, r.action) << r.line;
        EXPECT_EQ(c.service, r.service) << r.line;
        EXPECT_EQ(c.console, r.console) << r.line;
        EXPECT_EQ(c.invokeClient, r.invokeClient) << r.line;
    }
}

TEST(ServiceSwitchesTest, TheCommandLineIsTheArgumentsAfterTheProgramAsWindowsGivesThem)
{
    char program[] = "/opt/qv/QuillorvaneSrv";
    char asService[] = "/AsService";
    char spaced[] = "/As Service";
    char* one[] = {program, asService, nullptr};
    char* two[] = {program, spaced, nullptr};
    char* none[] = {program, nullptr};
    EXPECT_EQ(ServiceCommandLineOf(2, one), "/AsService");
    EXPECT_EQ(ServiceCommandLineOf(2, two), "\"/As Service\"");
    EXPECT_EQ(ServiceCommandLineOf(1, none), "");
    // The program's own path (with its slashes) is never read as a switch.
    EXPECT_EQ(ParseServiceCommandLine(ServiceCommandLineOf(1, none)).service, false);
    EXPECT_EQ(ParseServiceCommandLine(ServiceCommandLineOf(2, one)).service, true);
    EXPECT_EQ(ParseServiceCommandLine(ServiceCommandLineOf(2, two)).service, false);
}
