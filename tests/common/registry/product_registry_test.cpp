/*
 * The tests reach values under the product key by two routes, the helper functions and the
 * ProductValue entries, and check that both agree. A plain CRegKey prepares what the helpers are
 * to find, including values of the wrong type, and a direct query checks what they stored. The
 * fixture creates the key because the helpers' writes refuse to; tests that need it gone close
 * their handle and delete it. One test repeats reads and writes in a child process with an
 * ordinary user's rights.
 */
#include "ChildProcess.h"
#include "TempMachine.h"
#include "common/registry/ProductRegistry.h"
#include "common/registry/ProductValues.h"
#include "common/util/ModuleFolder.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/registry/Registry.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace
{
// Open does not create the key, so asking leaves the answer unchanged.
bool ProductKeyExists()
{
    CRegKey key;
    return key.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY) == ERROR_SUCCESS;
}
} // namespace

class ProductRegistryTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Without the key every write of the helpers fails, as WritesNeverCreateTheProductKey
        // shows.
        ASSERT_EQ(m_key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
    }

    // Declared before the key, so it is destroyed after the key object.
    CTempMachine m_machine;
    CRegKey m_key;
};

TEST_F(ProductRegistryTest, ValuesRoundTripWithTheirTypes)
{
    EXPECT_TRUE(SetProductDword("monitor_task", 10));
    // The fallback 40 differs from the stored 10, so a read that missed the value would show.
    EXPECT_EQ(GetProductDword("monitor_task", 40), 10u);
    EXPECT_EQ(GetProductDword("MONITOR_TASK", 40), 10u); // names ignore case

    EXPECT_TRUE(SetProductString("EmailNotifyFrom", "qv@example.org"));
    std::string text;
    EXPECT_TRUE(GetProductString("EmailNotifyFrom", text, "default"));
    EXPECT_EQ(text, "qv@example.org");
    // Written as REG_SZ with its terminator.
    DWORD type = 0, size = 0;
    // A null data pointer asks for the type and size only.
    ASSERT_EQ(RegQueryValueEx(m_key, "EmailNotifyFrom", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // 14 characters and the terminator, 15 bytes.
    EXPECT_EQ(size, std::strlen("qv@example.org") + 1);
    // An empty text is a stored value, not a missing one: the read succeeds and does not use the
    // default.
    EXPECT_TRUE(SetProductString("EmailNotifySubject", ""));
    EXPECT_TRUE(GetProductString("EmailNotifySubject", text, "default"));
    EXPECT_EQ(text, "");

    // Eight different bytes, so a changed order or a cut would be noticed.
    const BYTE stamp[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(SetProductBinary("CrashDetect", stamp, sizeof stamp));
    BYTE read[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(GetProductBinary("CrashDetect", read, sizeof read, &got));
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(std::memcmp(read, stamp, sizeof stamp), 0);
    // Read only into the size given: a larger value does not fit, a smaller one does.
    BYTE small[4] = {};
    EXPECT_FALSE(GetProductBinary("CrashDetect", small, sizeof small));
    BYTE large[32] = {};
    EXPECT_TRUE(GetProductBinary("CrashDetect", large, sizeof large, &got));
    EXPECT_EQ(got, 8u);

    EXPECT_TRUE(DeleteProductValue("CrashDetect"));
    EXPECT_FALSE(GetProductBinary("CrashDetect", read, sizeof read));
    // The second delete reports failure because the first one left nothing to remove.
    EXPECT_FALSE(DeleteProductValue("CrashDetect"));
}

// The helpers go by the stored type and convert nothing. Each name list leaves out the one value
// whose type the helper accepts.
TEST_F(ProductRegistryTest, ValueOfAnotherTypeReadsAsMissing)
{
    ASSERT_EQ(m_key.SetStringValue("AsText", "7"), ERROR_SUCCESS);
    ASSERT_EQ(m_key.SetStringValue("Expandable", "%TEMP%", REG_EXPAND_SZ), ERROR_SUCCESS);
    ASSERT_EQ(m_key.SetDWORDValue("AsNumber", 7), ERROR_SUCCESS);
    const DWORD four = 7;
    // Four bytes holding 7, the same size and content as a REG_DWORD, so only the type can tell
    // them apart.
    ASSERT_EQ(m_key.SetBinaryValue("AsBinary", &four, sizeof four), ERROR_SUCCESS);
    ASSERT_EQ(m_key.SetMultiStringValue("AsMulti", {"a", "b"}), ERROR_SUCCESS);

    for (const char* name : {"AsText", "Expandable", "AsBinary", "AsMulti", "Missing"})
        EXPECT_EQ(GetProductDword(name, 40), 40u) << name;
    for (const char* name : {"AsNumber", "Expandable", "AsBinary", "AsMulti", "Missing"})
    {
        // A failed read still overwrites the string, so the caller never keeps its old text.
        std::string text = "left over";
        EXPECT_FALSE(GetProductString(name, text, "fallback")) << name;
        EXPECT_EQ(text, "fallback") << name;
        // With a null default the result is an empty string, not the "fallback" left by the call
        // before.
        EXPECT_FALSE(GetProductString(name, text, nullptr));
        EXPECT_EQ(text, "");
    }
    BYTE buffer[16];
    for (const char* name : {"AsText", "AsNumber", "AsMulti", "Missing"})
        EXPECT_FALSE(GetProductBinary(name, buffer, sizeof buffer)) << name;
    // A "monitor_task" of another type counts as missing.
    ASSERT_EQ(m_key.SetStringValue("monitor_task", "10"), ERROR_SUCCESS);
    // The text "10" is not turned into a number; the entry gives its default.
    EXPECT_EQ(ProductValue::MonitorTask.Get(), static_cast<DWORD>(MONITOR_NOT_CONFIGURED));
}

// With the key gone, each kind of write and the delete must fail, whether through a helper or an
// entry, and none may bring the key back.
TEST_F(ProductRegistryTest, WritesNeverCreateTheProductKey)
{
    m_key.Close();
    ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
    const BYTE data[2] = {1, 2};
    EXPECT_FALSE(SetProductDword("status", 1));
    EXPECT_FALSE(SetProductString("EmailNotifyFrom", "x"));
    EXPECT_FALSE(SetProductBinary("QVTrayHostStat", data, sizeof data));
    EXPECT_FALSE(DeleteProductValue("status"));
    EXPECT_FALSE(ProductValue::EmailNotifySmtpSrv.Set("smtp"));
    // Asked after all the attempts, so it covers every one of them.
    EXPECT_FALSE(ProductKeyExists());
    // Reads give the defaults.
    EXPECT_EQ(GetProductDword("status", 1), 1u);
    std::string text;
    EXPECT_FALSE(GetProductString("EmailNotifyFrom", text, "none"));
    EXPECT_EQ(text, "none");
}

TEST_F(ProductRegistryTest, AnEmptyProductKeyGivesEveryDefault)
{
    namespace PV = ProductValue;
    EXPECT_EQ(PV::MonitorTask.Get(), 40u);                      // shield mode not yet configured
    EXPECT_EQ(PV::AllowAnonymousRead.Get(), 1u);                // anonymous read allowed
    EXPECT_EQ(PV::EmailNotifyFlags.Get(), 0u);                  // no e-mail
    // Only the named bit is tested, here and for MonitorFlags; the other bits of the defaults are
    // left open.
    EXPECT_EQ(PV::StartupFlags.Get() & STARTUP_FLAG_TCPIP, 0u); // LPC only
    EXPECT_EQ(PV::MonitorFlags.Get() & MONITOR_FLAG_BLOCK_DIALOG, 0u); // dialog queue off
    EXPECT_EQ(PV::Status.Get(), 1u);
    EXPECT_EQ(PV::EnableLogFile.Get(), 1u);
    EXPECT_EQ(PV::ConfCheckStat.Get(), 0u);
    EXPECT_EQ(PV::EmailNotifySendList.Get(), "");
    EXPECT_EQ(PV::QVTrayHosts.Get(), "");
    BYTE stat[32];
    // A binary value has no default to give, so a missing one is reported as a failure.
    EXPECT_FALSE(PV::QVTrayHostStat.Get(stat));

    // Every value of the list reads as its default, and the list names each value once.
    std::set<std::string> names;
    for (const auto& row : GetProductValueTable())
    {
        // Names ignore case in the registry, so two rows differing only in case would mean the
        // same value. The insert fails for such a pair.
        EXPECT_TRUE(names.insert(CaseFold(row.name)).second) << row.name;
        switch (row.type)
        {
        case REG_DWORD:
            // The fallback is the inverse of the row's default, for example 0xFFFFFFD7 for 40.
            // Getting it back proves that nothing is stored, which a read giving the default could
            // not.
            EXPECT_EQ(GetProductDword(row.name, ~row.defaultDword), ~row.defaultDword);
            break;
        case REG_SZ:
            EXPECT_STREQ(row.defaultText, "") << row.name;
            break;
        case REG_BINARY:
            EXPECT_GT(row.limit, 0u) << row.name;
            break;
        default:
            ADD_FAILURE() << row.name << " has type " << row.type;
        }
    }
    // Adding or removing an entry of the list means changing this count.
    EXPECT_EQ(names.size(), 18u);

    // Set through the list's entries, read back through the helpers.
    EXPECT_TRUE(PV::MonitorTask.Set(MONITOR_AND_RECORD));
    // The fallback 0 differs from the 20 written through the entry, so both routes must use the
    // same value name.
    EXPECT_EQ(GetProductDword("monitor_task", 0), 20u);
    EXPECT_TRUE(PV::MonitorTask.Delete());
    EXPECT_EQ(PV::MonitorTask.Get(), 40u);
}

TEST_F(ProductRegistryTest, ApplicationPathWithoutTrailingBackslashesOrTheProgramFolder)
{
    struct Case
    {
        const char* name;
        DWORD type; // REG_NONE: no value
        std::string value;
        // The program's folder is known only at run time, so an empty text stands for it.
        std::string expected; // empty: the program's folder
    };
    // The two long rows mark the limit: 3 + 257 = 260 characters leave no room for the terminator
    // and give the program's folder, while 3 + 256 = 259 just fit.
    const Case cases[] = {
        {"plain", REG_SZ, "C:\\Program Files\\QV", "C:\\Program Files\\QV"},
        {"one backslash", REG_SZ, "C:\\QV\\", "C:\\QV"},
        {"several backslashes", REG_SZ, "C:\\QV\\\\\\", "C:\\QV"},
        // The buffer holds 260 characters with the terminator.
        {"260 characters", REG_SZ, "C:\\" + std::string(257, 'q'), ""},
        {"259 characters", REG_SZ, "C:\\" + std::string(256, 'q'), "C:\\" + std::string(256, 'q')},
        {"a number", REG_DWORD, "", ""},
        {"missing", REG_NONE, "", ""},
    };
    for (const auto& c : cases)
    {
        // Clears the previous row's value; the "missing" row then stores nothing. The result is
        // ignored because there may be nothing to delete.
        m_key.DeleteValue("ApplicationPath");
        if (c.type == REG_SZ)
        {
            ASSERT_EQ(m_key.SetStringValue("ApplicationPath", c.value), ERROR_SUCCESS);
        }
        else if (c.type == REG_DWORD)
        {
            ASSERT_EQ(m_key.SetDWORDValue("ApplicationPath", 1), ERROR_SUCCESS);
        }
        // The marker must be replaced in every row, even when the value cannot be used.
        std::string path = "left over";
        GetApplicationPath(path);
        EXPECT_EQ(path, c.expected.empty() ? GetModuleFolder() : c.expected) << c.name;
    }
    std::string path;
    // Without the key: the program's folder too.
    m_key.Close();
    ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
    GetApplicationPath(path);
    EXPECT_EQ(path, GetModuleFolder());
}

TEST_F(ProductRegistryTest, OrdinaryUserReadsButCannotWrite)
{
    ASSERT_EQ(m_key.SetDWORDValue("monitor_task", 10), ERROR_SUCCESS);
    // The child reports through its exit code: 3 when the read failed, 4 when a write or the
    // delete succeeded, 0 when both went as expected.
    const pid_t pid = ForkNobodyChild(
        []
        {
            if (GetProductDword("monitor_task", 40) != 10)
                return 3;
            if (SetProductDword("monitor_task", 30) || SetProductString("HostUsers", "x") ||
                DeleteProductValue("monitor_task"))
                return 4;
            return 0;
        });
    ASSERT_GE(pid, 0);
    EXPECT_EQ(WaitChild(pid), 0);
    // Read again by the parent, to see that the refused calls changed nothing.
    EXPECT_EQ(GetProductDword("monitor_task", 40), 10u);
}
