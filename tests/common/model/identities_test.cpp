#include "TempMachine.h"
#include "common/model/FullName.h"
#include "common/model/NameID.h"
#include "common/model/NtPath.h"
#include "common/model/Pid.h"
#include "common/model/ProcessId.h"
#include "common/model/RecordText.h"
#include "platform/base/Strings.h"
#include "platform/files/MachineRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

// ---- CFullName ------------------------------------------------------------------------

TEST(FullNameTest, EqualPathsWithoutRegardToCaseHashAlike)
{
    CFullName upper("C:\\A\\X.EXE");
    CFullName lower("c:\\a\\x.exe");
    EXPECT_TRUE(upper.IsEqual(lower));
    EXPECT_EQ(upper.GetHash(), lower.GetHash());

    // Same file name in another folder: same hash, another key.
    CFullName other("C:\\B\\x.exe");
    EXPECT_EQ(upper.GetHash(), other.GetHash());
    EXPECT_FALSE(upper.IsEqual(other));

    // Non-ASCII letters fold through the one case rule as well.
    CFullName greek("C:\\Ω\\ΑΒΓ.exe");
    CFullName greekLower("c:\\ω\\αβγ.EXE");
    EXPECT_TRUE(greek.IsEqual(greekLower));
    EXPECT_EQ(greek.GetHash(), greekLower.GetHash());
}

// Keys compare and hash by the fold of the whole path, whether it is ASCII or not; the
// fingerprint is that of the folded text.
TEST(FullNameTest, TableOfEqualAndUnequalPaths)
{
    struct Row
    {
        const char* a;
        const char* b;
        bool equal;
    } rows[] = {
        {"C:\\Program Files\\Tool.EXE", "c:\\program files\\tool.exe", true},
        {"C:\\Program Files\\Tool.EXE", "C:\\Program Files\\Tool.EXF", false},
        {"C:\\a.exe", "C:\\a.exe ", true}, // trimmed
        {"C:\\a.exe", "C:\\ab.exe", false},
        {"C:\\a[.exe", "C:\\a{.exe", false}, // '[' and '{' differ by 32 too
        {"C:\\a@.exe", "C:\\a`.exe", false},
        {"C:\\Grö\xC3\x9F"
         "e.exe",
         "c:\\GR\xC3\x96\xC3\x9F"
         "E.EXE",
         true},
        {"C:\\Grö\xC3\x9F"
         "e.exe",
         "C:\\Grosse.exe", false},
        {"C:\\\xFF.exe", "c:\\\xFF.EXE", true},
        {"C:\\\xFF.exe", "C:\\\xFE.exe", false},
        {"", "", true},
    };
    for (const auto& r : rows)
    {
        const CFullName a(r.a), b(r.b);
        EXPECT_EQ(a.IsEqual(b), r.equal) << r.a << " / " << r.b;
        EXPECT_EQ(b.IsEqual(a), r.equal) << r.a << " / " << r.b;
        EXPECT_EQ(a.GetFingerprint(), TextFingerprint(CaseFold(a.GetPath()))) << r.a;
        if (r.equal)
        {
            EXPECT_EQ(a.GetHash(), b.GetHash()) << r.a;
            EXPECT_EQ(a.GetFingerprint(), b.GetFingerprint()) << r.a;
        }
        CFullName copy;
        copy.Assign(a);
        EXPECT_TRUE(copy.IsEqual(a)) << r.a;
    }
}

// The ASCII fold is taken eight bytes at a time: every ASCII byte at every place of a word
// and every length of a last, partial word.
TEST(FingerprintTest, TheAsciiFoldOnTheWayIsTheFingerprintOfTheFold)
{
    std::string all;
    for (int c = 1; c < 128; ++c)
        all += static_cast<char>(c);
    for (size_t shift = 0; shift < 8; ++shift)
        for (size_t length = 0; length <= 20; ++length)
        {
            const std::string text = (all.substr(shift) + all).substr(0, length + 120);
            EXPECT_EQ(AsciiFoldFingerprint(text), TextFingerprint(CaseFold(text))) << shift;
            const std::string part = text.substr(0, length);
            EXPECT_EQ(AsciiFoldFingerprint(part), TextFingerprint(CaseFold(part))) << length;
        }
    // Texts that differ in one byte or only in their length differ.
    EXPECT_NE(TextFingerprint("abc"), TextFingerprint(std::string("abc\0", 4)));
    EXPECT_NE(TextFingerprint("C:\\a\\b.exe"), TextFingerprint("C:\\a\\c.exe"));
    EXPECT_NE(AsciiFoldFingerprint("[@]"), AsciiFoldFingerprint("{`}"));
}

