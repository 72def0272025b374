// The shared library as a program loads it: its classes and functions found by name,
// nothing of the layer leaking out, and exactly three functions taken from the registry
// library.
#include "ChildProcess.h"

#include <cstdio>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace
{
const std::string LIBRARY = std::string(QV_BIN_DIR) + "/libSdmExtend.so";
const std::string BRENNUK = std::string(QV_BIN_DIR) + "/libBrennuk.so";

// The dynamic symbols of a file as the binary tools list them: defined ones, or undefined.
std::set<std::string> DynamicSymbols(const std::string& path, bool defined)
{
    const std::string command = std::string("/usr/bin/nm -D --format=posix ") +
                                (defined ? "--defined-only '" : "--undefined-only '") + path + "'";
    std::set<std::string> names;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe))
    {
        std::string text = line;
        const size_t blank = text.find(' ');
        if (blank == std::string::npos)
            continue;
        // "name type [value size]"; undefined names carry their version ("@...").
        std::string name = text.substr(0, blank);
        name = name.substr(0, name.find('@'));
        names.insert(name);
    }
    ::pclose(pipe);
    return names;
}
} // namespace

TEST(SdmExtendExports, ClassesAndFunctionsOnly)
{
    const auto exported = DynamicSymbols(LIBRARY, true);
    ASSERT_FALSE(exported.empty());
    const std::vector<std::string> prefixes = {"_Z14SdmSetModalWnd",
                                               "_Z14SdmGetModalWnd",
                                               "_Z13SdmMessageBox",
                                               "_Z13SdmCheckAbort",
                                               "_Z18IsRunningAsService",
                                               "_Z19SetRunningAsService",
                                               "_Z15SdmGetHttpProxy",
                                               "_Z17SdmGetHttpProxyEx",
                                               "_Z15SdmGetAutoProxy",
                                               "_ZN9CSDMError",
                                               "_ZNK9CSDMError",
                                               "_ZN10CComponent",
                                               "_ZNK10CComponent",
                                               "_ZN16CKrvCaptureMutex",
                                               "_ZN9CProxyCmp",
                                               "_ZNK9CProxyCmp",
                                               "_ZN5CDHCP",
                                               "_ZN13CSolvendaUtil",
                                               "_ZN11CSDMBrowser",
                                               "_ZN13CSDMPrivleges",
                                               "_ZN14CSdmMessageDlg",
                                               "_ZNK14CSdmMessageDlg",
                                               "_ZTI",
                                               "_ZTS",
                                               "_ZTV"};
    for (const std::string& name : exported)
    {
        bool known = false;
        for (const std::string& p : prefixes)
            known = known || name.rfind(p, 0) == 0;
        EXPECT_TRUE(known) << name;
    }
    for (const char* needed : {"_ZN9CProxyCmp7CaptureEv", "_ZN5CDHCP16DiscoverDHCP_KRVEv",
                               "_ZTV9CProxyCmp", "_ZN13CSolvendaUtil12TerminateAppEjj"})
        EXPECT_TRUE(exported.count(needed)) << needed;
    // Of the registry library's exports, exactly the three it imports.
    const auto brennuk = DynamicSymbols(BRENNUK, true);
    std::set<std::string> taken;
    for (const std::string& name : DynamicSymbols(LIBRARY, false))
        if (brennuk.count(name))
            taken.insert(name);
    EXPECT_EQ(taken, (std::set<std::string>{"GetTextualSid", "IsMemberOfLocalAdminGroup",
                                            "RegAccessDeletePath"}));
}

// The load and unload run in a child of their own that ends without exit handlers: the
// leak check at the end of a process that loaded the library crashed the sanitizer's own
// tracer now and then (the library's loading is what the test is about, not that check).
TEST(SdmExtendExports, LoadsAndRunsThroughItsExports)
{
    enum : int
    {
        LOADED = 0,
        NOT_LOADED = 10,
        NOT_FOUND,
        SET_WRONG,
        GET_WRONG,
        CLOSE_FAILED,
        UNLOADED,
        STILL_NOT_FOUND,
        OTHER_OBJECTS,
    };
    const pid_t child = ForkChild(
        []
        {
            void* library = dlopen(LIBRARY.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!library)
                return int(NOT_LOADED);
            using SetWnd = unsigned (*)(unsigned);
            auto set = reinterpret_cast<SetWnd>(dlsym(library, "_Z14SdmSetModalWndj"));
            auto get = reinterpret_cast<unsigned (*)()>(dlsym(library, "_Z14SdmGetModalWndv"));
            if (!set || !get)
                return int(NOT_FOUND);
            if (set(0xFFFFFFFFu) != 0u)
                return int(SET_WRONG);
            if (get() != 0xFFFFFFFFu)
                return int(GET_WRONG);
            if (dlclose(library) != 0)
                return int(CLOSE_FAILED);
            // Unloading leaves it in place: its objects end with the process, not at the
            // dlclose.
            void* again = dlopen(LIBRARY.c_str(), RTLD_NOW | RTLD_NOLOAD);
            if (!again)
                return int(UNLOADED);
            auto still = reinterpret_cast<unsigned (*)()>(dlsym(again, "_Z14SdmGetModalWndv"));
            if (!still)
                return int(STILL_NOT_FOUND);
            if (still() != 0xFFFFFFFFu)
                return int(OTHER_OBJECTS);
            dlclose(again);
            return int(LOADED);
        });
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitChild(child), int(LOADED))
        << "10 not loaded, 11 functions not found, 12/13 wrong answers, 14 dlclose failed, "
           "15 unloaded by dlclose, 16/17 not the same objects after it";
}
