// Tests of holds run once with each method the machine offers, and tests of the freezer's
// hold groups (header only: the test programs are made of their *_test.cpp files).
#pragma once

#include "TempMachine.h"

#include "platform/files/MachineRoot.h"
#include "platform/process/ProcessHold.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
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

// Holds with the cgroup freezer, where the machine offers it; the cgroup v2 mount is known.
class CFreezerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        SetMachineSetting("ProcessHoldMethod", "freezer");
        if (GetProcessHoldMethod() != EHoldMethod::Freezer)
            GTEST_SKIP() << "the kernel offers no writable cgroup v2 freezer here";
        std::ifstream mounts("/proc/self/mounts");
        std::string dev, point, type, rest;
        while (mounts >> dev >> point >> type && std::getline(mounts, rest))
            if (type == "cgroup2")
                m_mount = point;
    }
    static std::string GroupOf(DWORD pid)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cgroup");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("0::", 0) == 0)
                return line.substr(3);
        return {};
    }
    std::string Events(const std::string& group) const
    {
        std::ifstream in(m_mount + group + "/cgroup.events");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    CTempMachine m_machine;
    std::string m_mount;
};
