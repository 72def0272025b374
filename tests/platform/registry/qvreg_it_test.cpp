// The qvreg tool on a temporary machine root: what scripts do with it, checked through the
// registry API of the test process.
#include "ChildProcess.h"
#include "FileText.h"
#include "RegistryTestSupport.h"
#include "TempMachine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <vector>

namespace
{
// Runs the qvreg program as a separate process on a temporary machine root and checks its exit
// code, its exact output and what it left in the registry. Run() passes arguments and input to the
// tool and collects both output streams through files. The tests then open the same keys through
// the API in their own process, so that an error in the tool's own display cannot hide a wrong
// value. Within a test the steps build on each other: later queries and deletes expect the keys
// made by earlier runs.
struct SRun
{
    int code = -1;
    std::string out;
    std::string err;
};

// gtest makes a new fixture object for each test, so each one starts with its own m_machine and
// sees no keys of another test.
class QVRegTest : public ::testing::Test
{
  protected:
    // Runs qvreg with the arguments (and the text as its input) on the test's root.
    SRun Run(const std::vector<std::string>& args, const std::string& input = "")
    {
        // The names are the same for each run; the files are overwritten, so a result has to be
        // read before the next Run().
        const std::string outFile = m_machine.Path("qvreg.out"),
                          errFile = m_machine.Path("qvreg.err"),
                          inFile = m_machine.Path("qvreg.in");
        // With the default empty input the tool meets end of file at once if it asks a question,
        // instead of waiting on the terminal of the test run.
        WriteFileText(inFile, input);
        // Text still in the stdio buffers would be copied into the forked child and could come out
        // twice.
        std::fflush(nullptr);
        // O_CLOEXEC closes these descriptors in the tool when it starts; only the copies placed at
        // 0, 1 and 2 remain open there.
        const int in = open(inFile.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        CExecSpec run{std::string(QV_BIN_DIR) + "/qvreg", args};
        run.dups = {{in, 0}, {out, 1}, {err, 2}};
        const pid_t pid = ForkExec(run);
        for (int fd : {in, out, err})
            if (fd >= 0)
                close(fd);
        SRun r;
        // The files are read only after the tool has ended, so they are complete. Using files
        // instead of pipes also means that long output cannot block the tool while the test waits
        // here.
        r.code = WaitChild(pid);
        r.out = ReadFileText(outFile);
        r.err = ReadFileText(errFile);
        return r;
    }

    CTempMachine m_machine;
};

// Written with the short root name, while the tool prints HKEY_LOCAL_MACHINE; expected output
// therefore spells out the long form.
const std::string PRODUCT = "HKLM\\SOFTWARE\\Mervantel\\Quillorvane";

// A string value as stored: the text and its terminator.
std::string Z(const char* text)
{
    // Adds a char, not a string literal: the literal "\0" would count as empty and add nothing.
    // The text "ab" becomes 3 bytes.
    return std::string(text) + '\0';
}
} // namespace

// Each row is added by the tool, read raw through the API and queried by the tool again; at the
// end one listing must show all rows together.
TEST_F(QVRegTest, AddsValuesOfEveryTypeAsTheApiReadsThem)
{
    struct Row
    {
        std::vector<std::string> args;
        const char* name;
        DWORD type;
        // The exact stored bytes. Data with inner zeros needs an explicit length: "one", "two" and
        // "three" with their terminators take 4 + 4 + 6 bytes, and the zero that ends the list
        // makes 15.
        std::string data;
        // The display may differ from the argument: multi strings show \0 between parts even when
        // /s chose another separator, numbers appear in lower-case hex and binary data in upper
        // case. A value without data still has the separating spaces after its type.
        std::string shown; // in "qvreg query"
    } rows[] = {
        {{"/v", "ApplicationPath", "/t", "REG_SZ", "/d", "C:\\Program Files\\Quillorvane"},
         "ApplicationPath",
         REG_SZ,
         Z("C:\\Program Files\\Quillorvane"),
         "    ApplicationPath    REG_SZ    C:\\Program Files\\Quillorvane\n"},
        {{"/v", "Plain", "/d", "no type given"},
         "Plain",
         REG_SZ,
         Z("no type given"),
         "    Plain    REG_SZ    no type given\n"},
        {{"/v", "Expand", "/t", "reg_expand_sz", "/d", "%SystemRoot%"},
         "Expand",
         REG_EXPAND_SZ,
         Z("%SystemRoot%"),
         "    Expand    REG_EXPAND_SZ    %SystemRoot%\n"},
        {{"/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "one\\0two\\0three"},
         "Multi",
         REG_MULTI_SZ,
         std::string("one\0two\0three\0\0", 15),
         "    Multi    REG_MULTI_SZ    one\\0two\\0three\n"},
        {{"/v", "Sep", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "a#b"},
         "Sep",
         REG_MULTI_SZ,
         std::string("a\0b\0\0", 5),
         "    Sep    REG_MULTI_SZ    a\\0b\n"},
        {{"/v", "Decimal", "/t", "REG_DWORD", "/d", "4294967295"},
         "Decimal",
         REG_DWORD,
         Dword(0xFFFFFFFFu),
         "    Decimal    REG_DWORD    0xffffffff\n"},
        {{"/v", "Hex", "/t", "REG_DWORD", "/d", "0x1F"},
         "Hex",
         REG_DWORD,
         Dword(31),
         "    Hex    REG_DWORD    0x1f\n"},
        {{"/v", "Bin", "/t", "REG_BINARY", "/d", "00ff10Ab"},
         "Bin",
         REG_BINARY,
         std::string("\x00\xff\x10\xab", 4),
         "    Bin    REG_BINARY    00FF10AB\n"},
        {{"/v", "Nothing", "/t", "REG_NONE"},
         "Nothing",
         REG_NONE,
         "",
         "    Nothing    REG_NONE    \n"},
        {{"/ve", "/d", "default"},
         "",
         REG_SZ,
         Z("default"),
         "    (Default)    REG_SZ    default\n"},
    };
    std::string expectedListing = "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Mervantel\\Quillorvane\n";
    for (const auto& r : rows)
    {
        // The row's options go between the key and /f, which keeps the tool from asking before it
        // replaces a value.
        std::vector<std::string> args{"add", PRODUCT};
        args.insert(args.end(), r.args.begin(), r.args.end());
        args.push_back("/f");
        const SRun run = Run(args);
        ASSERT_EQ(run.code, 0) << r.name << ": " << run.err;
        EXPECT_EQ(run.out, "The operation completed successfully.\n");
        CRegKey k;
        // Opened inside the loop because the key does not exist until the first row has been
        // added.
        ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mervantel\\Quillorvane"), ERROR_SUCCESS);
        DWORD type = 0;
        std::string data;
        // Compares type and raw bytes, so a missing or doubled terminator is noticed, which a
        // comparison of text could miss.
        ASSERT_EQ(QueryRaw(k, r.name, type, data), ERROR_SUCCESS) << r.name;
        EXPECT_EQ(type, r.type) << r.name;
        EXPECT_EQ(data, r.data) << r.name;
        const SRun one = Run({"query", PRODUCT, r.name[0] ? "/v" : "/ve", r.name});
        if (!r.name[0])
            continue; // checked in the listing
        EXPECT_EQ(one.code, 0) << one.err;
        EXPECT_EQ(one.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Mervantel\\Quillorvane\n" + r.shown);
    }
    // Values are expected in the order they were added, so the default value, added by the last
    // row, is listed last. Moving a row changes the expected listing along with it.
    for (const auto& r : rows)
        expectedListing += r.shown;
    // Uses the long root name, so both spellings are shown to reach the same key.
    const SRun all = Run({"query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Mervantel\\Quillorvane"});
    EXPECT_EQ(all.code, 0) << all.err;
    EXPECT_EQ(all.out, expectedListing);
}

// One sequence on one tree: it builds the keys, lists them, provokes errors and then deletes piece
// by piece.
TEST_F(QVRegTest, ListsDeletesAndRefusesWithErrors)
{
    ASSERT_EQ(
        Run({"add", PRODUCT + "\\Options\\ScriptPatterns\\1", "/v", "Pattern", "/d", "*.vbs"}).code,
        0);
    // Without /v only the key itself is made; the recursive listing below shows it with no value
    // line.
    ASSERT_EQ(Run({"add", PRODUCT + "\\Options\\ScriptPatterns\\2"}).code, 0);
    ASSERT_EQ(Run({"add", PRODUCT, "/v", "status", "/t", "REG_DWORD", "/d", "1"}).code, 0);

    // Names are found regardless of case. The root is printed in its full form, the rest of the
    // path as it was typed, and the subkey as it is stored.
    SRun r = Run({"query", "hklm\\software\\mervantel\\quillorvane"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "\nHKEY_LOCAL_MACHINE\\software\\mervantel\\quillorvane\n"
                     "    status    REG_DWORD    0x1\n"
                     "HKEY_LOCAL_MACHINE\\software\\mervantel\\quillorvane\\Options\n");
    // With /s every key gets a heading, even one without values, but only values count as matches:
    // four keys and one match.
    r = Run({"query", PRODUCT + "\\Options", "/s"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Mervantel\\Quillorvane\\Options\n"
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Mervantel\\Quillorvane\\Options\\ScriptPatterns\n"
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Mervantel\\Quillorvane\\Options\\ScriptPatterns\\1\n"
              "    Pattern    REG_SZ    *.vbs\n"
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Mervantel\\Quillorvane\\Options\\ScriptPatterns\\2\n"
              "End of search: 1 match(es) found.\n");

    // An existing value is replaced only when the user says so (or with /f).
    r = Run({"add", PRODUCT, "/v", "status", "/t", "REG_DWORD", "/d", "2"}, "no\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "ERROR: The operation was canceled by the user.\n");
    // Asks for the same change as the canceled run, so the answer on the input is the only
    // difference.
    r = Run({"add", PRODUCT, "/v", "status", "/t", "REG_DWORD", "/d", "2"}, "yes\n");
    EXPECT_EQ(r.code, 0) << r.err;
    CRegKey k;
    ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mervantel\\Quillorvane"), ERROR_SUCCESS);
    DWORD status = 0;
    EXPECT_EQ(k.QueryDWORDValue("status", status), ERROR_SUCCESS);
    EXPECT_EQ(status, 2u);

    // Well-formed commands that fail on their content. The numbers sit at the limits: 0x100000000
    // is one more than a DWORD holds, and "abc" leaves half a byte. An empty string inside
    // multi-string data would read as the end of the list, so it is refused.
    struct Bad
    {
        std::vector<std::string> args;
        std::string error;
    } bad[] = {
        {{"query", PRODUCT + "\\Missing"},
         "ERROR: The system was unable to find the specified registry key or value.\n"},
        {{"query", PRODUCT, "/v", "missing"},
         "ERROR: The system was unable to find the specified registry key or value.\n"},
        {{"delete", PRODUCT, "/v", "missing", "/f"},
         "ERROR: The system was unable to find the specified registry key or value.\n"},
        {{"query", "HKXX\\Software"}, "ERROR: Invalid key name.\n"},
        {{"query", "\\\\server\\HKLM\\Software"}, "ERROR: Remote registries are not supported.\n"},
        {{"add", PRODUCT, "/v", "x", "/t", "REG_QWORDS", "/d", "1"},
         "ERROR: Invalid value type \"REG_QWORDS\".\n"},
        {{"add", PRODUCT, "/v", "x", "/t", "REG_DWORD", "/d", "12z"},
         "ERROR: Invalid REG_DWORD data \"12z\": give a decimal or 0x hex number.\n"},
        {{"add", PRODUCT, "/v", "x", "/t", "REG_DWORD", "/d", "0x100000000"},
         "ERROR: REG_DWORD data \"0x100000000\" is larger than 0xffffffff.\n"},
        {{"add", PRODUCT, "/v", "x", "/t", "REG_BINARY", "/d", "abc"},
         "ERROR: Invalid hex data \"abc\": give pairs of hex digits.\n"},
        {{"add", PRODUCT, "/v", "x", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"},
         "ERROR: REG_MULTI_SZ data cannot hold an empty string.\n"},
        {{"delete", "HKLM", "/f"}, "ERROR: Invalid key name.\n"},
    };
    for (const auto& b : bad)
    {
        r = Run(b.args);
        // The second argument names the row in a failure text, so each row needs at least two
        // arguments.
        EXPECT_EQ(r.code, 1) << b.args[1];
        EXPECT_EQ(r.err, b.error) << b.args[1];
    }
    // Command lines that are wrong in form: no command, an unknown one, a missing key, an unknown
    // option, an option without its value, and two options that exclude each other.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{},
                                               {"frobnicate"},
                                               {"add"},
                                               {"query", PRODUCT, "/x"},
                                               {"query", PRODUCT, "/v"},
                                               {"query", PRODUCT, "/v", "a", "/ve"}})
    {
        r = Run(args);
        EXPECT_EQ(r.code, 1);
        // rfind with position 0 can match only at the start, so this checks the beginning and
        // leaves the rest of the message free.
        EXPECT_EQ(r.err.rfind("ERROR: Invalid syntax.", 0), 0u) << r.err;
    }
    EXPECT_EQ(Run({"/?"}).code, 0);

    // Deleting a value, all values, and a whole tree (after the question).
    EXPECT_EQ(Run({"delete", PRODUCT, "/v", "STATUS", "/f"}).code, 0);
    // The handle was opened before the tool ran, so it has to see a deletion made by another
    // process. The deletion was given as STATUS, which again ignores case.
    EXPECT_EQ(k.QueryDWORDValue("status", status), ERROR_FILE_NOT_FOUND);
    // /va empties the key but keeps it, so the open that follows must succeed and find no names.
    EXPECT_EQ(Run({"delete", PRODUCT + "\\Options\\ScriptPatterns\\1", "/va", "/f"}).code, 0);
    CRegKey one;
    ASSERT_EQ(one.Open(HKEY_LOCAL_MACHINE,
                       "SOFTWARE\\Mervantel\\Quillorvane\\Options\\ScriptPatterns\\1"),
              ERROR_SUCCESS);
    std::vector<std::string> names;
    EXPECT_EQ(one.EnumValueNames(names), ERROR_SUCCESS);
    EXPECT_TRUE(names.empty());
    // Answering "n" has to leave the tree in place for the next run, which deletes it after "y".
    EXPECT_EQ(Run({"delete", PRODUCT + "\\Options"}, "n\n").code, 1);
    EXPECT_EQ(Run({"delete", PRODUCT + "\\Options"}, "y\n").code, 0);
    EXPECT_EQ(one.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mervantel\\Quillorvane\\Options"),
              ERROR_FILE_NOT_FOUND);
    // Deleting a subtree must not touch its parent.
    EXPECT_EQ(one.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mervantel\\Quillorvane"), ERROR_SUCCESS);
}

// Each command is its own process, so the loaded hive must stay attached after the tool that
// loaded it has ended.
TEST_F(QVRegTest, LoadsUnloadsAndReachesTheUsersHive)
{
    // Nothing creates this file beforehand; load is expected to succeed with a path that does not
    // exist yet.
    const std::string file = m_machine.Path("profile.hive");
    EXPECT_EQ(Run({"load", "HKU\\Profile", file}).code, 0);
    EXPECT_EQ(Run({"add", "HKU\\Profile\\Software", "/v", "x", "/d", "y"}).code, 0);
    SRun r = Run({"query", "HKEY_USERS"});
    // The exact text also requires that no other hive is listed under HKEY_USERS at this point.
    EXPECT_EQ(r.out, "\nHKEY_USERS\nHKEY_USERS\\Profile\n");
    EXPECT_EQ(Run({"unload", "HKU\\Profile"}).code, 0);
    r = Run({"query", "HKU\\Profile\\Software"});
    // The key went away together with its hive, so the query fails although the value was never
    // deleted.
    EXPECT_EQ(r.code, 1);

    // HKCU of the tool is the hive of its user.
    EXPECT_EQ(Run({"add", "HKCU\\Software\\Mervantel\\Quillorvane\\Settings", "/v", "Tips", "/t",
                   "REG_DWORD", "/d", "0"})
                  .code,
              0);
    CRegKey k;
    EXPECT_EQ(k.Open(HKEY_CURRENT_USER, "Software\\Mervantel\\Quillorvane\\Settings"),
              ERROR_SUCCESS);
    // Starts at 1, so that the 0 expected below can only come from the registry.
    DWORD tips = 1;
    EXPECT_EQ(k.QueryDWORDValue("Tips", tips), ERROR_SUCCESS);
    EXPECT_EQ(tips, 0u);
}
