// Host browsing over the local channel from a client in another process: the fixed drives,
// the system and Windows folders, the folder enumerations with their Get procedures, each
// client's own enumeration, file and volume information.
#include "ClientChild.h"
#include "FileText.h"
#include "PeVersionImage.h"
#include "RpcServerFixture.h"

#include "platform/base/Clock.h"
#include "platform/crypto/ImageChecksum.h"
#include "platform/files/FileOps.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace
{
// Checks the host browsing procedures from a child process against drives, folders and files
// prepared in the test's own machine folder. Drive letters are mapped through settings before the
// server starts, so that a path on D: leads into that folder. An enumeration returns a count and a
// handle; the matching Get procedure then reads the items by index, and the helpers here collect
// and join them for one comparison. The remaining tests compare file and volume data with values
// taken directly from the system.
std::string Joined(std::vector<std::string> items, bool sorted = true)
{
    if (sorted)
        std::sort(items.begin(), items.end());
    std::string text;
    for (const auto& i : items)
        text += i + "|";
    return text;
}

// Every item of an enumeration through its Get procedure.
std::vector<std::string> Items(LONG count, const std::function<LONG(LONG, std::string&)>& get,
                               CClientChecks& c, const std::string& what)
{
    std::vector<std::string> items;
    for (LONG i = 0; i < count; ++i)
    {
        std::string item;
        // A failed Get is reported with its index, and the item is kept all the same, so the list
        // always has count entries.
        c.Eq(0, get(i, item), what + " item " + std::to_string(i));
        items.push_back(item);
    }
    return items;
}

using GetFn = LONG (*)(LONG, LONG, char (&)[260]);

// Hides the fixed array of the Get procedures behind a std::string. The array starts out empty, so
// a call that writes nothing gives an empty item.
LONG GetWith(GetFn get, LONG handle, LONG index, std::string& item)
{
    char text[260] = "";
    const LONG r = get(handle, index, text);
    item = text;
    return r;
}

class HostProceduresTest : public CRpcServerFixture
{
  protected:
    // The drives are mapped before the server starts. A setting holds the Linux folder, the device
    // name and the drive type, separated by semicolons; C: is the real root and D: a folder of the
    // test.
    void SetUp() override
    {
        CRpcServerFixture::SetUp();
        m_d = m_machine.Path("d");
        fs::create_directories(m_d);
        ASSERT_TRUE(SetMachineSetting("Drive.C", "/;\\Device\\HarddiskVolume1;fixed"));
        ASSERT_TRUE(SetMachineSetting("Drive.D", m_d + ";\\Device\\HarddiskVolume2;fixed"));
        StartServer();
    }

    // Paths are relative to D:, and missing parents are created. The mode is set by chmod after
    // writing because the umask would otherwise change it.
    void Make(const std::string& relative, const std::string& content, mode_t mode = 0644)
    {
        const std::string path = m_d + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        WriteFileText(path, content);
        ASSERT_EQ(0, chmod(path.c_str(), mode));
    }

    // The tree of the enumeration tests, with links that no walk may follow.
    void MakeTree()
    {
        Make("tree/a/one.exe", "MZ");
        Make("tree/a/two.TXT", "text");
        Make("tree/a/sub/deep.exe", "MZ");
        // The start of an ELF header, with its length of 7 given explicitly. The literal is split
        // because the hex escape would otherwise take the E that follows as another digit.
        Make("tree/b/prog",
             std::string("\x7f"
                         "ELF\x02\x01\x01",
                         7),
             0755);
        // Executable bit and interpreter line together make a program, listed as script.exe. The
        // next file has the bit but plain text, and is listed under its bare name.
        Make("tree/b/script", "#!/bin/sh\nexit 0\n", 0755);
        Make("tree/b/data", "plain text with an exec bit", 0755);
        Make("tree/top.EXE", "MZ");
        Make("tree/tool.com", "MZ");
        Make("tree/note.txt", "note");
        // A linked folder is listed as a sub-folder of its parent, but a tree walk does not enter
        // it, so one.exe appears only once.
        fs::create_directory_symlink(m_d + "/tree/a", m_d + "/tree/link-to-a");
        fs::create_symlink(m_d + "/tree/a/one.exe", m_d + "/tree/link.exe");
        // Leads back to the top of the tree; a walk that followed it would not end.
        fs::create_directory_symlink(m_d + "/tree", m_d + "/tree/a/sub/loop");
    }

    std::string m_d;
};

TEST_F(HostProceduresTest, FixedDrivesAreTheFixedDisksFromAToY)
{
    for (const char* f : {"a", "b", "e", "z"})
        fs::create_directories(m_machine.Path(f));
    ASSERT_TRUE(
        SetMachineSetting("Drive.A", m_machine.Path("a") + ";\\Device\\HarddiskVolume3;fixed"));
    // B: and E: have existing folders, so it is their type alone that keeps them out.
    ASSERT_TRUE(SetMachineSetting("Drive.B", m_machine.Path("b") + ";\\Device\\Floppy0;removable"));
    ASSERT_TRUE(SetMachineSetting("Drive.E", m_machine.Path("e") + ";\\Device\\CdRom0;cdrom"));
    // A fixed drive whose folder is gone, and Z:, are not offered.
    ASSERT_TRUE(
        SetMachineSetting("Drive.F", m_machine.Path("gone") + ";\\Device\\HarddiskVolume4;fixed"));
    ASSERT_TRUE(
        SetMachineSetting("Drive.Z", m_machine.Path("z") + ";\\Device\\HarddiskVolume5;fixed"));
    EXPECT_EQ("", RunClientChild("admin", "secret",
                                 [](CClientChecks& c)
                                 {
                                     char letters[32];
                                     // The fill has no null in it, so the text ends after ACD only
                                     // if the call writes the terminator.
                                     std::memset(letters, 'x', sizeof letters);
                                     c.Eq(0, RPC_GetFixedDrives(letters), "result");
                                     c.Eq(std::string("ACD"), std::string(letters), "letters");
                                 }));
}

TEST_F(HostProceduresTest, SystemAndWindowsFoldersFitIn259Characters)
{
    using Proc = LONG (*)(char(&)[260]);
    const struct
    {
        const char* setting;
        Proc proc;
        const char* name;
    } folders[] = {{"SystemFolder", RPC_GetSystemDirectory, "RPC_GetSystemDirectory"},
                   {"WindowsFolder", RPC_GetWindowsDirectory, "RPC_GetWindowsDirectory"}};
    for (const auto& f : folders)
        for (const size_t length : {size_t{259}, size_t{260}})
        {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(length));
            // The prefix takes 3 characters, so the whole text has exactly the wanted length.
            const std::string folder = "D:\\" + std::string(length - 3, 'w');
            ASSERT_TRUE(SetMachineSetting(f.setting, folder));
            const bool fits = length < 260;
            EXPECT_EQ("", RunClientChild("admin", "secret",
                                         [&](CClientChecks& c)
                                         {
                                             char path[260] = "";
                                             // A folder that does not fit gives 111 and leaves the
                                             // buffer empty instead of holding a cut path.
                                             c.Eq(fits ? 0 : 111, f.proc(path), "result");
                                             c.Eq(fits ? folder : std::string(), std::string(path),
                                                  "path");
                                         }));
            // The message is counted by procedure name, so each is expected not at all for 259
            // characters and once for 260.
            EXPECT_EQ(fits ? 0 : 1,
                      m_log.Count(std::string(f.name) + ": buffer too small! required_size=261"));
        }
}

