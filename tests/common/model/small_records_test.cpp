/*
 * Checks the small records of the model: users, certificates, script patterns, file events and
 * pending files, together with the tests for system processes and executable extensions. Most
 * follow one pattern: a record is written to text or XML, compared with the exact expected form
 * and read back, and then a table of odd inputs fixes the reader's rules. The records differ in
 * how they treat bad input, so a rule seen in one must not be assumed for another: some refuse a
 * field that holds a tab, others replace the tab with a space.
 */
#include "FileText.h"
#include "RecordXml.h"
#include "TempMachine.h"
#include "common/collections/XML.h"
#include "common/model/Certificate.h"
#include "common/model/FileEvent.h"
#include "common/model/PendingFile.h"
#include "common/model/Process.h"
#include "common/model/QVUser.h"
#include "common/model/ScriptPattern.h"
#include "common/model/SystemChecks.h"
#include "platform/base/Clock.h"

#include <fstream>
#include <gtest/gtest.h>
#include <vector>

// ---- CQVUser -------------------------------------------------------------------------

TEST(QVUserTest, TextRoundTrip)
{
    // The values all differ, so two fields swapped by the writer or the reader would show.
    const CQVUser user("Admin", "secret", 3, "The administrator");
    std::string text;
    ASSERT_TRUE(user.ToString(text));
    EXPECT_EQ(text, "Admin\tsecret\t3\tThe administrator");
    CQVUser back;
    ASSERT_TRUE(back.FromString(text));
    EXPECT_EQ(back.GetName(), "Admin");
    EXPECT_EQ(back.GetPassword(), "secret");
    EXPECT_EQ(back.GetLevel(), 3);
    EXPECT_EQ(back.GetDescription(), "The administrator");
}

TEST(QVUserTest, ReaderRules)
{
    // A field that is missing keeps its old value, but one that is present and empty replaces it:
    // three tabs make four empty fields, which clear the texts and set the level to 0. In "12x"
    // the digits before the letter count, and a fifth field is ignored.
    struct Case
    {
        const char* text;
        const char* name;
        const char* password;
        LONG level;
        const char* description;
    };
    // Every case starts from the user {old, oldpw, 2, olddesc}.
    const Case cases[] = {
        {"bob\tpw", "bob", "pw", 2, "olddesc"}, // missing trailing fields keep values
        {"bob", "bob", "oldpw", 2, "olddesc"},
        {"bob\tpw\tx3\td", "bob", "pw", 0, "d"},   // a bad number reads 0
        {"bob\tpw\t12x\td", "bob", "pw", 12, "d"}, // plain decimal conversion
        {"bob\tpw\t-1\td\textra", "bob", "pw", -1, "d"},
        {"\t\t\t", "", "", 0, ""},
    };
    for (const auto& c : cases)
    {
        // A new user for each case, because FromString keeps what the text leaves out and one case
        // would otherwise colour the next.
        CQVUser user("old", "oldpw", 2, "olddesc");
        EXPECT_TRUE(user.FromString(c.text));
        EXPECT_EQ(user.GetName(), c.name) << c.text;
        EXPECT_EQ(user.GetPassword(), c.password) << c.text;
        EXPECT_EQ(user.GetLevel(), c.level) << c.text;
        EXPECT_EQ(user.GetDescription(), c.description) << c.text;
    }
}

TEST(QVUserTest, FieldsThatWouldSplitTheRecordAreRefused)
{
    // The last value is given its length of 3, since a plain literal would end at the NUL and come
    // out as a harmless "a".
    for (const std::string& bad :
         std::vector<std::string>{"a\tb", "a\vb", "a\rb", "a\nb", std::string("a\0b", 3)})
    {
        // A refused ToString leaves the caller's string as it was. The rule record behaves
        // differently and empties it.
        std::string text = "unchanged";
        EXPECT_FALSE(CQVUser(bad, "p", 3, "d").ToString(text));
        EXPECT_FALSE(CQVUser("n", bad, 3, "d").ToString(text));
        EXPECT_FALSE(CQVUser("n", "p", 3, bad).ToString(text));
        EXPECT_EQ(text, "unchanged");
    }
}