TEST(FullNameTest, HashIsTheSignedByteSumOfTheFoldedFileName)
{
    EXPECT_EQ(CFullName("C:\\dir\\Ab").GetHash(), DWORD('a' + 'b'));
    EXPECT_EQ(CFullName("noslash").GetHash(), CFullName("NOSLASH").GetHash());
    // UTF-8 bytes count as signed chars: "é" is C3 A9.
    EXPECT_EQ(CFullName("C:\\é").GetHash(), DWORD(DWORD(-61) + DWORD(-87)));
}

TEST(FullNameTest, TrimsNormalisesAndKeepsAssignedPaths)
{
    CTempMachine machine;
    CFullName name("  \\??\\C:\\Windows\\notepad.exe \t");
    EXPECT_EQ(name.GetPath(), "C:\\Windows\\notepad.exe");
    EXPECT_EQ(name.GetFileName(), "notepad.exe");
    EXPECT_EQ(CFullName("plain").GetFileName(), "plain");

    CFullName wide;
    wide.SetPathW(u"\\??\\C:\\Ä.exe");
    EXPECT_EQ(wide.GetPath(), "C:\\Ä.exe");

    // Assigning a key copies the text as it is: a path that still looks native is kept.
    CFullName source;
    source.SetPath("C:\\x");
    CFullName target;
    target.Assign(source);
    EXPECT_EQ(target.GetPath(), "C:\\x");
    EXPECT_TRUE(target.IsEqual(source));
}

TEST(FullNameTest, IsValidPath)
{
    struct Row
    {
        const char* path;
        BOOL valid;
    } rows[] = {
        {"C:\\", FALSE},
        {"C:\\a", TRUE},
        {"c:\\a\\b.exe", TRUE},
        {"C:\\a?b", FALSE},
        {"C:\\a*", FALSE},
        {"C:\\a\"b", FALSE},
        {"C:\\a<b", FALSE},
        {"C:\\a>b", FALSE},
        {"C:\\a|b", FALSE},
        {"1:\\abc", FALSE},
        {"C:/abc", FALSE},
        {"Cx\\abc", FALSE},
        {"\\\\server\\share\\a.exe", TRUE},
        {"relative\\a.exe", FALSE},
        {"", FALSE},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CFullName::IsValidPath(r.path), r.valid) << r.path;
}

// ---- CNameID, CPid ---------------------------------------------------------------------

TEST(NameIDTest, ExactComparisonAfterTrimming)
{
    CNameID rule("Rule");
    CNameID lower("rule");
    EXPECT_FALSE(rule.IsEqual(lower));
    CNameID padded("  Rule \t");
    EXPECT_EQ(padded.GetName(), "Rule");
    EXPECT_TRUE(rule.IsEqual(padded));
    EXPECT_EQ(rule.GetHash(), DWORD('R' + 'u' + 'l' + 'e'));
    EXPECT_EQ(CNameID("é").GetHash(), DWORD(DWORD(-61) + DWORD(-87)));
}

TEST(KeyTest, KeysOfOtherClassesAreNeverEqual)
{
    // Same hash (the pid equals the byte sum), different classes.
    CNameID name("a");
    CPid pid(DWORD('a'));
    EXPECT_EQ(name.GetHash(), pid.GetHash());
    EXPECT_FALSE(name.IsEqual(pid));
    EXPECT_FALSE(pid.IsEqual(name));
    EXPECT_FALSE(CFullName("a").IsEqual(name));
    EXPECT_TRUE(pid.IsEqual(CPid(97)));
    EXPECT_FALSE(pid.IsEqual(CPid(98)));
}

TEST(PidTest, TextAndNoProcess)
{
    EXPECT_EQ(CPid(1234).GetText(), "1234");
    EXPECT_EQ(CPid().GetText(), "-1");
    EXPECT_FALSE(CPid().IsValid());
    EXPECT_EQ(CPid(77).GetHash(), 77u);
}

// ---- CProcessId --------------------------------------------------------------------------

TEST(ProcessIdTest, ZeroTimesNeverMatch)
{
    const FILETIME zero{};
    const FILETIME t{100, 7};
    const FILETIME lowOnly{100, 0};
    EXPECT_FALSE(CProcessId(5, zero, 0).IsSame(CProcessId(5, zero, 0)));
    EXPECT_TRUE(CProcessId(5, t, 0).IsSame(CProcessId(5, t, 3)));
    EXPECT_FALSE(CProcessId(5, t, 0).IsSame(CProcessId(6, t, 0)));
    EXPECT_FALSE(EqualProcessIds(5, t, 5, FILETIME{100, 8}));
    EXPECT_FALSE(EqualProcessIds(5, t, 5, lowOnly));
    EXPECT_TRUE(EqualProcessIds(5, lowOnly, 5, lowOnly));
    CProcessId none;
    EXPECT_EQ(none.m_pid, 0xFFFFFFFFu);
    EXPECT_EQ(none.m_flags, 0u);
}

