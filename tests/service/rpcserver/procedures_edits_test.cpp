// Every edit of program files and rules from an administrator's client in another process:
// the rule manager's codes, the lengths where a text is refused, and what each edit leaves
// in the stores.
#include "ProceduresFixture.h"

namespace
{
// Edits go through the client in the other process, while the tests look at the outcome directly
// in m_rules and m_monitor on the server's side. The rows of a table act on one shared store, so
// each row builds on what the earlier ones left.
class EditProcedures : public CProceduresFixture
{
  protected:
    void SetUp() override
    {
        CProceduresFixture::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so it has to be asked for
        // here before going on.
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartServices());
        m_program = Program("edited", "/bin/true");
    }

    // A text of exactly `length` characters: head, then x's, then tail.
    static std::string Padded(const std::string& head, const std::string& tail, size_t length)
    {
        // The length must be at least that of head and tail together, or the unsigned subtraction
        // wraps. For the rule "Long" the head has 11 characters and the tail 6, so 1023 leaves
        // 1006 x's.
        return head + std::string(length - head.size() - tail.size(), 'x') + tail;
    }
    // Builds the tab-separated text of a program file. The checksum is written as a signed number,
    // so 0xffffffff becomes "-1". A mask of 1 is what lets command lines be added to the program.
    static std::string ProgramFile(const std::string& path, DWORD checksum = 0, int mask = 0)
    {
        return path + "\t" + std::to_string(static_cast<LONG>(checksum)) + "\t1\t0\t" +
               std::to_string(mask) + "\t0:0\t\v";
    }
    // Reads by index until the manager returns a code other than 0. If index 0 already fails, the
    // list is empty, which is also what a removed program gives.
    std::vector<std::string> Commands()
    {
        std::vector<std::string> out;
        // Room for the longest accepted command line, 260 characters, and the closing zero.
        char text[261];
        for (DWORD i = 0; m_rules->GetCmdLine(m_program, i, text, sizeof text) == 0; ++i)
            out.push_back(text);
        return out;
    }

    // Full Windows path of a copy of a real program, made in SetUp. It is not registered until a
    // test does so.
    std::string m_program;
};

// The text is copied into the closure, so a row may pass a temporary string and the pointer from
// c_str() stays valid during the call.
ClientCall AddRule(const std::string& text)
{
    return [text](CChildClient& c) { return Num(RPC_AddRule(c.Context, text.c_str())); };
}
// Gives the code and the checksum, as in "183 0". The sum starts at 0, so the refused rows expect
// 0 after their code.
ClientCall AddImage(const std::string& text)
{
    return [text](CChildClient& c)
    {
        LONG sum = 0;
        const LONG r = RPC_AddProcImage(c.Context, text.c_str(), &sum);
        return Num(r) + " " + Num(sum);
    };
}
ClientCall Attach(const std::string& rule, const std::string& path)
{
    return [=](CChildClient& c)
    { return Num(RPC_AddRuleToImage(c.Context, rule.c_str(), path.c_str())); };
}
ClientCall Detach(const std::string& rule, const std::string& path)
{
    return [=](CChildClient& c)
    { return Num(RPC_RemoveRuleFromImage(c.Context, rule.c_str(), path.c_str())); };
}
ClientCall AddCommand(const std::string& command, const std::string& path)
{
    return [=](CChildClient& c)
    { return Num(RPC_AddCmdLineToImage(c.Context, command.c_str(), path.c_str())); };
}
// Takes no command text: one call removes all the command lines of the program.
ClientCall RemoveCommands(const std::string& path)
{
    return [=](CChildClient& c)
    { return Num(RPC_RemoveCmdLineFromImage(c.Context, path.c_str())); };
}
ClientCall RemoveRule(const std::string& name)
{
    return [=](CChildClient& c) { return Num(RPC_RemoveRule(c.Context, name.c_str())); };
}
ClientCall RemoveImage(const std::string& path)
{
    return [=](CChildClient& c) { return Num(RPC_RemoveProcImage(c.Context, path.c_str())); };
}
// Gives the code alone, since this call returns no checksum; the one in the text is stored as it
// stands.
ClientCall UpdateImage(const std::string& text)
{
    return [=](CChildClient& c) { return Num(RPC_UpdateImage(c.Context, text.c_str())); };
}
// The counterpart of UpdateImage: the checksum is taken from the file and handed back after the
// code.
ClientCall UpdateChecksum(const std::string& path)
{
    return [=](CChildClient& c)
    {
        LONG sum = 0;
        const LONG r = RPC_UpdateChecksum(c.Context, path.c_str(), &sum);
        return Num(r) + " " + Num(sum);
    };
}
// The rule is found by the name that opens the text, so an update cannot change the name; Rename
// does that.
ClientCall UpdateRule(const std::string& text)
{
    return [=](CChildClient& c) { return Num(RPC_UpdateRule(c.Context, text.c_str())); };
}
ClientCall Rename(const std::string& from, const std::string& to)
{
    return [=](CChildClient& c)
    { return Num(RPC_RenameRule(c.Context, from.c_str(), to.c_str())); };
}