TEST(QVUserTest, CopyTakesEveryFieldAndStaysApart)
{
    const CQVUser source("admin", "$pbkdf2-sha256$1000$c2FsdA==$a2V5", 3, "the administrator");
    CQVUser copy("other", "pw", 1, "someone else");
    copy.Copy(source);
    EXPECT_EQ(copy.GetName(), "admin");
    EXPECT_EQ(copy.GetPassword(), "$pbkdf2-sha256$1000$c2FsdA==$a2V5");
    EXPECT_EQ(copy.GetLevel(), 3);
    EXPECT_EQ(copy.GetDescription(), "the administrator");
    CQVUser changed(source);
    changed.SetPassword("new");
    changed.SetDescription("new");
    // Copies over a record that was already filled by an earlier Copy, so the old password and
    // description must be replaced.
    copy.Copy(changed);
    EXPECT_EQ(copy.GetPassword(), "new");
    EXPECT_EQ(source.GetPassword(), "$pbkdf2-sha256$1000$c2FsdA==$a2V5")
        << "the source keeps its own";
}

// ---- CCertificate --------------------------------------------------------------------

TEST(CertificateTest, TextIsTheNameUpToTheFirstTab)
{
    CCertificate c;
    EXPECT_TRUE(c.FromString("Mervantel Signing\tignored\tmore"));
    EXPECT_EQ(c.GetName(), "Mervantel Signing");
    std::string text;
    EXPECT_TRUE(c.ToString(text));
    EXPECT_EQ(text, "Mervantel Signing");
    // A signer name from a file's signature with a line break stays one field.
    EXPECT_TRUE(CCertificate("Evil\r\nSigner\tX").ToString(text));
    EXPECT_EQ(text, "Evil  Signer X");
}

// ---- CScriptPattern ------------------------------------------------------------------

TEST(ScriptPatternTest, TextRoundTripAndOptionBit)
{
    std::string text;
    ASSERT_TRUE(CScriptPattern("*.vbs", 0).ToString(text));
    EXPECT_EQ(text, "OPT=0\tPAT=*.vbs\t");
    // Only bit 0 of the options is kept: 7 is written as 1. Each field carries its key and ends
    // with a tab, the last one included.
    ASSERT_TRUE(CScriptPattern("^a.*\\.js$", 7).ToString(text));
    EXPECT_EQ(text, "OPT=1\tPAT=^a.*\\.js$\t");
    CScriptPattern back;
    back.FromString(text);
    EXPECT_EQ(back.GetOptions(), 1u);
    EXPECT_EQ(back.GetPattern(), "^a.*\\.js$");
    // A tab in the pattern would end the PAT field early, so the writer refuses it.
    EXPECT_FALSE(CScriptPattern("a\tb", 0).ToString(text));
}

TEST(ScriptPatternTest, ReaderRules)
{
    struct Case
    {
        const char* text;
        DWORD options;
        const char* pattern;
    };
    const Case cases[] = {
        {"OPT=3\tPAT=a=b", 1, "a=b"}, // bit 0 only; the value may hold equals signs
        {"=x\tPAT=p", 0, "p"},        // equals sign first: ignored
        {"opt=1\tpat=p", 0, ""},      // keys compare exactly
        {"PAT=p\tOPT=x", 0, "p"},     // a bad number reads 0
        {"", 0, ""},                  // starts from the defaults
        {"junk\tPAT=\tOPT=1", 1, ""},
    };
    for (const auto& c : cases)
    {
        // The record starts with other values so that the reset is seen: the empty text must give
        // options 0 and no pattern, not the previous ones. Fields are split at their first equals
        // sign, which is why "PAT=a=b" keeps "a=b", and a field without one, such as "junk", is
        // skipped.
        CScriptPattern p("previous", 1);
        EXPECT_TRUE(p.FromString(c.text));
        EXPECT_EQ(p.GetOptions(), c.options) << c.text;
        EXPECT_EQ(p.GetPattern(), c.pattern) << c.text;
    }
}

// ---- CFileEvent ----------------------------------------------------------------------