TEST_F(HostProceduresTest, EachEnumerationIsServedByItsOwnGetProcedure)
{
    MakeTree();
    // The rows also fix how patterns are read. Blanks and empty entries are ignored, .com works
    // like *.com, and case does not matter, so top.EXE matches *.exe. An ELF program or script
    // without an extension is matched and listed with .exe added. The pattern *.* selects every
    // file only when it stands alone; beside *.com it adds nothing.
    const struct
    {
        const char* name;
        std::function<LONG(LONG*)> enumerate;
        GetFn get;   // its own Get procedure
        GetFn other; // one of another kind
        std::string expected;
        bool sorted; // order of the file system; else the tree first, the folder's own last
    } cases[] = {
        {"sub-folders", [](LONG* h) { return RPC_EnumSubFolders("D:\\tree", h); }, RPC_GetSubFolder,
         RPC_GetExecutable, "a|b|link-to-a|", true},
        {"executables",
         [](LONG* h) { return RPC_EnumExecutables("D:\\tree", " *.exe ; .com ;;", h); },
         RPC_GetExecutable, RPC_GetExecRecur, "D:\\tree\\tool.com|D:\\tree\\top.EXE|", true},
        {"tree of executables", [](LONG* h) { return RPC_EnumExecRecur("D:\\tree", "*.exe", h); },
         RPC_GetExecRecur, RPC_GetSubFolder,
         "D:\\tree\\a\\one.exe|D:\\tree\\a\\sub\\deep.exe|D:\\tree\\b\\prog.exe|"
         "D:\\tree\\b\\script.exe|D:\\tree\\top.EXE|",
         false},
        {"tree of every file", [](LONG* h) { return RPC_EnumExecRecur("D:\\tree\\", "*.*", h); },
         RPC_GetExecRecur, RPC_GetExecutable,
         "D:\\tree\\a\\one.exe|D:\\tree\\a\\sub\\deep.exe|D:\\tree\\a\\two.TXT|"
         "D:\\tree\\b\\data|D:\\tree\\b\\prog.exe|D:\\tree\\b\\script.exe|"
         "D:\\tree\\note.txt|D:\\tree\\tool.com|D:\\tree\\top.EXE|",
         false},
        {"a list with *.* among others",
         [](LONG* h) { return RPC_EnumExecutables("D:\\tree", "*.*;*.com", h); }, RPC_GetExecutable,
         RPC_GetSubFolder, "D:\\tree\\tool.com|", true},
    };
    EXPECT_EQ(
        "",
        RunClientChild(
            "admin", "secret",
            [&](CClientChecks& c)
            {
                for (const auto& k : cases)
                {
                    const std::string what = k.name;
                    LONG handle = 0;
                    const LONG count = k.enumerate(&handle);
                    // The handle must not be zero, so that a client's initial 0 cannot name a
                    // list.
                    c.True(handle != 0, what + ": a handle");
                    auto items = Items(
                        count,
                        [&](LONG i, std::string& item) { return GetWith(k.get, handle, i, item); },
                        c, what);
                    // Joined sorts a copy, so the comparison does not depend on the file system's
                    // order while items keeps the order received for the check below. The sort is
                    // by byte, which puts capitals before small letters.
                    c.Eq(k.expected, Joined(items), what);
                    if (!k.sorted)
                    {
                        // The folder's own files come after the whole tree.
                        const auto top =
                            std::find_if(items.begin(), items.end(),
                                         [](const std::string& p)
                                         { return p.find('\\', 8) == std::string::npos; });
                        c.True(std::all_of(top, items.end(),
                                           [](const std::string& p)
                                           { return p.find('\\', 8) == std::string::npos; }),
                               what + ": own files last");
                    }
                    std::string item;
                    c.Eq(6, GetWith(k.other, handle, 0, item), what + ": other kind");
                    // Flipping one bit gives a handle that differs from the issued one for
                    // certain.
                    c.Eq(6, GetWith(k.get, handle ^ 0x100, 0, item), what + ": other handle");
                    c.Eq(87, GetWith(k.get, handle, count, item), what + ": index at the count");
                    c.Eq(87, GetWith(k.get, handle, -1, item), what + ": negative index");
                }
                // A folder text too long or missing enumerates nothing.
                LONG handle = 0;
                // 3 characters and 258 more make 261, beyond what a path buffer can hold.
                c.Eq(0, RPC_EnumSubFolders(("D:\\" + std::string(258, 'f')).c_str(), &handle),
                     "261 characters");
                c.Eq(0, RPC_EnumExecutables(nullptr, "*.exe", &handle), "no folder");
            }));
    EXPECT_EQ(1, m_log.Count("RPC_EnumSubFolders: Folder path too long!"));
    // The call without a folder is logged with the same message as a folder that is too long.
    EXPECT_EQ(1, m_log.Count("RPC_EnumExecutables: Folder path too long!"));
}

