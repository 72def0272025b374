/*
 * Runs the process helper functions on a real cat child, first alive and then ended, and checks
 * both the text and the status they give. The child reads from a pipe, so it lives until the test
 * closes its input, which sets the order of each test: queries on the living process first, then
 * the close and the wait, then the queries that must fail. Buffers too small for the text show how
 * each function cuts it.
 */
#include "../process/ChildFixture.h"
#include "TempMachine.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/ProcessHelperLib.h"
#include "platform/files/DriveMap.h"
#include "platform/process/CommandLine.h"

#include <cstdarg>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// Global because the trace callback is a plain function without a context argument; tests clear it
// before they count.
std::vector<std::string> g_traced;

void Trace(const char* file, int line, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 511 characters and the NUL.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_traced.push_back(std::string(file) + ":" + std::to_string(line) + " " + text);
}

class HelperLibTest : public ::testing::Test
{
  protected:
    CTempMachine m_machine;
};
} // namespace

TEST_F(HelperLibTest, ImagePathWithItsStatusCodes)
{
    CPipedChild child("C:\\bin\\cat");
    ASSERT_TRUE(child.Started());
    // Links are resolved first, as the image path names the real file even where /bin/cat is a
    // link.
    const std::string expected =
        ProgramPathToWindows(std::filesystem::canonical("/bin/cat").string()).value_or("");
    WCHAR buf[261] = {};
    DWORD status = 99;
    // The size is in bytes, here 522 for 261 units.
    WCHAR* p = GetProcessImagePath(child.Process(), buf, sizeof buf, &status);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(Utf16ToUtf8(p), expected);

    // Cut to the buffer: 111, the start of the path, NUL-terminated.
    WCHAR small[6] = {};
    // Twelve bytes hold five characters and the NUL.
    p = GetProcessImagePath(child.Process(), small, sizeof small, &status);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(status, ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(Utf16ToUtf8(p), expected.substr(0, 5));

    child.CloseInput();
    ASSERT_TRUE(child.Process().WaitForExit(10000));
    g_traced.clear();
    SetTraceCallback(&Trace);
    // The handle is still open, but the process behind it has ended.
    EXPECT_EQ(GetProcessImagePath(child.Process(), buf, sizeof buf, &status), nullptr);
    EXPECT_EQ(status, STATUS_PROCESS_IS_TERMINATING);
    SetTraceCallback(nullptr);
    ASSERT_EQ(g_traced.size(), 1u);
    EXPECT_NE(g_traced[0].find("ProcessHelperLib.cpp:"), std::string::npos);
    EXPECT_EQ(GetProcessImagePath(child.Process(), buf, sizeof buf, &status), nullptr);
    EXPECT_EQ(g_traced.size(), 1u) << "no trace once the callback is cleared";
    EXPECT_EQ(GetProcessImagePath(CProcessHandle(), buf, sizeof buf, &status), nullptr);
    EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
}

TEST_F(HelperLibTest, CommandLineWithZeroOr234AndTheSizeNeeded)
{
    CPipedChild child("\"C:\\bin\\cat\" -u -");
    ASSERT_TRUE(child.Started());
    // The first argument is the program as it was started, in its Windows form.
    const std::string expected =
        QuoteCommandLineProgram(ProgramPathToWindows("/bin/cat").value_or("")) + " -u -";
    WCHAR buf[1025] = {};
    DWORD size = 2050;
    ASSERT_EQ(GetProcessCommandLine(child.Process(), buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(Utf16ToUtf8(buf), expected);
    // The size comes back in bytes and counts the NUL.
    EXPECT_EQ(size, (expected.size() + 1) * 2);

    WCHAR small[4] = {};
    // Eight bytes: three characters and the NUL. The size returned is still that of the whole
    // text.
    size = sizeof small;
    EXPECT_EQ(GetProcessCommandLine(child.Process(), small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, (expected.size() + 1) * 2);
    EXPECT_EQ(Utf16ToUtf8(small), expected.substr(0, 3));

    child.CloseInput();
    ASSERT_TRUE(child.Process().WaitForExit(10000));
    // Set again because the call before overwrote it with the size needed.
    size = 2050;
    EXPECT_EQ(GetProcessCommandLine(child.Process(), buf, &size), ERROR_INVALID_PARAMETER);
}