namespace
{
// Gives the tests an event with every field set, so that a field lost in a copy or a reading
// shows. The low half of the time has its top bit set and must therefore appear as a negative
// number in the text.
CFileEvent SampleEvent()
{
    CFileEvent e;
    e.m_sequence = 42;
    e.m_time = FILETIME{0x89ABCDEFu, 0x01D9F00Du};
    e.m_processName = "notepad.exe";
    e.m_pid = 1234;
    e.m_processCreateTime = FILETIME{5, 6};
    e.m_request = "IRP_MJ_WRITE";
    e.m_file = "C:\\docs\\a.txt";
    e.m_misc = "Offset: 0 Length: 12";
    e.m_imagePath.SetPath("C:\\Windows\\notepad.exe");
    return e;
}
} // namespace

TEST(FileEventTest, TextRoundTrip)
{
    std::string text;
    ASSERT_TRUE(SampleEvent().ToString(text));
    // FILETIME halves are signed decimals.
    EXPECT_EQ(text, "42\t-1985229329:31059981\tnotepad.exe\t1234\tIRP_MJ_WRITE\tC:\\docs\\a.txt\t"
                    "Offset: 0 Length: 12\tC:\\Windows\\notepad.exe");
    CFileEvent back;
    ASSERT_TRUE(back.FromString(text));
    EXPECT_EQ(back.m_sequence, 42u);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(back.m_time, (FILETIME{0x89ABCDEFu, 0x01D9F00Du}));
    EXPECT_EQ(back.m_processName, "notepad.exe");
    EXPECT_EQ(back.m_pid, 1234u);
    EXPECT_EQ(back.m_request, "IRP_MJ_WRITE");
    EXPECT_EQ(back.m_file, "C:\\docs\\a.txt");
    EXPECT_EQ(back.m_misc, "Offset: 0 Length: 12");
    EXPECT_EQ(back.m_imagePath.GetPath(), "C:\\Windows\\notepad.exe");
    EXPECT_EQ(back.m_processCreateTime, FILETIME{}) << "not part of the text";
}

TEST(FileEventTest, DefaultsAndCopy)
{
    CFileEvent e = SampleEvent();
    CFileEvent copy;
    copy.m_file = "something else";
    copy.Copy(e);
    EXPECT_EQ(copy.m_sequence, 42u);
    EXPECT_EQ(copy.m_time, (FILETIME{0x89ABCDEFu, 0x01D9F00Du}));
    EXPECT_EQ(copy.m_processName, "notepad.exe");
    EXPECT_EQ(copy.m_pid, 1234u);
    EXPECT_EQ(copy.m_processCreateTime, (FILETIME{5, 6})) << "kept, though not in the text";
    EXPECT_EQ(copy.m_request, "IRP_MJ_WRITE");
    EXPECT_EQ(copy.m_file, "C:\\docs\\a.txt");
    EXPECT_EQ(copy.m_misc, "Offset: 0 Length: 12");
    EXPECT_EQ(copy.m_imagePath.GetPath(), "C:\\Windows\\notepad.exe");
    // Clears the source after the copy was checked; the copy must not change with it.
    e.Clear();
    EXPECT_EQ(copy.m_processName, "notepad.exe") << "the copy keeps its own fields";
    std::string text;
    e.ToString(text);
    // A cleared event still writes all eight fields. Its process number is 0xFFFFFFFF, which
    // appears as -1.
    EXPECT_EQ(text, "0\t0:0\t\t-1\t\t\t\t");
}