TEST_F(HostProceduresTest, OneClientsEnumerationNeverReplacesAnothersState)
{
    Make("one/x/file", "");
    Make("one/y/file", "");
    Make("two/only.exe", "MZ");
    // Two pipes keep the processes in step: the child reports on ready, and this process answers
    // on go. They are made before the child starts, so that both sides have them.
    int ready[2], go[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(go));
    const auto step = [](int fd) { [[maybe_unused]] ssize_t n = write(fd, "s", 1); };
    // Blocks until the other side has written its byte; false means that the pipe ended or failed.
    const auto await = [](int fd)
    {
        char b;
        return read(fd, &b, 1) == 1;
    };
    std::string childReport;
    // RunClientChild returns only when the child has finished, so it gets a thread while this one
    // plays the second client. The report may be read only after the join.
    std::thread child(
        [&]
        {
            childReport = RunClientChild(
                "admin", "secret",
                [&](CClientChecks& c)
                {
                    LONG mine = 0;
                    c.Eq(2, RPC_EnumSubFolders("D:\\one", &mine), "first enumeration");
                    // From here the other client logs in and makes its own enumeration before the
                    // child goes on.
                    step(ready[1]);
                    c.True(await(go[0]), "go");
                    // Taken over: the old login reads nothing, not even the other's items.
                    char name[260];
                    c.Eq(static_cast<RPC_STATUS>(5),
                         CodeOf([&] { RPC_GetSubFolder(mine, 0, name); }), "taken over");
                    LONG level = 0;
                    char admin[32];
                    // The child logs in again on the same handle variable and so takes the place
                    // of the other client.
                    c.Eq(0,
                         RPC_Connect(c.ctx, "admin", "secret", "Quillorvane", "KIDPC", 0, 1, &level,
                                     admin),
                         "take back");
                    // A new login starts with nothing; the old handle names no array of it.
                    c.Eq(6, RPC_GetSubFolder(mine, 0, name), "old handle");
                    LONG again = 0;
                    c.Eq(2, RPC_EnumSubFolders("D:\\one", &again), "enumeration again");
                    c.Eq(0, RPC_GetSubFolder(again, 1, name), "its second item");
                    // The child stays connected while the other side checks that its own login has
                    // been taken over in turn.
                    step(ready[1]);
                    c.True(await(go[0]), "go");
                });
        });
    char b;
    // The first byte says that the child's enumeration exists, so the takeover below has something
    // to displace.
    ASSERT_EQ(1, read(ready[0], &b, 1));
    const RPC_BINDING_HANDLE client = NewClient();
    CLIENT_CONTEXT_HANDLE ctx;
    ASSERT_EQ(0, Connect(client, ctx, "admin2", "other", 0, 1));
    LONG handle = 0;
    ASSERT_EQ(1, RPC_EnumExecutables("D:\\two", "*.exe", &handle));
    // Sent only after the enumeration here, so the child's old handle is tried while another
    // client's items are present.
    step(go[1]);
    ASSERT_EQ(1, read(ready[0], &b, 1));
    char path[260];
    // Taken over in turn; the other client's enumeration of sub-folders came after this one.
    EXPECT_EQ(static_cast<RPC_STATUS>(5), CodeOf([&] { RPC_GetExecutable(handle, 0, path); }));
    // Must come before the join: the child is waiting for this byte and would not end without it.
    step(go[1]);
    child.join();
    EXPECT_EQ("", childReport);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
}

