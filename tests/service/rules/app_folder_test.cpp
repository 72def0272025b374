#include "TempMachine.h"
#include "collections/LogLines.h"

#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"
#include "service/rules/AppFolder.h"

#include <gtest/gtest.h>

// A file of an application folder on no drive is an empty path (an error the callers'
// opens and saves report), never the Windows path, which would name a file below the
// current folder.
TEST(AppFolderTest, FilesOfFoldersOnNoDriveAreEmpty)
{
    CTempMachine machine;
    CLogLines log;
    ASSERT_TRUE(SetMachineSetting("Drive.D", machine.Root() + ";\\Device\\HarddiskVolume2;fixed"));
    struct Row
    {
        const char* folder;
        std::string file; // empty: on no drive
    } rows[] = {
        {"D:\\Quillorvane", machine.Root() + "/Quillorvane/Config/QVRules.xml"},
        {"d:\\Quillorvane", machine.Root() + "/Quillorvane/Config/QVRules.xml"},
        {"Q:\\Quillorvane", ""},
        {"Quillorvane", ""},
        {"\\\\server\\share", ""},
        {"", ""},
    };
    for (const Row& r : rows)
    {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(ApplicationFile(r.folder, "\\Config\\QVRules.xml"), r.file) << r.folder;
        if (r.file.empty())
        {
            EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << r.folder;
        }
    }
    EXPECT_EQ(log.Count("lies on no drive of the machine"), 4);
}