TEST(FileEventTest, ReaderRules)
{
    struct Case
    {
        std::string text;
        BOOL ok;
        DWORD sequence;
        DWORD pid;
    };
    // Supplies fields five to seven, so each row spells out only the part it tests. A row needs
    // six tabs in all, or seven with the image path.
    const std::string rest7 = "\tIRP\tf\tm";
    const Case cases[] = {
        {"1\t0:0\tp.exe\t5" + rest7 + "\tC:\\a.exe", TRUE, 1, 5},       // 7 tabs
        {"1\t0:0\tp.exe\t5" + rest7, TRUE, 1, 5},                       // 6 tabs: no image path
        {"1\t0:0\tp.exe\t5\tIRP\tf", FALSE, 0, 0xFFFFFFFFu},            // 5 tabs
        {"1\t0:0\tp.exe\t5" + rest7 + "\ta\tb", FALSE, 0, 0xFFFFFFFFu}, // 8 tabs
        {"1\t0:0\tp.exe\t12x" + rest7, TRUE, 1, 12},         // the number before the letter
        {"1\t0:0\tp.exe\tx" + rest7, FALSE, 1, 0},           // not a number: refused
        {"x\t0:0\tp.exe\t5" + rest7, FALSE, 0, 0xFFFFFFFFu}, // reading stops at field 0
        {"0\t0:0\tp.exe\t000" + rest7, TRUE, 0, 0},          // zeros are a number
        {"\t0:0\tp.exe\t" + rest7, TRUE, 0, 0},              // so are empty fields
        {"-1\t0:0\tp.exe\t-1" + rest7, TRUE, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto& c : cases)
    {
        // Starting from a filled event shows what a failed reading leaves behind. With a wrong
        // number of tabs nothing is read, so sequence 0 and process number 0xFFFFFFFF remain from
        // the clearing. With "x" as the process number, sequence 1 has already been stored and the
        // number becomes 0.
        CFileEvent e = SampleEvent();
        EXPECT_EQ(e.FromString(c.text), c.ok) << c.text;
        EXPECT_EQ(e.m_sequence, c.sequence) << c.text;
        EXPECT_EQ(e.m_pid, c.pid) << c.text;
        EXPECT_EQ(e.m_processCreateTime, FILETIME{}) << "the record is cleared first";
    }
}

TEST(FileEventTest, FieldRules)
{
    CFileEvent e;
    // Bad time reads 0; the request is trimmed at its right end only; the image path is
    // normalised.
    ASSERT_TRUE(
        e.FromString("1\tnot a time\tp.exe\t5\t  IRP_MJ_READ  \t f \t m \t\\??\\C:\\x.exe"));
    // A bad time does not fail the reading, while a bad sequence or process number does.
    EXPECT_EQ(e.m_time, FILETIME{});
    EXPECT_EQ(e.m_request, "  IRP_MJ_READ");
    EXPECT_EQ(e.m_file, " f ");
    EXPECT_EQ(e.m_misc, " m ");
    EXPECT_EQ(e.m_imagePath.GetPath(), "C:\\x.exe");
    ASSERT_TRUE(e.FromString("1\t-5:7\tp.exe\t5\tIRP\tf\tm"));
    // -5 is stored as an unsigned half: 4294967296 - 5 is 0xFFFFFFFB.
    EXPECT_EQ(e.m_time, (FILETIME{0xFFFFFFFBu, 7}));

    // A process name of 260 characters fails the reading, which goes on.
    const std::string longName(260, 'n');
    EXPECT_FALSE(e.FromString("1\t0:0\t" + longName + "\t5\tIRP\tf\tm"));
    // The name that is too long is left out altogether and not cut to the limit. The fields after
    // it are still stored, so a FALSE result does not mean an empty event.
    EXPECT_EQ(e.m_processName, "");
    EXPECT_EQ(e.m_pid, 5u);
    EXPECT_EQ(e.m_file, "f");
    // Dropping one letter leaves 259, the longest name that is accepted.
    EXPECT_TRUE(e.FromString("1\t0:0\t" + longName.substr(1) + "\t5\tIRP\tf\tm"));
    EXPECT_EQ(e.m_processName.size(), 259u);
    // The limit counts characters: 259 two-byte characters are a name, 260 are not.
    std::string wide;
    for (int i = 0; i < 259; ++i)
        wide += "\u00e9";
    // These 259 characters take 518 bytes, so a limit counted in bytes would refuse them.
    EXPECT_TRUE(e.FromString("1\t0:0\t" + wide + "\t5\tIRP\tf\tm"));
    EXPECT_EQ(e.m_processName, wide);
    EXPECT_FALSE(e.FromString("1\t0:0\t" + wide + "\u00e9\t5\tIRP\tf\tm"));
    EXPECT_EQ(e.m_processName, "");
}

TEST(FileEventTest, ARealFileNameWithATabStaysOneField)
{
    CTempMachine machine;
    // Linux allows tabs and line feeds in file names, so such a name can reach an event from a
    // real file.
    const std::string linuxName = machine.Path("report\tQ3\n.txt");
    WriteFileText(linuxName, "x");
    // Makes sure the file really exists under this name, so the case rests on more than a made-up
    // string.
    ASSERT_TRUE(std::ifstream(linuxName).good());
    CFileEvent e = SampleEvent();
    e.m_file = linuxName;
    std::string text;
    ASSERT_TRUE(e.ToString(text));
    CFileEvent back;
    ASSERT_TRUE(back.FromString(text)) << "still eight fields";
    // The tab and the line feed each come back as a space. The path that was read keeps the fields
    // in place but no longer names the file on disk.
    EXPECT_EQ(back.m_file, machine.Path("report Q3 .txt"));
    EXPECT_EQ(back.m_misc, e.m_misc);
}

// ---- CPendingFile --------------------------------------------------------------------

namespace
{
CPendingFile SamplePending()
{
    // The two flags differ, so a mix-up between them shows, and the old checksum has its top bit
    // set to test the signed form in the XML.
    CPendingFile p("C:\\Windows\\system32\\kernel32.dll");
    p.m_newFile.SetPath("C:\\Windows\\system32\\kernel32.dll.new");
    p.m_oldChecksum = 0x80000001u;
    p.m_newChecksum = 77;
    p.m_registered = TRUE;
    p.m_selected = FALSE;
    return p;
}
} // namespace

TEST(PendingFileTest, TextForm)
{
    CPendingFile p = SamplePending();
    std::string text;
    ASSERT_TRUE(p.ToString(text));
    // The text holds the target, the new file and the flags, but not the checksums. Registered
    // counts 1 and selected 2, so the sample gives 1, and 3 once it is also selected.
    EXPECT_EQ(text,
              "C:\\Windows\\system32\\kernel32.dll\tC:\\Windows\\system32\\kernel32.dll.new\t1");
    p.m_selected = TRUE;
    p.ToString(text);
    EXPECT_EQ(text.substr(text.size() - 2), "\t3");
    EXPECT_EQ(p.GetXmlID(), "C:\\Windows\\system32\\kernel32.dll");
}

TEST(PendingFileTest, CopiesAndClonesTakeEveryField)
{
    const CPendingFile p = SamplePending();
    CPendingFile copy(p);
    IXmlObj* clone = p.Clone();
    auto* c = dynamic_cast<CPendingFile*>(clone);
    ASSERT_NE(c, nullptr);
    for (const CPendingFile* q :
         {static_cast<const CPendingFile*>(&copy), static_cast<const CPendingFile*>(c)})
    {
        EXPECT_EQ(q->m_target.GetPath(), p.m_target.GetPath());
        EXPECT_EQ(q->m_newFile.GetPath(), p.m_newFile.GetPath());
        EXPECT_EQ(q->m_oldChecksum, p.m_oldChecksum);
        EXPECT_EQ(q->m_newChecksum, p.m_newChecksum);
        EXPECT_EQ(q->m_registered, TRUE);
        EXPECT_EQ(q->m_selected, FALSE);
    }
    // The clone is released only now, because the loop above still reads it.
    clone->Delete();
}

TEST(PendingFileTest, XmlRoundTripWithTheExactElements)
{
    CTempMachine machine;
    const std::string path = machine.Path("FileReplace.xml");
    CPendingFile p = SamplePending();
    p.m_selected = TRUE;
    {
        CXML xml;
        xml.CreateRoot();
        // The item is opened here with the target path as its ID, and WriteXml adds just the
        // elements inside it. The caller must therefore do this first, or the target would not be
        // in the file.
        xml.AddElement("PendingFile", p.GetXmlID().c_str());
        ASSERT_TRUE(p.WriteXml(xml));
        ASSERT_TRUE(xml.SaveFile(path));
    }
    const std::string file = ReadFileText(path);
    for (const char* element :
         {"<NEW_FILE>C:\\Windows\\system32\\kernel32.dll.new</NEW_FILE>",
          "<OLD_CHKSUM>-2147483647</OLD_CHKSUM>", "<NEW_CHKSUM>77</NEW_CHKSUM>", "<FLAGS>3</FLAGS>",
          "ID=\"C:\\Windows\\system32\\kernel32.dll\""})
        EXPECT_NE(file.find(element), std::string::npos) << element << "\n" << file;
    // The elements must also stand in a fixed order, which the search for single elements above
    // does not show.
    EXPECT_LT(file.find("NEW_FILE"), file.find("OLD_CHKSUM"));
    EXPECT_LT(file.find("OLD_CHKSUM"), file.find("NEW_CHKSUM"));
    EXPECT_LT(file.find("NEW_CHKSUM"), file.find("FLAGS"));

    CXML xml;
    ASSERT_TRUE(xml.LoadFile(path));
    char id[260];
    ASSERT_TRUE(xml.NextElement("PendingFile", id, sizeof id));
    // The target comes from the ID and not from an element, so the record is built from the ID
    // before ReadXml fills in the rest.
    CPendingFile back(id);
    ASSERT_TRUE(back.ReadXml(xml));
    EXPECT_EQ(back.m_target.GetPath(), p.m_target.GetPath());
    EXPECT_EQ(back.m_newFile.GetPath(), p.m_newFile.GetPath());
    // Written as -2147483647 and read back to the same 32 bits, 0x80000001.
    EXPECT_EQ(back.m_oldChecksum, 0x80000001u);
    EXPECT_EQ(back.m_newChecksum, 77u);
    EXPECT_EQ(back.GetFlags(), 3u);
}

TEST(PendingFileTest, XmlReaderTakesTagsInAnyOrderExactlyAndNormalises)
{
    CTempMachine machine;
    const std::string path = machine.Path("hand.xml");
    CXML xml;
    ASSERT_NO_FATAL_FAILURE(
        OpenCollection(xml, path,
                       "<PendingFile ID=\"C:\\t.dll\"><FLAGS>2</FLAGS><flags>1</flags>"
                       "<OTHER>x</OTHER><NEW_CHKSUM>-1</NEW_CHKSUM>"
                       "<NEW_FILE>\\??\\C:\\n.dll</NEW_FILE><OLD_CHKSUM>zz</OLD_CHKSUM>"
                       "</PendingFile>\n"));
    CPendingFile p(NextItemId(xml, "PendingFile"));
    // Set beforehand so that the 0 expected below shows that a bad number overwrites the old value
    // and does not leave it.
    p.m_oldChecksum = 9;
    p.ReadXml(xml);
    EXPECT_EQ(p.m_target.GetPath(), "C:\\t.dll");
    EXPECT_EQ(p.m_newFile.GetPath(), "C:\\n.dll");
    EXPECT_EQ(p.m_newChecksum, 0xFFFFFFFFu);
    EXPECT_EQ(p.m_oldChecksum, 0u) << "a bad number reads 0";
    EXPECT_EQ(p.m_registered, FALSE) << "<flags> is not FLAGS";
    // FLAGS holds 2, which is selected without registered. Had the lower-case element with its 1
    // been taken as well, the flags would have come out differently.
    EXPECT_EQ(p.m_selected, TRUE);
}

// ---- Small tests ---------------------------------------------------------------------

TEST(SystemChecksTest, SystemPidsAndProcesses)
{
    EXPECT_TRUE(IsSystemPid(0));
    EXPECT_TRUE(IsSystemPid(4));
    EXPECT_TRUE(IsSystemPid(8));
    EXPECT_FALSE(IsSystemPid(12));
    // A null process is allowed and counts as no system process, so callers need no check of their
    // own.
    EXPECT_FALSE(IsSystemProcess(nullptr));
    const CProcess system(4, "C:\\Windows\\system32\\ntoskrnl.exe");
    const CProcess user(12, "C:\\x.exe");
    EXPECT_TRUE(IsSystemProcess(&system));
    EXPECT_FALSE(IsSystemProcess(&user));
}

TEST(SystemChecksTest, ExecutableExtensions)
{
    // Letter case does not matter, but the whole text has to match, with its dot: "exe", the
    // cut-off ".ex" and ".exe " with a space at its end all fail.
    for (const char* yes : {".exe", ".EXE", ".Pif", ".scr"})
        EXPECT_TRUE(IsExecutableExtension(yes)) << yes;
    for (const char* no : {"exe", ".com", ".exe ", "", ".ex"})
        EXPECT_FALSE(IsExecutableExtension(no)) << no;
}
