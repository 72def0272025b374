// A rule manager made without folders takes the machine's own.
#include "TempMachine.h"

#include "platform/files/SystemFolders.h"
#include "service/rules/RuleManager.h"

#include <gtest/gtest.h>

TEST(RuleManagerDefaults, TheSystemFolderIsTheMachinesOwn)
{
    CTempMachine machine;
    CRuleManagerSetup setup;
    setup.applicationFolder = "C:\\app";
    const CRuleManager manager(setup);
    EXPECT_EQ(GetSystemFolder(), manager.GetSystemFolder());
    EXPECT_FALSE(manager.GetSystemFolder().empty());
}