// ---- NormalizeNtPath ---------------------------------------------------------------------

class NtPathTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        AddDrive("C", "/", "\\Device\\HarddiskVolume1", "fixed");
        // Listed after C: and a longer name of which C:'s is a prefix.
        AddDrive("D", Folder("d"), "\\Device\\HarddiskVolume10", "fixed");
        // The same device as C:, listed later: C: wins.
        AddDrive("E", Folder("e"), "\\Device\\HarddiskVolume1", "fixed");
        // A drive of unknown type is never looked at.
        AddDrive("F", Folder("f"), "\\Device\\HarddiskVolume4", "unknown");
        // A drive whose folder is missing has no root folder.
        ASSERT_TRUE(SetMachineSetting("Drive.G", m_machine.Path("missing") +
                                                     ";\\Device\\HarddiskVolume5;fixed"));
        // Redirector names are "\Device\LanmanRedirector\;Y:<logon>\server\share"; the
        // setting separates its parts with ';', so a '-' stands in for it here: only the
        // positions of the letter and of the share count.
        AddDrive("Y", Folder("y"), "\\Device\\LanmanRedirector\\-Y:0\\server\\share", "remote");
        AddDrive("Z", Folder("z"), "\\Device\\LanmanRedirector\\-Z:0\\server\\sharex", "remote");
        ASSERT_TRUE(SetMachineSetting("WindowsFolder", "C:\\WINNT"));
    }

    std::string Folder(const std::string& name)
    {
        std::string folder = m_machine.Path(name);
        mkdir(folder.c_str(), 0755);
        return folder;
    }
    void AddDrive(const std::string& letter, const std::string& folder, const std::string& device,
                  const std::string& type)
    {
        ASSERT_TRUE(SetMachineSetting("Drive." + letter, folder + ";" + device + ";" + type));
    }

    CTempMachine m_machine;
};

TEST_F(NtPathTest, TableOfPaths)
{
    struct Row
    {
        const char* in;
        const char* out;
    } rows[] = {
        {"\\??\\C:\\Windows\\notepad.exe", "C:\\Windows\\notepad.exe"},
        {"\\SystemRoot\\System32\\x.exe", "C:\\WINNT\\System32\\x.exe"},
        {"\\Device\\HarddiskVolume1\\Dir\\a.exe", "C:\\Dir\\a.exe"},
        {"\\Device\\HarddiskVolume1", "C:\\"},
        // The device name must end at a separator: Volume10 is D:, not C: plus "0\".
        {"\\Device\\HarddiskVolume10\\a.exe", "D:\\a.exe"},
        {"\\Device\\HarddiskVolume4\\a.exe", "\\Device\\HarddiskVolume4\\a.exe"},
        {"\\Device\\HarddiskVolume5\\a.exe", "\\Device\\HarddiskVolume5\\a.exe"},
        {"\\Device\\HarddiskVolume7\\a.exe", "\\Device\\HarddiskVolume7\\a.exe"},
        {"\\device\\HarddiskVolume1\\a.exe", "\\device\\HarddiskVolume1\\a.exe"},
        {"\\Device\\LanmanRedirector\\server\\share\\dir\\a.exe", "Y:\\dir\\a.exe"},
        {"\\Device\\LanmanRedirector\\server\\sharex\\a.exe", "Z:\\a.exe"},
        {"\\Device\\LanmanRedirector\\server\\sharey\\a.exe", "\\\\server\\sharey\\a.exe"},
        {"\\Device\\LanmanRedirector\\other\\share\\a.exe", "\\\\other\\share\\a.exe"},
        {"\\Device\\LanmanRedirector\\SERVER\\share\\a.exe", "\\\\SERVER\\share\\a.exe"},
        {"C:\\plain\\a.exe", "C:\\plain\\a.exe"},
        {"\\\\server\\share\\a.exe", "\\\\server\\share\\a.exe"},
        {"\\systemroot\\x.exe", "\\systemroot\\x.exe"},
        {"", ""},
    };
    for (const Row& r : rows)
    {
        std::string path = r.in;
        NormalizeNtPath(path);
        EXPECT_EQ(path, r.out) << r.in;
    }
}

TEST(NtPathDefaultTest, DefaultDriveAndWindowsFolder)
{
    CTempMachine machine;
    ASSERT_TRUE(SetMachineSetting("WindowsFolder", "C:\\Windows\\"));
    std::string path = "\\SystemRoot\\a.exe";
    NormalizeNtPath(path);
    EXPECT_EQ(path, "C:\\Windows\\a.exe");
    path = "\\Device\\HarddiskVolume1\\usr\\bin\\env";
    NormalizeNtPath(path);
    EXPECT_EQ(path, "C:\\usr\\bin\\env");
}
