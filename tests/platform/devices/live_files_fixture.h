// What the live tests of the file-activity device share: a tmpfs of the test's own whose
// folders are the drives of the drive map (never "/" or the build's file system), and the
// live backend chosen. Header only: the test programs are made of their *_test.cpp files.
#pragma once

#include "platform/base/Errors.h"
#include "platform/devices/FileDetBackends.h"
#include "platform/devices/LiveFileDetBackend.h"
#include "platform/files/MachineRoot.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

class CLiveFilesMount
{
  public:
    // Mounts the tmpfs and selects the live backend; false (with `skip` set) when this
    // machine cannot run the test.
    bool Mount(std::string& skip)
    {
        if (geteuid() != 0)
        {
            skip = "the live file-activity device needs root";
            return false;
        }
        char pattern[] = "/tmp/qvfiles.XXXXXX";
        if (!mkdtemp(pattern))
        {
            skip = std::string("mkdtemp: ") + std::strerror(errno);
            return false;
        }
        m_path = pattern;
        if (mount("qvfiles", m_path.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0)
        {
            skip = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            rmdir(m_path.c_str());
            m_path.clear();
            return false;
        }
        m_mounted = true;
        SetMachineSetting(FILEDET_BACKEND_SETTING, "live");
        std::string reason;
        if (CheckLiveFileDet(reason) != ERROR_SUCCESS)
        {
            skip = "the kernel does not offer the live device: " + reason;
            return false;
        }
        return true;
    }
    ~CLiveFilesMount()
    {
        if (m_mounted)
            umount2(m_path.c_str(), MNT_DETACH);
        if (!m_path.empty())
            rmdir(m_path.c_str());
    }

    // A folder of the mount (made), and a drive for it in the drive map.
    std::string Folder(const std::string& name) const
    {
        const std::string p = m_path + "/" + name;
        std::filesystem::create_directories(p);
        return p;
    }
    void MapDrive(char letter, const std::string& folder, const char* type = "fixed") const
    {
        SetMachineSetting(std::string("Drive.") + letter,
                          Folder(folder) + ";\\Device\\HarddiskVolume" +
                              std::to_string(letter - 'A' + 20) + ";" + type);
    }
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
    bool m_mounted = false;
};