TEST_F(HostProceduresTest, DiskFileInfoOfAProgramWithVersionOfAnElfProgramAndOfNoFile)
{
    CPeVersionFields fields;
    // Each half holds two 16-bit parts: 0x00020003 is 2.3 and 0x00040005 is 4.5, together version
    // 2.3.4.5.
    fields.fileVersionMS = 0x00020003;
    fields.fileVersionLS = 0x00040005;
    fields.strings = {{"CompanyName", "Example Makers"},
                      {"FileDescription", std::string(200, 'd')},
                      {"ProductName", "Sample Product"},
                      {"ProductVersion", "2.3.4.5"}};
    const auto pe = MakePeWithVersion(fields);
    // The image contains null bytes, so the text is built from its range and not from a C string.
    Make("pe/app.exe", std::string(pe.begin(), pe.end()));
    const std::string appLinux = m_d + "/pe/app.exe";
    // Gives the expected value: Unix seconds and nanoseconds become a UTC file time, which is then
    // moved to local time as the procedure reports it.
    const auto local = [](long long seconds, long ns)
    {
        const FILETIME utc = U64ToFileTime(UnixTimeToFileTime(seconds, ns));
        FILETIME l;
        FileTimeToLocalFileTime(&utc, &l);
        return FileTimeToU64(l);
    };
    DWORD header = 0, sum = 0;
    // The expected checksum is taken from the file itself. This also reads the file, so it has to
    // happen before the times are set.
    ASSERT_EQ(CHECKSUM_SUCCESS, MapFileAndCheckSum("D:\\pe\\app.exe", &header, &sum));
    // File times count in units of 100 ns, so the 500 ns of the write time are 5 units and survive
    // the conversion.
    const ULONGLONG accessed = local(1600000000, 0), written = local(1700000000, 500);
    // Known times, so that the local conversion shows; set after the last read here, which
    // would move the access time.
    const timespec times[2] = {{1600000000, 0}, {1700000000, 500}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, appLinux.c_str(), times, 0));

    EXPECT_EQ(
        "", RunClientChild(
                "reader", "rpw",
                [&](CClientChecks& c)
                {
                    QV_FILE_ATTR_RECORD a;
                    QV_FILE_VERSION_RECORD v;
                    // The pattern shows which bytes the call writes: the reserved ones must still
                    // hold it afterwards.
                    std::memset(&v, 0x5A, sizeof v);
                    LONG checksum = 0;
                    c.Eq(0, RPC_GetDiskFileInfo("D:\\pe\\app.exe", a, v, &checksum), "pe");
                    c.Eq(static_cast<DWORD>(pe.size()), a.nFileSizeLow, "size");
                    c.Eq(0u, a.nFileSizeHigh, "size high");
                    c.Eq(accessed, FileTimeToU64(a.ftLastAccessTime), "access time");
                    c.Eq(written, FileTimeToU64(a.ftLastWriteTime), "write time");
                    // Only the archive bit is compared; other attributes may be set as well.
                    c.Eq(FILE_ATTRIBUTE_ARCHIVE, a.dwFileAttributes & FILE_ATTRIBUTE_ARCHIVE,
                         "attributes");
                    c.Eq(0xF1u, v.dwFlags, "flags");
                    c.Eq(0x00020003u, v.dwFileVersionMS, "version high");
                    c.Eq(0x00040005u, v.dwFileVersionLS, "version low");
                    // The description has 200 characters, and 127 of them arrive, followed by the
                    // terminator.
                    c.Eq(std::string(127, 'd'), std::string(v.szDescription), "description cut");
                    c.Eq(std::string("Sample Product"), std::string(v.szProductName), "product");
                    c.Eq(std::string("2.3.4.5"), std::string(v.szProductVersion),
                         "product version");
                    c.Eq(std::string("Example Makers"), std::string(v.szCompanyName), "company");
                    c.Eq(0x5A5A5A5Au, *reinterpret_cast<DWORD*>(v.reserved), "reserved bytes left");
                    c.Eq(static_cast<LONG>(sum), checksum, "checksum");

                    // An ELF program has no version resource: no flags, no texts.
                    std::memset(&v, 0x5A, sizeof v);
                    // C: is mapped to the root, so this is the system's own /bin/true.
                    c.Eq(0, RPC_GetDiskFileInfo("C:\\bin\\true", a, v, &checksum), "elf");
                    c.Eq(0u, v.dwFlags, "elf flags");
                    // The four texts are joined, so the result is empty only if each of them is.
                    c.Eq(std::string(),
                         std::string(v.szDescription) + v.szProductName + v.szProductVersion +
                             v.szCompanyName,
                         "elf texts");

                    // No file: 2, and both records as they came.
                    QV_FILE_ATTR_RECORD a2;
                    QV_FILE_VERSION_RECORD v2;
                    // Two different fills let the checks tell an untouched record from one that
                    // was cleared or filled in.
                    std::memset(static_cast<void*>(&a2), 0x33, sizeof a2);
                    std::memset(&v2, 0x44, sizeof v2);
                    // A missing file and a missing folder give the same code, 2.
                    for (const char* missing : {"D:\\pe\\none.exe", "D:\\nofolder\\x.exe"})
                    {
                        c.Eq(2, RPC_GetDiskFileInfo(missing, a2, v2, &checksum), missing);
                        c.Eq(0x33333333u, a2.dwFileAttributes, "attributes untouched");
                        c.Eq(0x44444444u, v2.dwFlags, "version untouched");
                    }
                }));
}

