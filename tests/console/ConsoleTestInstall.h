// An installation of the console on a test's machine root: the product key naming its
// folder, the version file and help pages in it, and the browser and mail associations of
// the registry.
#pragma once

#include "common/registry/ProductRegistry.h"
#include "console/shell/InstalledProduct.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/registry/Registry.h"

#include "FileText.h"
#include "TempMachine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

// A key's default value (keys made as needed); a failure fails the test.
inline void SetKeyDefault(HKEY root, const std::string& path, const std::string& value)
{
    CRegKey key;
    ASSERT_EQ(key.Create(root, path), ERROR_SUCCESS) << path;
    ASSERT_EQ(key.SetStringValue(nullptr, value), ERROR_SUCCESS) << path;
}

// ".htm" names a class whose open command is the one given.
inline void RegisterBrowser(const std::string& command)
{
    SetKeyDefault(HKEY_CLASSES_ROOT, ".htm", "QvTestHtml");
    SetKeyDefault(HKEY_CLASSES_ROOT, "QvTestHtml\\shell\\open\\command", command);
}

// The default mail client of "SOFTWARE\Clients\Mail" with its mailto command.
inline void RegisterMailer(const std::string& client, const std::string& command)
{
    SetKeyDefault(HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients\\Mail", client);
    SetKeyDefault(HKEY_LOCAL_MACHINE,
                  "SOFTWARE\\Clients\\Mail\\" + client +
                      "\\Protocols\\mailto\\shell\\open\\command",
                  command);
}

// An executable file of the machine root standing for a desktop handler.
inline std::string DesktopHandler(const CTempMachine& machine, const std::string& name)
{
    const std::string path = machine.Path(name);
    WriteFileText(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// The desktop's opener and mailer, in the machine root of the moment (a test may have made
// one of its own).
inline void SetDesktopHandlers(const std::string& opener, const std::string& mailer)
{
    WriteFileText(MachinePath("machine.conf"),
                  "DesktopOpener = " + opener + "\nDesktopMailer = " + mailer + "\n");
}

class CConsoleInstall
{
  public:
    // The folder "Program Files/Quillorvane" of the machine root, named by the product key.
    explicit CConsoleInstall(const CTempMachine& machine)
        : m_folder(machine.Path("Program Files/Quillorvane"))
    {
        std::filesystem::create_directories(m_folder);
        m_windowsFolder = LinuxPathToWindows(m_folder).value_or("");
        CRegKey key;
        EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        EXPECT_EQ(key.SetStringValue("ApplicationPath", m_windowsFolder), ERROR_SUCCESS);
    }

    const std::string& Folder() const { return m_folder; }
    const std::string& WindowsFolder() const { return m_windowsFolder; }

    void WriteVersionFile(const std::string& text) const
    {
        WriteFileText(m_folder + "/" + PRODUCT_VERSION_FILE, text);
    }
    // The help file's folder with its default topic and the pages of the contexts.
    std::string WriteHelp(const std::vector<unsigned>& contexts) const
    {
        const std::string help = m_folder + "/Quillorvane.chm";
        std::filesystem::create_directories(help + "/context");
        WriteFileText(help + "/index.html", "<html>Contents</html>");
        for (const unsigned context : contexts)
            WriteFileText(help + "/context/" + std::to_string(context) + ".html",
                          "<html>" + std::to_string(context) + "</html>");
        return help;
    }

  private:
    std::string m_folder;
    std::string m_windowsFolder;
};
