// The registration road against a real service: new program files, files already registered
// with a changed checksum and the answers to the question, files the host cannot find, cannot
// add or already has, network places, rules (one for all processes, one the host no longer
// has), the Quarantine, and the lists as the user sees them.
#include "RegistrationFixture.h"

#include "console/panes/dialogs/QuarantineName.h"
#include "console/shell/InsertIntoTarget.h"
#include "console/shell/QVMessageDlg.h"
#include "console/shell/ViewIds.h"
#include "platform/crypto/Authenticode.h"
#include "tests/platform/crypto/PeBuilder.h"

#include <cstdlib>

namespace
{
const std::string NOT_FOUND_TEXT = "Quillorvane could not find the following file(s):";
const std::string LISTED_TEXT = "The following file(s) already exists in the list:";
const std::string ERROR_TEXT = "An unexpected error occurred while adding following files:";

class RegisterFilesTest : public CRegistrationFixture
{
  protected:
    size_t Register(std::vector<std::string>& entries, BOOL quiet = FALSE, CRule* rule = nullptr)
    {
        return RegisterProgramFiles(*m_doc, m_host, entries, quiet, rule);
    }
    // A dialog's text as written, without the breaks its wrapping put in.
    static std::string Unwrapped(std::string text)
    {
        for (size_t at; (at = text.find(" \n")) != std::string::npos;)
            text.replace(at, 2, " ");
        std::erase(text, '\r');
        return text;
    }
    std::string Question(const std::string& path) const
    {
        return "The program file:\n\n" + path +
               "\n\nis already registered, but has been modified. (Different checksum.)\nDo you "
               "want Quillorvane to update the information about this file?";
    }
};

TEST_F(RegisterFilesTest, ANewProgramFileIsRegisteredAfterTheUserConfirms)
{
    const std::string path = Program("fresh");
    CPromptAnswers person;
    person.Answer(IDCANCEL).Answer(IDOK);
    // Cancel: nothing happens.
    EXPECT_FALSE(
        InsertIntoTarget(*m_doc, m_host, {path}, VIEW_PROGRAM_FILES, nullptr, TRUE, TRUE, TRUE));
    EXPECT_EQ("unregistered", HostState(path));
    EXPECT_EQ(0, m_host.m_counts);
    // OK: registered, the pane reloaded and the counts updated.
    EXPECT_TRUE(
        InsertIntoTarget(*m_doc, m_host, {path}, VIEW_PROGRAM_FILES, nullptr, TRUE, TRUE, TRUE));
    EXPECT_EQ("same", HostState(path));
    ASSERT_NE(nullptr, m_doc->FindProgramFile(path));
    EXPECT_EQ(ChecksumOf(path), m_doc->FindProgramFile(path)->GetChecksum());
    EXPECT_EQ(1, m_host.m_reloads);
    EXPECT_EQ(1, m_host.m_counts);
    EXPECT_EQ((std::vector<std::string>{"Inserting program files...", ""}), m_host.m_status);
    ASSERT_EQ(2u, person.Shown().size());
    for (const CShownPrompt& shown : person.Shown())
    {
        EXPECT_EQ("Insert Files", shown.caption);
        EXPECT_EQ("The following file will be inserted into the 'All Program Files' list:",
                  shown.text);
        EXPECT_EQ(std::vector<std::string>{path}, shown.lines);
        EXPECT_EQ("#150", shown.icon);
        EXPECT_FALSE(shown.boldText);
    }
    EXPECT_TRUE(m_boxes.Calls().empty());
}

// One changed file: a message box with Yes, No and Cancel.
TEST_F(RegisterFilesTest, OneChangedFileIsUpdatedOnlyOnYes)
{
    struct CCase
    {
        int answer;
        const char* state;
        size_t left;
    };
    const CCase cases[] = {{IDYES, "same", 1}, {IDNO, "modified", 1}, {IDCANCEL, "modified", 0}};
    int n = 0;
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.answer);
        const std::string name = "changed" + std::to_string(n++);
        const std::string path = Registered(name);
        Modify(name);
        ASSERT_NO_FATAL_FAILURE(Connect());
        m_boxes.Clear();
        m_boxes.QueueAnswer(c.answer);
        CPromptAnswers person; // no list: the file was asked about
        std::vector<std::string> entries{path};
        EXPECT_EQ(c.left, Register(entries));
        EXPECT_EQ(c.state, HostState(path));
        ASSERT_EQ(1u, m_boxes.Calls().size());
        EXPECT_EQ(Question(path), m_boxes.Calls()[0].text);
        EXPECT_EQ(MB_YESNOCANCEL | MB_ICONQUESTION, m_boxes.Calls()[0].type);
        EXPECT_TRUE(person.Shown().empty());
        if (c.answer == IDYES)
        {
            EXPECT_EQ(ChecksumOf(path), m_doc->FindProgramFile(path)->GetChecksum());
        }
    }
}

