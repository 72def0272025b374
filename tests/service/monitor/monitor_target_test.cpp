// The monitor targets: numbered display names per file name, kept in their file.
#include "FileText.h"
#include "TempMachine.h"

#include "platform/files/DriveMap.h"
#include "service/monitor/MonitorTarget.h"

#include <filesystem>
#include <gtest/gtest.h>

TEST(MonitorTargets, ProgramsOfOneFileNameAreNumberedAndOthersStartAtOne)
{
    CTempMachine machine;
    CMonTargetList list;
    struct
    {
        const char* path;
        bool create;
        const char* name;
    } rows[] = {
        {"C:\\A\\tool.exe", true, "tool.exe(1)"},
        {"C:\\B\\TOOL.EXE", true, "TOOL.EXE(2)"}, // the same file name in any case
        {"c:\\a\\TOOL.exe", true, "tool.exe(1)"}, // the first one again
        {"C:\\A\\other.exe", true, "other.exe(1)"},
        {"C:\\C\\tool.exe", false, ""}, // asked, not made
        {"C:\\C\\tool.exe", true, "tool.exe(3)"},
        {"", true, ""},
        // A file name that would lead out of the log folder stays inside it.
        {"C:\\odd\\x/../../y", true, "x_.._.._y(1)"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(list.GetTargetName(row.path, row.create), row.name) << row.path;
    EXPECT_EQ(list.GetCount(), 5);
}

TEST(MonitorTargets, NamesAreKeptInTheFileAndNumbersGoOnFromThem)
{
    CTempMachine machine;
    std::filesystem::create_directories(machine.Path("Config"));
    const std::string file = *LinuxPathToWindows(machine.Path("Config")) + "\\QVMonTarget.xml";
    {
        CMonTargetList list;
        ASSERT_TRUE(list.Load(file, "MonitorTarget"));
        list.GetTargetName("C:\\A\\tool.exe");
        list.GetTargetName("C:\\B\\tool.exe");
        ASSERT_TRUE(list.Save());
    }
    const std::string text = ReadFileText(machine.Path("Config/QVMonTarget.xml"));
    EXPECT_NE(text.find("<PREFIX>tool.exe(2)</PREFIX>"), std::string::npos) << text;
    // A target of an older file has no name: it gets one when first asked.
    WriteFileText(machine.Path("Config/QVMonTarget.xml"),
                  text.substr(0, text.rfind("</Quillorvane>")) +
                      "<MonitorTarget ID=\"C:\\D\\tool.exe\"><CHECKSUM>0</CHECKSUM></MonitorTarget>"
                      "</Quillorvane>");
    CMonTargetList again;
    ASSERT_TRUE(again.Load(file, "MonitorTarget"));
    EXPECT_EQ(again.GetTargetName("C:\\B\\tool.exe", false), "tool.exe(2)");
    EXPECT_EQ(again.GetTargetName("C:\\A\\tool.exe", false), "tool.exe(1)");
    EXPECT_EQ(again.GetTargetName("C:\\C\\tool.exe"), "tool.exe(3)");
    EXPECT_EQ(again.GetTargetName("C:\\D\\tool.exe", false), "tool.exe(4)");
}