// Tries each limit from both sides: 1023 and 1024 characters for a rule's text, 32 and 33 for its
// name. The codes are 87 for a bad argument, 183 for a name that exists and 1168 for one that is
// not found.
TEST_F(EditProcedures, RulesAndTheirLengths)
{
    const std::string name32(32, 'r'), name33(33, 'r');
    const std::string rule1023 = Padded("Long\t0\t0\t0\t", "\t\t\t0\t0", 1023);
    const std::string rule1024 = Padded("Longer\t0\t0\t0\t", "\t\t\t0\t0", 1024);
    // "Longer" is never stored, yet its update answers 87 and not 1168, so the length is checked
    // before the rule is looked up. "Long" must stay until the rename onto a taken name has been
    // tried, and is removed only in the last row.
    RunTable(ADMIN, {
                        {"a rule", AddRule("LetRun\t0\t0\t0\tlets run\t\t\t0\t0"), "0"},
                        {"the same name again", AddRule("LetRun\t1\t1\t0\t\t\t\t0\t0"), "183"},
                        {"a text of 1023 characters", AddRule(rule1023), "0"},
                        {"a text of 1024", AddRule(rule1024), "87"},
                        {"a name of 32 characters", AddRule(name32 + "\t0\t0\t0\t\t\t\t0\t0"), "0"},
                        {"a name of 33", AddRule(name33 + "\t0\t0\t0\t\t\t\t0\t0"), "87"},
                        {"a name with a slash", AddRule("A/B\t0\t0\t0\t\t\t\t0\t0"), "87"},
                        {"no name", AddRule("\t0\t0\t0\t\t\t\t0\t0"), "87"},
                        {"an update", UpdateRule("LetRun\t1\t2\t0\tnow ends them\t\t\t0\t0"), "0"},
                        {"an update of no rule", UpdateRule("Nobody\t0\t0\t0\t\t\t\t0\t0"), "1168"},
                        {"an update of 1024", UpdateRule(rule1024), "87"},
                        {"rename", Rename("LetRun", "EndThem"), "0"},
                        {"the old name is gone", RemoveRule("LetRun"), "1168"},
                        {"onto a name that is taken", Rename("EndThem", "Long"), "183"},
                        {"to a name of 33", Rename("EndThem", name33), "87"},
                        {"from no rule", Rename("Nobody", "Somebody"), "1168"},
                        {"remove a name of 33", RemoveRule(name33), "87"},
                        {"remove", RemoveRule("Long"), "0"},
                    });
    EXPECT_EQ(1, m_log.Count("RPC_AddRule: Rule info too long!"));
    // Comes from the row with 1024 characters, as no row updates a rule with an overlong name.
    EXPECT_EQ(1, m_log.Count("RPC_UpdateRule: Rule name too long!"));
    EXPECT_EQ(1, m_log.Count("RPC_RenameRule: Rule name too long!"));
    EXPECT_EQ(1, m_log.Count("RPC_RemoveRule: Rule name too long!"));
    // Three additions succeeded and one rule was removed, so 3 - 1 = 2. The refused additions left
    // nothing behind.
    EXPECT_EQ(2, m_monitor->GetListCount(LIST_ID_RULES)); // EndThem and the 32-character one
    auto table = m_rules->GetListTable(LIST_ID_RULES);
    // The cast gives null both when the name is not found and when the entry is of another type,
    // so one check covers both.
    auto* renamed = dynamic_cast<CRule*>(table->table->Lookup(CNameID("EndThem")));
    ASSERT_TRUE(renamed);
    // The description and the action were set by the update while the rule was still called
    // LetRun, so the rename kept the content.
    EXPECT_EQ("now ends them", renamed->GetDescription());
    EXPECT_EQ(RULE_ACTION_TERMINATE, renamed->GetBlockAction());
    EXPECT_TRUE(m_rules->IsModified(RULEMGR_DIRTY_RULES));
}