// Several changed files: the question with the All buttons, whose answer stands for the rest.
TEST_F(RegisterFilesTest, SeveralChangedFilesTakeOneAnswerForAll)
{
    struct CCase
    {
        const char* name;
        std::vector<int> answers;
        std::vector<const char*> states;
        size_t asked;
        size_t left;
    };
    const CCase cases[] = {
        {"Yes All", {IDC_YESALL}, {"same", "same", "same"}, 1, 3},
        {"No All", {IDC_NOALL}, {"modified", "modified", "modified"}, 1, 3},
        {"Yes, No, Yes", {IDYES, IDNO, IDYES}, {"same", "modified", "same"}, 3, 3},
        {"No, then Yes All", {IDNO, IDC_YESALL}, {"modified", "same", "same"}, 2, 3},
        {"Cancel first", {IDCANCEL}, {"modified", "modified", "modified"}, 1, 0},
        {"Yes, then Cancel", {IDYES, IDCANCEL}, {"same", "modified", "modified"}, 2, 0},
    };
    int round = 0;
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> entries;
        for (int i = 0; i < 3; ++i)
        {
            const std::string name = "multi" + std::to_string(round) + "_" + std::to_string(i);
            entries.push_back(Registered(name));
            Modify(name);
        }
        ++round;
        const std::vector<std::string> paths = entries;
        ASSERT_NO_FATAL_FAILURE(Connect());
        CPromptAnswers person;
        for (int answer : c.answers)
            person.Answer(answer);
        EXPECT_EQ(c.left, Register(entries));
        ASSERT_EQ(c.asked, person.Shown().size());
        for (size_t i = 0; i < c.asked; ++i)
        {
            EXPECT_EQ(Question(paths[i]), Unwrapped(person.Shown()[i].text));
            EXPECT_EQ("#151", person.Shown()[i].icon);
        }
        for (size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ(c.states[i], HostState(paths[i])) << paths[i];
        EXPECT_TRUE(m_boxes.Calls().empty());
    }
}

// The three lists after the last entry, in their order and look; the already-listed one
// only when the caller is not quiet about it.
TEST_F(RegisterFilesTest, TheResultListsShowWhatCouldNotBeHandled)
{
    const std::string listed = Registered("known");
    const std::string fresh = Program("fresh");
    const std::string missing = "C:\\nowhere\\gone.exe";
    std::vector<std::string> entries{missing, listed, fresh};
    CPromptAnswers person;
    person.Answer(IDOK).Answer(IDOK);
    EXPECT_EQ(2u, Register(entries));
    EXPECT_EQ((std::vector<std::string>{listed, fresh}), entries);
    EXPECT_EQ("same", HostState(fresh));
    ASSERT_EQ(2u, person.Shown().size());
    EXPECT_EQ(NOT_FOUND_TEXT, person.Shown()[0].text);
    EXPECT_EQ("Please ensure that the file(s) actually exist on the host.",
              person.Shown()[0].below);
    EXPECT_EQ(std::vector<std::string>{missing}, person.Shown()[0].lines);
    EXPECT_EQ(LISTED_TEXT, person.Shown()[1].text);
    EXPECT_EQ(std::vector<std::string>{listed}, person.Shown()[1].lines);
    for (const CShownPrompt& shown : person.Shown())
    {
        EXPECT_EQ("#149", shown.icon);
        EXPECT_TRUE(shown.boldText);
    }

    // Quiet: the listed file is left in the array without a word.
    std::vector<std::string> again{listed};
    CPromptAnswers nobody;
    EXPECT_EQ(1u, Register(again, TRUE));
    EXPECT_TRUE(nobody.Shown().empty());
}

// A session the host lets read but not change: the file exists, the host refuses to add it.
TEST_F(RegisterFilesTest, AFileTheHostRefusesIsAnUnexpectedError)
{
    const std::string path = Program("refused");
    ASSERT_NO_FATAL_FAILURE(Connect(TRUE));
    std::vector<std::string> entries{path};
    CPromptAnswers person;
    person.Answer(IDOK);
    EXPECT_EQ(0u, Register(entries));
    ASSERT_EQ(1u, person.Shown().size());
    EXPECT_EQ(ERROR_TEXT, person.Shown()[0].text);
    EXPECT_EQ("For additional information about this error, check the host log file.",
              person.Shown()[0].below);
    EXPECT_EQ(std::vector<std::string>{path}, person.Shown()[0].lines);
    EXPECT_EQ("unregistered", HostState(path));
}