TEST_F(HostProceduresTest, VolumeInfoComesFromTheMountAndItsDiskLinks)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    // A device node of the drive's own device, named by a label and a UUID link.
    struct stat st
    {
    };
    // The device number of the folder behind D: is what ties the drive to its links.
    ASSERT_EQ(0, stat(m_d.c_str(), &st));
    const std::string links = m_machine.Path("disk");
    fs::create_directories(links + "/by-uuid");
    fs::create_directories(links + "/by-label");
    const std::string node = links + "/device";
    // The node carries the same device number as the folder, so links to it can be matched with
    // the drive without a real disk. Where nodes are not permitted, the test is skipped.
    if (mknod(node.c_str(), S_IFBLK | 0600, st.st_dev) != 0)
        GTEST_SKIP() << "no device nodes here: errno " << errno;
    // The short UUID is the serial in hexadecimal: without its dash, ABCD-1234 is 0xABCD1234.
    fs::create_symlink(node, links + "/by-uuid/ABCD-1234");
    // The link name contains the four characters \x20, the escape used for a blank in such names;
    // the client must see Test Disk.
    fs::create_symlink(node, links + "/by-label/Test\\x20Disk");
    // A link without a target must be passed over without spoiling the search for the label.
    fs::create_symlink(m_machine.Path("nothing"), links + "/by-label/Dangling");
    ASSERT_TRUE(SetMachineSetting("DiskLinksFolder", links));
    struct statvfs vfs
    {
    };
    // The longest file name depends on the file system in use, so the expected value is asked for
    // here and not written down.
    ASSERT_EQ(0, statvfs(m_d.c_str(), &vfs));
    const LONG expectedLength = static_cast<LONG>(vfs.f_namemax);

    EXPECT_EQ("", RunClientChild(
                      "reader", "rpw",
                      [&](CClientChecks& c)
                      {
                          char name[33] = "";
                          LONG serial = 0, length = 0, flags = 0;
                          c.Eq(0, RPC_GetVolumeInfo("D:\\", name, &serial, &length, &flags), "D:");
                          c.Eq(std::string("Test Disk"), std::string(name), "label");
                          c.Eq(static_cast<LONG>(0xABCD1234u), serial, "serial");
                          c.Eq(expectedLength, length, "component length");
                          // The mask picks the three lowest bits, which must all be set; others
                          // depend on the file system and are ignored.
                          c.Eq(0x7L, flags & 0x7L, "case-sensitive, case-preserving, unicode");
                          // Only the root of a mapped drive is accepted: Q: is not mapped, D:
                          // lacks its backslash, and the last one names a folder.
                          for (const char* bad : {"Q:\\", "D:", "D:\\folder\\"})
                              c.True(RPC_GetVolumeInfo(bad, name, &serial, &length, &flags) != 0,
                                     bad);
                      }));
    // One line for each of the three refused roots; the successful call logs none.
    EXPECT_EQ(3, m_log.Count("GetVolumeInformation failed! error="));
}
} // namespace
