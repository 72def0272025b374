// The lookups of single processes and program files from a reader's client in another
// process: a process by pid and by its record, and a program file's existence,
// registration and checksum on real files.
#include "ProceduresFixture.h"

#include "FileText.h"

namespace
{
// The calls use different handles: the process lookups take the client's binding, IsImage takes
// its context and GetImage takes neither.
class LookupProcedures : public CProceduresFixture
{
  protected:
    // Builds an equal record on each call, so a test can change one field of a copy and compare it
    // with what the service loaded.
    static CProcess Held()
    {
        CProcess p = Record(9201, "C:\\Tools\\held.exe", "held.exe");
        p.SetStatus(PROCESS_STATUS_BLOCKED);
        return p;
    }
    // The 1400 characters push the record's text past the 1023 that a lookup can return.
    static CProcess Long()
    {
        return Record(9202, "C:\\Tools\\long.exe", "long.exe", std::string(1400, 'a'));
    }

    static ClientCall ByPid(DWORD pid)
    {
        return [pid](CChildClient& c)
        {
            // Starts empty, so a refused call gives the code and a blank with nothing after it, as
            // in "87 ".
            char text[1025] = "";
            return WithText(RPC_GetProcessByPid(c.Binding, static_cast<LONG>(pid), 0, text), text);
        };
    }
    static ClientCall InList(const std::string& record)
    {
        return [record](CChildClient& c)
        {
            // 7 is neither of the two answers, so a 0 in the result shows that the procedure wrote
            // it.
            LONG found = 7;
            const LONG r = RPC_IsProcessInList(c.Binding, record.c_str(), &found);
            return Num(r) + " " + Num(found);
        };
    }
    // A std::string cannot hold a null pointer, so the flag asks for one. The three results start
    // at 7; "87 0 0 0" therefore shows that they are cleared even when the path is refused.
    static ClientCall IsImage(const std::string& path, bool null = false)
    {
        return [path, null](CChildClient& c)
        {
            LONG exists = 7, registered = 7, matches = 7;
            const LONG r = RPC_IsProcImage(c.Context, null ? nullptr : path.c_str(), &exists,
                                           &registered, &matches);
            return Num(r) + " " + Num(exists) + " " + Num(registered) + " " + Num(matches);
        };
    }
    static ClientCall GetImage(const std::string& path)
    {
        return [path](CChildClient&)
        {
            char text[1025] = "";
            return WithText(RPC_GetProcImage(path.c_str(), 0, text), text);
        };
    }
    // A failed ASSERT only leaves this function, so the caller wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    void Register(const std::string& windowsPath)
    {
        DWORD sum = 0;
        ASSERT_EQ(0u, m_rules->AddProcImage((windowsPath + "\t0\t1\t0\t0\t0:0\t\v").c_str(), &sum))
            << windowsPath;
    }
};

TEST_F(LookupProcedures, ProcessesByPidAndByRecord)
{
    // The list files are written before the services start, so that they are there to be loaded.
    WriteProcessList("QVSuspended.xml", "Suspended", {Held(), Long()});
    WriteProcessList("QVRecorded.xml", "Recorded",
                     {Record(9301, "C:\\Tools\\gone.exe", "gone.exe")});
    ASSERT_NO_FATAL_FAILURE(StartServices());
    ASSERT_TRUE(m_monitor->LoadCurrent());
    CProcess own(INVALID_PID, "");
    ASSERT_TRUE(m_monitor->FindProcess(LIST_ID_CURRENT, GetCurrentProcessId(), own));

    // Each variant differs from the held process in one field, so a row shows what that field
    // alone does to the comparison.
    CProcess renamed = Held();
    renamed.SetProcessName("other.exe");
    CProcess otherCase = Held();
    otherCase.SetProcessName("HELD.EXE");
    CProcess later = Held();
    later.SetCreateTime(
        FILETIME{Held().GetCreateTime().dwLowDateTime, Held().GetCreateTime().dwHighDateTime + 1});
    // If the low half were 0 it would wrap to the largest value, which still differs from the
    // original.
    CProcess earlier = Held();
    earlier.SetCreateTime(
        FILETIME{Held().GetCreateTime().dwLowDateTime - 1, Held().GetCreateTime().dwHighDateTime});
    const std::string longText = TextOf(Long());
    // An unknown pid is an error, 87, but an unknown record is a plain "not found" with code 0,
    // and so is a text that is no record. Names match in any case, while both halves of the
    // creation time must be equal.
    RunTable(READER, {
                         {"a suspended process", ByPid(9201), "0 " + TextOf(Held())},
                         {"a current one", ByPid(GetCurrentProcessId()), "0 " + TextOf(own)},
                         {"a long record is cut", ByPid(9202), "0 " + longText.substr(0, 1023)},
                         {"a recorded one is not looked for", ByPid(9301), "87 "},
                         {"no such pid", ByPid(4242424), "87 "},
                         {"its very record", InList(TextOf(Held())), "0 1"},
                         {"the name in another case", InList(TextOf(otherCase)), "0 1"},
                         {"another name", InList(TextOf(renamed)), "0 0"},
                         {"another high half of the time", InList(TextOf(later)), "0 0"},
                         {"another low half of the time", InList(TextOf(earlier)), "0 0"},
                         {"a current process", InList(TextOf(own)), "0 1"},
                         {"only suspended and current count",
                          InList(TextOf(Record(9301, "C:\\Tools\\gone.exe", "gone.exe"))), "0 0"},
                         {"no record text", InList("no record"), "0 0"},
                     });
    // The log quotes the last 99 characters that were kept, positions 924 to 1022 of the text.
    EXPECT_EQ(1, m_log.Count("PROCESS INFO TRUNCATED: pid=9202, name=long.exe, buf=\"..." +
                             longText.substr(1023 - 99, 99) + "\""));
}

TEST_F(LookupProcedures, ProgramFilesOnRealFiles)
{
    ASSERT_NO_FATAL_FAILURE(StartServices());
    const std::string present = Program("present", "/bin/true");
    const std::string changed = Program("changed", "/bin/true");
    const std::string gone = Program("gone", "/bin/true");
    const std::string stranger = Program("stranger", "/bin/true");
    // This program gets a folder of its own, so that the whole folder can be deleted later without
    // touching the others.
    std::filesystem::create_directories(m_machine.Path("bin/folder"));
    std::filesystem::copy_file("/bin/true", m_machine.Path("bin/folder/inside"));
    const std::string inside = *ProgramPathToWindows(m_machine.Path("bin/folder/inside"));
    // The files must still exist here, because registering reads their checksum. The stranger is
    // left out on purpose.
    for (const std::string& p : {present, changed, gone, inside})
        ASSERT_NO_FATAL_FAILURE(Register(p));
    // Changed only after registering, so the stored checksum no longer fits the file.
    WriteFileText(m_machine.Path("bin/changed"), "another program");
    std::filesystem::remove(m_machine.Path("bin/gone"));
    std::filesystem::remove_all(m_machine.Path("bin/folder"));
    // The kernel's name of the same file, as a driver reports it.
    const std::string device = "\\Device\\HarddiskVolume1" + present.substr(2);
    std::string padded = m_app + "\\";
    // Fills the path up to 259 characters, the longest accepted; the table adds one more for the
    // refused case.
    padded += std::string(259 - padded.size(), 'x');
    CProcessImage registered("");
    ASSERT_EQ(0u, m_rules->GetProcImage(CFullName(present), registered));

    // The digits after the code are: exists, registered, checksum matches. A deleted file stays
    // registered, hence "0 0 1 0", and an unregistered one cannot match, hence "0 1 0 0".
    RunTable(READER,
             {
                 {"registered and unchanged", IsImage(present), "0 1 1 1"},
                 {"the same file by its device path", IsImage(device), "0 1 1 1"},
                 {"blanks around the path", IsImage("  " + present + " "), "0 1 1 1"},
                 {"changed since it was registered", IsImage(changed), "0 1 1 0"},
                 {"registered, the file deleted", IsImage(gone), "0 0 1 0"},
                 {"registered, its folder deleted", IsImage(inside), "0 0 1 0"},
                 {"a file that is not registered", IsImage(stranger), "0 1 0 0"},
                 {"259 characters", IsImage(padded), "0 0 0 0"},
                 {"260 characters", IsImage(padded + "x"), "87 0 0 0"},
                 {"no path", IsImage("", true), "87 0 0 0"},
                 {"not a full path", IsImage("tools\\x.exe"), "87 0 0 0"},
                 {"a registered program file", GetImage(present), "0 " + TextOf(registered)},
                 {"by its device path", GetImage(device), "0 " + TextOf(registered)},
                 {"not registered", GetImage(stranger), "87 "},
             });
    // Only the first 100 characters of an overlong path are logged, followed by dots; the short
    // invalid path below appears whole.
    EXPECT_EQ(
        1, m_log.Count("RPC_IsProcImage: Image path too long! '" + padded.substr(0, 100) + "...'"));
    EXPECT_EQ(1, m_log.Count("RPC_IsProcImage: Invalid image path! 'tools\\x.exe'"));
}
} // namespace