// A path of an unmapped network place: the message instead of the not-found list; OK All
// keeps it from coming again.
TEST_F(RegisterFilesTest, AnUnmappedNetworkPathIsExplained)
{
    const std::string share = "\\Device\\LanmanRedirector\\server\\share\\";
    const auto text = [](const std::string& path)
    {
        return "The program file:\n\n" + path +
               "\n\nis located on a network place that is not mapped to a network drive.\nThis "
               "kind of files are not supported in the current version of Quillorvane.\nPlease "
               "map the network drive to a drive letter, or move the file to another location.";
    };
    // One entry: a message box.
    std::vector<std::string> one{share + "tool.exe"};
    CPromptAnswers nobody;
    m_boxes.QueueAnswer(IDOK);
    EXPECT_EQ(0u, Register(one));
    ASSERT_EQ(1u, m_boxes.Calls().size());
    // The path as the console names it: a network place without a drive letter.
    EXPECT_EQ(text("\\\\server\\share\\tool.exe"), m_boxes.Calls()[0].text);
    EXPECT_EQ(MB_OKCANCEL | MB_ICONINFORMATION, m_boxes.Calls()[0].type);
    EXPECT_TRUE(nobody.Shown().empty());

    // Three: the dialog with OK All once, then nothing more, and no not-found list.
    std::vector<std::string> three{share + "a.exe", share + "b.exe", share + "c.exe"};
    CPromptAnswers person;
    person.Answer(IDC_OKALL);
    EXPECT_EQ(0u, Register(three));
    ASSERT_EQ(1u, person.Shown().size());
    EXPECT_EQ(text("\\\\server\\share\\a.exe"), Unwrapped(person.Shown()[0].text));
    // A UNC path is such a place too.
    std::vector<std::string> unc{"\\\\server\\share\\b.exe"};
    m_boxes.Clear();
    m_boxes.QueueAnswer(IDOK);
    EXPECT_EQ(0u, Register(unc));
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ(text("\\\\server\\share\\b.exe"), m_boxes.Calls()[0].text);
    // A path just too short for the prefix is only not found.
    std::vector<std::string> shortPath{"\\Device\\LanmanRedirector"};
    CPromptAnswers listed;
    listed.Answer(IDOK);
    EXPECT_EQ(0u, Register(shortPath));
    ASSERT_EQ(1u, listed.Shown().size());
    EXPECT_EQ(NOT_FOUND_TEXT, listed.Shown()[0].text);
}

TEST_F(RegisterFilesTest, FilesGoIntoARuleAndAKnownOneIsBoundSilently)
{
    const std::string fresh = Program("fresh");
    const std::string known = Registered("known");
    ASSERT_NO_FATAL_FAILURE(Connect());
    CPromptAnswers person;
    person.Answer(IDOK);
    EXPECT_TRUE(InsertIntoTarget(*m_doc, m_host, {fresh, known}, VIEW_ALLOW_RULE, Rule("Office"),
                                 TRUE, TRUE, TRUE));
    ASSERT_EQ(1u, person.Shown().size());
    EXPECT_EQ("The following 2 files will be inserted into the 'Office' rule:",
              person.Shown()[0].text);
    EXPECT_EQ(std::vector<std::string>{"Office"}, HostRules(fresh));
    EXPECT_EQ(std::vector<std::string>{"Office"}, HostRules(known));
    // Plain files keep the mask they had: only processes are restricted to a command line.
    EXPECT_EQ(0u, HostImage(fresh).GetCmdLineMask());
    ASSERT_NE(nullptr, m_doc->FindProgramFile(fresh));
    EXPECT_EQ(1, m_host.m_counts);

    // Into a rule that is not one of the document's: nothing.
    CRule stranger("Office");
    EXPECT_FALSE(
        InsertIntoTarget(*m_doc, m_host, {fresh}, VIEW_ALLOW_RULE, &stranger, FALSE, FALSE, FALSE));
    EXPECT_FALSE(
        InsertIntoTarget(*m_doc, m_host, {fresh}, VIEW_BLOCK_RULE, nullptr, FALSE, FALSE, FALSE));
}