TEST_F(EditProcedures, ProgramFilesTheirRulesAndCommandLines)
{
    // The rules are put in directly, without the client, because only the program file's edits are
    // under test. Everyone differs from LetRun in its name and fourth field alone, and that 1
    // makes it the global rule that cannot be attached.
    ASSERT_EQ(0u, m_rules->AddRule("LetRun\t0\t0\t0\t\t\t\t0\t0"));
    ASSERT_EQ(0u, m_rules->AddRule("Everyone\t0\t0\t1\t\t\t\t0\t0"));
    ASSERT_EQ(0u, m_rules->AddRule("Quarantine\t1\t2\t0\t\t\t\t0\t0"));
    // Computed here from the file itself, to have a value that does not come from the procedures.
    const DWORD sum = ChecksumOf(m_program);
    const std::string missing = m_app + "\\missing.exe";
    // Three lengths, because the limits differ: attaching a rule and removing a program file
    // refuse 260 characters, while updating a checksum takes 260 and refuses 261.
    const std::string path259 = Padded(m_app + "\\", ".exe", 259);
    const std::string path260 = Padded(m_app + "\\", ".exe", 260);
    const std::string path261 = Padded(m_app + "\\", ".exe", 261);
    const std::string command260(260, 'c');
    // The first row passes 99 and gets the real sum back, so registering ignores the checksum in
    // the text. Where a length is accepted, the answer is 1168 from the lookup; one character more
    // gives 87. That is how 32 and 33, or 259 and 260, are told apart.
    RunTable(
        ADMIN,
        {
            {"register", AddImage(ProgramFile(m_program, 99)), "0 " + Num(static_cast<LONG>(sum))},
            {"again", AddImage(ProgramFile(m_program)), "183 0"},
            {"a file that is not there", AddImage(ProgramFile(missing)), "110 0"},
            {"not a full path", AddImage(ProgramFile("edited.exe")), "87 0"},
            {"a text of 1024", AddImage(Padded(m_app + "\\", "\t0\t1\t0\t0\t0:0\t\v", 1024)),
             "87 0"},
            {"attach", Attach("LetRun", m_program), "0"},
            {"attach again", Attach("LetRun", m_program), "183"},
            {"a global rule", Attach("Everyone", m_program), "87"},
            {"no such rule", Attach("Nobody", m_program), "1168"},
            {"a name of 33", Attach(std::string(33, 'q'), m_program), "87"},
            {"a name of 32 that is no rule", Attach(std::string(32, 'q'), m_program), "1168"},
            {"not registered", Attach("LetRun", missing), "1168"},
            {"a path of 259", Attach("LetRun", path259), "1168"},
            {"a path of 260", Attach("LetRun", path260), "87"},
            {"quarantine", Attach("Quarantine", m_program), "0"},
        });
    CProcessImage record("");
    ASSERT_EQ(0u, m_rules->GetProcImage(CFullName(m_program), record));
    // Attaching the Quarantine rule stamped the time. The high half of a FILETIME grows by one
    // about every seven minutes since 1601, so it is 0 only when no time was set.
    EXPECT_NE(0u, record.GetQuarantineTime().dwHighDateTime);
    // LetRun answers 4307 until it is detached, and detaching it twice is no error. Command lines
    // are refused until the update sets the mask. Updating takes a text of 1024 characters, one
    // more than registering does, so that row gets as far as the lookup and answers 1168.
    RunTable(ADMIN,
             {
                 {"a rule in use", RemoveRule("LetRun"), "4307"},
                 {"detach", Detach("LetRun", m_program), "0"},
                 {"detach what is not attached", Detach("LetRun", m_program), "0"},
                 {"no longer in use", RemoveRule("LetRun"), "0"},
                 {"command lines need the mask", AddCommand("-v", m_program), "87"},
                 {"the mask set, the checksum given", UpdateImage(ProgramFile(m_program, 12345, 1)),
                  "0"},
                 {"a command line of 260", AddCommand(command260, m_program), "0"},
                 {"the same again", AddCommand(command260, m_program), "0"},
                 {"a command line of 261", AddCommand(command260 + "c", m_program), "87"},
                 {"to no program", AddCommand("-v", missing), "1168"},
                 {"update of an unregistered file", UpdateImage(ProgramFile(missing)), "1168"},
                 {"update of 1024",
                  UpdateImage(Padded(m_app + "\\", "\t0\t1\t0\t0\t0:0\t\v", 1024)), "1168"},
                 {"update of 1025",
                  UpdateImage(Padded(m_app + "\\", "\t0\t1\t0\t0\t0:0\t\v", 1025)), "87"},
             });
    // The same command line was added twice and is kept twice: duplicates are not merged.
    EXPECT_EQ((std::vector<std::string>{command260, command260}), Commands());
    ASSERT_EQ(0u, m_rules->GetProcImage(CFullName(m_program), record));
    EXPECT_EQ(12345u, record.GetChecksum()); // as given, not computed
    EXPECT_EQ(1, m_log.Count("RPC_AddProcImage: GetCheckSum() failed. ret=110"));
    EXPECT_EQ(1, m_log.Count("AddProcImage: Invalid file image format: edited.exe"));
    EXPECT_EQ(1, m_log.Count("AddProcImage: Image info too long!"));
    EXPECT_EQ(1, m_log.Count("RPC_AddRuleToImage: Rule name too long!"));
    EXPECT_EQ(1, m_log.Count("RPC_AddRuleToImage: Image path too long!"));
    EXPECT_EQ(1, m_log.Count("RPC_AddCmdLineToImage: Command line too long!"));
    EXPECT_EQ(1, m_log.Count("RPC_UpdateImage: Image name too long!"));

    // The first row replaces the 12345 given above with the file's own sum. The command lines go
    // while the mask is still set, since without it their removal answers 87. Removing the program
    // also releases the Quarantine rule, which could otherwise not be removed in the last row.
    RunTable(ADMIN,
             {
                 {"the checksum from the file", UpdateChecksum(m_program),
                  "0 " + Num(static_cast<LONG>(sum))},
                 {"of an unregistered file", UpdateChecksum(missing), "1168 0"},
                 {"a path of 260", UpdateChecksum(path260), "1168 0"},
                 {"a path of 261", UpdateChecksum(path261), "87 0"},
                 {"command lines removed", RemoveCommands(m_program), "0"},
                 {"the mask cleared", UpdateImage(ProgramFile(m_program, sum, 0)), "0"},
                 {"no command lines to remove without the mask", RemoveCommands(m_program), "87"},
                 {"remove a path of 260", RemoveImage(path260), "87"},
                 {"remove a path of 259", RemoveImage(path259), "1168"},
                 {"remove", RemoveImage(m_program), "0"},
                 {"remove again", RemoveImage(m_program), "1168"},
                 {"the quarantine rule is free", RemoveRule("Quarantine"), "0"},
             });
    // Holds for two reasons by now: the command lines were removed, and then the program itself.
    EXPECT_TRUE(Commands().empty());
    EXPECT_FALSE(m_rules->FindProcImage(m_program));
    EXPECT_EQ(1, m_log.Count("RPC_UpdateChecksum: Image name too long!"));
    EXPECT_EQ(1, m_log.Count("RPC_RemoveCmdLineFromImage: Command line is not masked on this "
                             "object!"));
    EXPECT_EQ(1, m_log.Count("RPC_RemoveProcImage: Image path too long!"));
    EXPECT_TRUE(m_rules->IsModified(RULEMGR_DIRTY_IMAGES));
}
} // namespace
