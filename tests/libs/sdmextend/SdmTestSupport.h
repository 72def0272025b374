// A machine root for the network settings library's tests: the product key with logging
// into the root's "Logs" folder, the Windows folder, and registry dumps in the registry
// library's export form.
#pragma once

#include "FileText.h"
#include "TempMachine.h"

#include "libs/brennuk/Brennuk.h"
#include "libs/brennuk/SDMLog.h"
#include "libs/sdmextend/SdmLog.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/SystemFolders.h"
#include "platform/registry/Registry.h"
#include "platform/ui/GuiThread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class CSdmMachine : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        DestroySdmLogs(); // writers of an earlier test know another root
        std::filesystem::create_directories(m_machine.Path("Logs"));
        std::filesystem::create_directories(m_machine.Path("Windows"));
        CRegKey product;
        ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, SDM_PRODUCT_KEY), ERROR_SUCCESS);
        ASSERT_EQ(product.SetDWORDValue("EnableLog", 1), ERROR_SUCCESS);
        ASSERT_EQ(product.SetStringValue("LogPath", Windows(m_machine.Path("Logs"))),
                  ERROR_SUCCESS);
    }
    void TearDown() override { DestroySdmLogs(); }

    static std::string Windows(const std::string& linux)
    {
        return LinuxPathToWindows(linux).value_or("");
    }

    // Every line the library logged today.
    std::string LogText() const
    {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(m_machine.Path("Logs")))
            all += ReadFileText(e.path().string());
        return all;
    }

    static void SetString(HKEY root, const std::string& path, const char* name,
                          const std::string& value)
    {
        CRegKey key;
        ASSERT_EQ(key.Create(root, path), ERROR_SUCCESS) << path;
        ASSERT_EQ(key.SetStringValue(name, value), ERROR_SUCCESS);
    }
    static void SetDword(HKEY root, const std::string& path, const char* name, DWORD value)
    {
        CRegKey key;
        ASSERT_EQ(key.Create(root, path), ERROR_SUCCESS) << path;
        ASSERT_EQ(key.SetDWORDValue(name, value), ERROR_SUCCESS);
    }
    static void SetBinary(HKEY root, const std::string& path, const char* name,
                          const std::string& value)
    {
        CRegKey key;
        ASSERT_EQ(key.Create(root, path), ERROR_SUCCESS) << path;
        ASSERT_EQ(key.SetBinaryValue(name, value.data(), static_cast<DWORD>(value.size())),
                  ERROR_SUCCESS);
    }

    // The tree below HKLM\path as the registry library exports it.
    std::string Dump(const std::string& path, HKEY root = HKEY_LOCAL_MACHINE) const
    {
        const std::string file = m_machine.Path("dump.txt");
        REG_EXPORT_INFO info{};
        info.RootKey = root;
        info.SourceRoot = root;
        info.Mode = REG_EXPORT_TO_FILE;
        info.SourcePath = path.c_str();
        std::snprintf(info.FilePath, sizeof info.FilePath, "%s", Windows(file).c_str());
        if (!RegExport(&info, 1, 0, nullptr))
            return std::string("<export failed: ") + BK32GetLastError() + ">";
        return ReadFileText(file);
    }

    CTempMachine m_machine;
};

// One value as the registry library's export writes it (ten bytes to a line).
inline std::string ExportRecord(const std::string& path, const std::string& name, DWORD type,
                                const std::string& data, const char* root = "MACHINE")
{
    std::string out = std::string("REG ROOT: ") + root + "\r\nREG PATH: " + path +
                      "\r\nREG NAME: " + name + "\r\nREG TYPE: " + std::to_string(type) +
                      "\r\nREG DATA:\r\n";
    for (size_t i = 0; i < data.size(); ++i)
    {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", static_cast<unsigned char>(data[i]));
        out += hex;
        if (i % 10 == 9)
            out += "\r\n";
    }
    return out + "\r\n\r\n";
}

// A string value's data as stored: with its NUL.
inline std::string Sz(const std::string& text)
{
    return text + std::string(1, '\0');
}

inline std::string Dword(DWORD value)
{
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

// The test thread as the process's GUI thread (offscreen), once per process.
inline bool AttachTestGuiThread()
{
    static const bool attached = []
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return QvUi::AttachGuiThread() != FALSE;
    }();
    return attached;
}