// A rule for all processes is asked about first, and narrowed on the host on OK.
TEST_F(RegisterFilesTest, ARuleForAllProcessesIsNarrowedAfterTheQuestion)
{
    const std::string path = Program("fresh");
    CRule* games = Rule("Games");
    ASSERT_TRUE(games && games->GetAllProcesses());
    const std::string question =
        "The rule 'Games' is currently configured to be applicable for all processes.\nContinuing "
        "will change this rule to be applicable to the selected processes only.\n\nAre you sure "
        "you want to continue?";
    m_boxes.QueueAnswer(IDCANCEL);
    EXPECT_FALSE(
        InsertIntoTarget(*m_doc, m_host, {path}, VIEW_ALLOW_RULE, games, FALSE, FALSE, FALSE));
    EXPECT_TRUE(games->GetAllProcesses());
    EXPECT_EQ("unregistered", HostState(path));
    m_boxes.QueueAnswer(IDOK);
    EXPECT_TRUE(
        InsertIntoTarget(*m_doc, m_host, {path}, VIEW_ALLOW_RULE, games, FALSE, FALSE, FALSE));
    ASSERT_EQ(2u, m_boxes.Calls().size());
    EXPECT_EQ(question, m_boxes.Calls()[0].text);
    EXPECT_EQ(MB_OKCANCEL | MB_ICONQUESTION, m_boxes.Calls()[0].type);
    EXPECT_FALSE(games->GetAllProcesses());
    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_FALSE(Rule("Games")->GetAllProcesses()) << "the host's rule changed";
    EXPECT_EQ(std::vector<std::string>{"Games"}, HostRules(path));
}

// A binding the host refuses (the rule went meanwhile) is listed, not lost.
TEST_F(RegisterFilesTest, ABindingTheHostRefusesIsListed)
{
    const std::string path = Program("fresh");
    ASSERT_EQ(0u, m_rules->RemoveRule("Office"));
    CPromptAnswers person;
    person.Answer(IDOK);
    EXPECT_FALSE(InsertIntoTarget(*m_doc, m_host, {path}, VIEW_ALLOW_RULE, Rule("Office"), FALSE,
                                  FALSE, TRUE));
    ASSERT_EQ(1u, person.Shown().size());
    EXPECT_EQ("The following file(s) could not be added to the rule 'Office':",
              person.Shown()[0].text);
    EXPECT_EQ(std::vector<std::string>{path}, person.Shown()[0].lines);
    EXPECT_EQ("#149", person.Shown()[0].icon);
    EXPECT_EQ(0, m_host.m_reloads);
}

TEST_F(RegisterFilesTest, IntoTheQuarantine)
{
    const std::string path = Program("suspect");
    CRule* quarantine = Rule(QuarantineName());
    ASSERT_NE(nullptr, quarantine);
    CPromptAnswers person;
    person.Answer(IDOK);
    EXPECT_TRUE(
        InsertIntoTarget(*m_doc, m_host, {path}, VIEW_BLOCK_RULE, quarantine, TRUE, TRUE, TRUE));
    EXPECT_EQ("The following file will be inserted into the 'Quarantine' rule:",
              person.Shown().at(0).text);
    EXPECT_EQ(std::vector<std::string>{"Quarantine"}, HostRules(path));
    const CProcessImage* local = m_doc->FindProgramFile(path);
    ASSERT_NE(nullptr, local);
    EXPECT_NE(0u,
              local->GetQuarantineTime().dwLowDateTime | local->GetQuarantineTime().dwHighDateTime);
    // InsertIntoRule finds the rule by its exact name, else All Program Files.
    const std::string other = Program("other");
    EXPECT_TRUE(InsertIntoRule(*m_doc, m_host, {other}, "quarantine", FALSE));
    EXPECT_TRUE(HostRules(other).empty());
    EXPECT_EQ("same", HostState(other));
}

