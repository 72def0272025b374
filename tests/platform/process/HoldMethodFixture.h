// Tests of holds run once with each method the machine offers (header only: the test
// programs are made of their *_test.cpp files).
#pragma once

#include "TempMachine.h"

#include "platform/files/MachineRoot.h"
#include "platform/process/ProcessHold.h"

#include <gtest/gtest.h>
#include <string>

class CHoldMethodTest : public ::testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        SetMachineSetting("ProcessHoldMethod", GetParam());
        if (std::string(GetParam()) == "freezer" && GetProcessHoldMethod() != EHoldMethod::Freezer)
            GTEST_SKIP() << "the kernel offers no writable cgroup v2 freezer here";
    }
    CTempMachine m_machine;
};