// Registered program files bound to rules: refusals, unknown files, and the way out of the
// Quarantine for a file put into an allow rule.
TEST_F(RegisterFilesTest, AddFilesToRule)
{
    const std::string held = Registered("held", QuarantineName());
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::string unknown = "C:\\nowhere\\x.exe";
    CPromptAnswers person;
    person.Answer(IDOK);
    EXPECT_TRUE(AddFilesToRule(*m_doc, m_host, {held, unknown}, *Rule("Office")));
    EXPECT_EQ(std::vector<std::string>{"Office"}, HostRules(held)) << "out of the Quarantine";
    ASSERT_EQ(1u, person.Shown().size());
    EXPECT_EQ("The following file(s) could not be added to the rule 'Office':",
              person.Shown()[0].text);
    EXPECT_EQ(std::vector<std::string>{unknown}, person.Shown()[0].lines);
    // Already bound: quietly ignored.
    CPromptAnswers nobody;
    EXPECT_TRUE(AddFilesToRule(*m_doc, m_host, {held}, *Rule("Office")));
    EXPECT_TRUE(nobody.Shown().empty());
    EXPECT_TRUE(m_boxes.Calls().empty());
}
// Dropped onto the signers: the first entry's file gives its signer, added after the prompt;
// an unsigned file or one that is no program file is told.
TEST_F(RegisterFilesTest, IntoTheSignersTheFirstFilesSignerIsAdded)
{
    const std::string d = "'" + m_machine.Path("pki") + "'";
    std::filesystem::create_directories(m_machine.Path("pki"));
    const auto shell = [](const std::string& command)
    { ASSERT_EQ(0, std::system((command + " >/dev/null 2>&1").c_str())) << command; };
    shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
          "/ca.pem -days 30 -subj '/CN=Registration Root'");
    std::ofstream(m_machine.Path("pki/ext")) << "extendedKeyUsage=codeSigning\n";
    const auto pe = MakeMinimalPe(0);
    std::ofstream(m_machine.Path("pki/plain.exe"), std::ios::binary)
        .write(reinterpret_cast<const char*>(pe.data()), static_cast<std::streamsize>(pe.size()));
    std::filesystem::create_directories(GetTrustedRootFolder());
    std::filesystem::copy_file(m_machine.Path("pki/ca.pem"), GetTrustedRootFolder() + "/ca.pem",
                               std::filesystem::copy_options::overwrite_existing);
    shell("openssl req -newkey rsa:2048 -nodes -keyout " + d + "/maker.key -out " + d +
          "/maker.csr -subj '/CN=Trusted Maker'");
    shell("openssl x509 -req -in " + d + "/maker.csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial -out " + d + "/maker.pem -days 30 -extfile " + d + "/ext");
    shell("osslsigncode sign -certs " + d + "/maker.pem -key " + d + "/maker.key -in " + d +
          "/plain.exe -out " + d + "/signed.exe");
    const std::string signedFile = *LinuxPathToWindows(m_machine.Path("pki/signed.exe"));
    const std::string plain = *LinuxPathToWindows(m_machine.Path("pki/plain.exe"));

    // Two entries: only the first one's signer, after the prompt.
    CPromptAnswers person;
    person.Answer(IDCANCEL).Answer(IDOK);
    EXPECT_FALSE(InsertIntoTarget(*m_doc, m_host, {signedFile, plain}, VIEW_CERTIFICATES, nullptr,
                                  TRUE, FALSE, TRUE));
    EXPECT_TRUE(m_doc->GetCertificates().empty());
    // The shield holds new processes: the new configuration may be applied at once.
    m_boxes.QueueAnswer(IDYES);
    EXPECT_TRUE(InsertIntoTarget(*m_doc, m_host, {signedFile, plain}, VIEW_CERTIFICATES, nullptr,
                                 TRUE, TRUE, TRUE));
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ("Do you want to apply the new configuration\nto the currently executing processes?",
              m_boxes.Calls()[0].text);
    EXPECT_EQ(MB_YESNOCANCEL | MB_ICONQUESTION, m_boxes.Calls()[0].type);
    m_boxes.Clear();
    ASSERT_EQ(2u, person.Shown().size());
    EXPECT_EQ("The following certificate will be added:", person.Shown()[1].text);
    EXPECT_EQ("\nDo you want to continue?", person.Shown()[1].below);
    EXPECT_EQ(std::vector<std::string>{"Trusted Maker"}, person.Shown()[1].lines);
    ASSERT_EQ(1u, m_doc->GetCertificates().size());
    EXPECT_EQ("Trusted Maker", m_doc->GetCertificates()[0]->GetName());
    EXPECT_EQ(1, m_host.m_reloads);

    EXPECT_FALSE(
        InsertIntoTarget(*m_doc, m_host, {plain}, VIEW_CERTIFICATES, nullptr, FALSE, TRUE, FALSE));
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ("The specified file is not signed.", m_boxes.Calls()[0].text);
    EXPECT_EQ(MB_OK | MB_ICONINFORMATION, m_boxes.Calls()[0].type);
    m_boxes.Clear();
    EXPECT_FALSE(InsertIntoTarget(*m_doc, m_host, {"no path"}, VIEW_CERTIFICATES, nullptr, FALSE,
                                  FALSE, FALSE));
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ("Not a valid program file!", m_boxes.Calls()[0].text);
}

} // namespace
