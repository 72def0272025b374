// Export to the text form and the registry form, and import of both back into the registry.
#include "FileText.h"
#include "TempMachine.h"

#include "libs/brennuk/Brennuk.h"
#include "libs/brennuk/Internal.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"

#include <cstring>
#include <gtest/gtest.h>

namespace
{
// Every key and value below root\path, in a fixed order: what a tree holds.
std::string Dump(HKEY root, const std::string& path)
{
    CRegKey k;
    if (k.Open(root, path, KEY_READ) != ERROR_SUCCESS)
        return "<missing " + path + ">";
    // The missing marker above differs from this bare header, so an absent key and a key with no
    // values never dump alike. Nothing is sorted here: two dumps match only if both trees list
    // their values and subkeys in the same order.
    std::string out = "[" + path + "]\n";
    std::vector<std::string> values;
    k.EnumValueNames(values);
    for (const auto& v : values)
    {
        DWORD type = 0, size = 0;
        // The first query only asks for the size, so the buffer fits data of any length. The
        // second fills it, zero bytes included.
        RegQueryValueEx(k, v.c_str(), &type, nullptr, &size);
        std::string data(size, '\0');
        RegQueryValueEx(k, v.c_str(), &type, reinterpret_cast<BYTE*>(data.data()), &size);
        out +=
            v + " " + std::to_string(type) + " " + std::to_string(data.size()) + " " + data + "\n";
    }
    std::vector<std::string> subs;
    k.EnumSubKeys(subs);
    // Subkeys are reached by a longer path from the same root, and each level closes with its own
    // values already written.
    for (const auto& s : subs)
        out += Dump(root, path + "\\" + s);
    return out;
}

// Writes exactly the bytes in data, with no terminator added here: "x" is one byte, and a string
// value must carry its own zero. The asserts leave only this helper, so a calling test runs on
// after a failure.
void Set(const char* path, const char* name, DWORD type, const std::string& data)
{
    CRegKey k;
    ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, path), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(k, name, type, reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
}

// Starts from a zeroed record, so ValueName stays null and a test sets it only to export a single
// value. The two paths are kept as pointers and must outlive the record; the file path is copied,
// and cut if it is too long for the field.
REG_EXPORT_INFO Info(DWORD mode, const char* source, const std::string& file = {},
                     const char* dest = nullptr)
{
    REG_EXPORT_INFO info{};
    info.RootKey = HKEY_LOCAL_MACHINE;
    info.SourceRoot = HKEY_LOCAL_MACHINE;
    info.Mode = mode;
    info.SourcePath = source;
    info.DestPath = dest;
    std::snprintf(info.FilePath, sizeof(info.FilePath), "%s", file.c_str());
    return info;
}

// A path that no drive maps to becomes an empty string, so a bad mapping shows up as a failed
// export or import.
std::string WindowsPath(const std::string& linux)
{
    return LinuxPathToWindows(linux).value_or("");
}
} // namespace

TEST(BrennukExport, TextOfASmallTreeByteForByte)
{
    CTempMachine machine;
    // The length is given because a string built from the bare literal would stop at the first
    // zero. The bytes are 1 in little-endian order and appear in the file as 01 00 00 00.
    Set("Software\\X", "Flag", REG_DWORD, std::string("\1\0\0\0", 4));
    Set("Software\\X\\Sub", "Ten", REG_BINARY, "0123456789");
    Set("Software\\X\\Sub", "", REG_SZ, std::string("ab\0", 3));
    Set("Software\\X\\Sub", "Empty", REG_BINARY, "");
    Set("Software\\X\\Sub", "Twelve", REG_BINARY, "abcdefghijkl");
    const std::string file = machine.Path("x.txt");
    REG_EXPORT_INFO info = Info(REG_EXPORT_TO_FILE, "Software\\X", WindowsPath(file));
    ASSERT_EQ(RegExport(&info, 1, 0, nullptr), 1) << BK32GetLastError();
    // Subkeys come before the values of their parent, so Sub precedes Flag. A line break follows
    // each tenth data byte and every record ends with two more: ten bytes therefore give three
    // breaks in a row, twelve give a second line of two bytes, and an empty value gives just the
    // closing pair.
    const std::string expected =
        "REG ROOT: MACHINE\r\nREG PATH: Software\\X\\Sub\r\nREG NAME: Ten\r\nREG TYPE: 3\r\n"
        "REG DATA:\r\n30 31 32 33 34 35 36 37 38 39 \r\n\r\n\r\n"
        "REG ROOT: MACHINE\r\nREG PATH: Software\\X\\Sub\r\nREG NAME: \r\nREG TYPE: 1\r\n"
        "REG DATA:\r\n61 62 00 \r\n\r\n"
        "REG ROOT: MACHINE\r\nREG PATH: Software\\X\\Sub\r\nREG NAME: Empty\r\nREG TYPE: 3\r\n"
        "REG DATA:\r\n\r\n\r\n"
        "REG ROOT: MACHINE\r\nREG PATH: Software\\X\\Sub\r\nREG NAME: Twelve\r\nREG TYPE: 3\r\n"
        "REG DATA:\r\n61 62 63 64 65 66 67 68 69 6a \r\n6b 6c \r\n\r\n"
        "REG ROOT: MACHINE\r\nREG PATH: Software\\X\r\nREG NAME: Flag\r\nREG TYPE: 4\r\n"
        "REG DATA:\r\n01 00 00 00 \r\n\r\n";
    EXPECT_EQ(ReadFileText(file), expected);

    // One value, and a skip name that leaves out a value at every level.
    REG_EXPORT_INFO one = Info(REG_EXPORT_TO_FILE, "Software\\X", WindowsPath(file));
    // With a value name and no descent, the file must hold only the Flag record. The search below
    // includes the line end after X, so it cannot stop at the records of X\Sub. The same file is
    // used again, which also shows that an export replaces the old content.
    one.ValueName = "Flag";
    ASSERT_EQ(RegExport(&one, 0, 0, nullptr), 1);
    EXPECT_EQ(ReadFileText(file),
              expected.substr(expected.find("REG ROOT: MACHINE\r\nREG PATH: Software\\X\r\n")));
    // Now both X and X\Sub hold a Ten. The skip name is written TEN, so the match must ignore
    // case.
    Set("Software\\X", "Ten", REG_BINARY, "x");
    REG_EXPORT_INFO skip = Info(REG_EXPORT_TO_FILE, "Software\\X", WindowsPath(file));
    ASSERT_EQ(RegExport(&skip, 1, 0, "TEN"), 1);
    EXPECT_EQ(ReadFileText(file).find("REG NAME: Ten"), std::string::npos);
}

TEST(BrennukExport, ImportOfBothFormsGivesTheTreeBack)
{
    CTempMachine machine;
    const std::string big(5000, '\x7f'); // beyond the old 1096-byte buffers
    Set("Software\\T", "Big", REG_BINARY, big);
    // Seven bytes take in the written zero and the literal's own, so the data ends in two zeros
    // and both must survive the round trip.
    Set("Software\\T", "Text", REG_EXPAND_SZ, std::string("%x%\\y\0", 7));
    Set("Software\\T\\A", "Multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
    {
        CRegKey empty;
        // A key with neither values nor subkeys would vanish if only values were recorded. It gets
        // a record of its own, the fourth of each export.
        ASSERT_EQ(empty.Create(HKEY_LOCAL_MACHINE, "Software\\T\\A\\Empty"), ERROR_SUCCESS);
    }
    const std::string before = Dump(HKEY_LOCAL_MACHINE, "Software\\T");

    const std::string file = machine.Path("t.txt");
    REG_EXPORT_INFO text = Info(REG_EXPORT_TO_FILE, "Software\\T", WindowsPath(file));
    ASSERT_EQ(RegExport(&text, 1, 0, nullptr), 1) << BK32GetLastError();
    // Repeated exports to one destination add records after the existing ones. Eleven rounds push
    // the numbers well past 9, into two digits.
    for (int i = 0; i < 11; ++i)
    {
        REG_EXPORT_INFO reg = Info(REG_EXPORT_TO_REGISTRY, "Software\\T", {}, "Software\\Backup");
        ASSERT_EQ(RegExport(&reg, 1, 1, nullptr), 1) << BK32GetLastError();
    }
    // The tree has to go first, or whatever was left of it could make the comparison pass without
    // the import doing anything.
    ASSERT_EQ(RegAccessDeletePath(HKEY_LOCAL_MACHINE, "Software\\T"), 1);
    ASSERT_EQ(RegImportFromFile(WindowsPath(file).c_str(), 0), 1) << BK32GetLastError();
    EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE, "Software\\T"), before);

    ASSERT_EQ(RegAccessDeletePath(HKEY_LOCAL_MACHINE, "Software\\T"), 1);
    ASSERT_EQ(RegImportFromRegistry(HKEY_LOCAL_MACHINE, "Software\\Backup", 1), 1)
        << BK32GetLastError();
    EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE, "Software\\T"), before);

    // The registry form: numbered records of five values, strings without terminators.
    CRegKey record;
    ASSERT_EQ(record.Open(HKEY_LOCAL_MACHINE, "Software\\Backup\\0"), ERROR_SUCCESS);
    std::vector<std::string> names;
    record.EnumValueNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"REG ROOT", "REG PATH", "REG NAME", "REG TYPE",
                                               "REG DATA"}));
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueEx(record, "REG ROOT", nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 8u); // "MACHINE" read back with the terminator the layer adds
    // Each export writes Big, Text, Multi and the empty key, which makes 44 records. Numbering
    // starts at 0, so the last is 43.
    CRegKey last;
    EXPECT_EQ(last.Open(HKEY_LOCAL_MACHINE, "Software\\Backup\\43"), ERROR_SUCCESS); // 11 x 4
}

TEST(BrennukExport, RecordsImportInNumericOrder)
{
    CTempMachine machine;
    // Eleven exports of one value that changes: the last one written must win.
    for (DWORD i = 0; i <= 10; ++i)
    {
        // Record i holds the value i, because every round exports this one value as one record. In
        // text order, "10" would come before "2" and the import would end on 9; only numeric order
        // ends on 10.
        Set("Software\\N", "V", REG_DWORD, std::string(reinterpret_cast<const char*>(&i), 4));
        REG_EXPORT_INFO reg = Info(REG_EXPORT_TO_REGISTRY, "Software\\N", {}, "Software\\B");
        reg.ValueName = "V";
        ASSERT_EQ(RegExport(&reg, 0, 0, nullptr), 1);
    }
    // Zero is none of the late values, so the 10 read back can only come from the import.
    Set("Software\\N", "V", REG_DWORD, std::string(4, '\0'));
    ASSERT_EQ(RegImportFromRegistry(HKEY_LOCAL_MACHINE, "Software\\B", 0), 1);
    CRegKey k;
    ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, "Software\\N"), ERROR_SUCCESS);
    DWORD v = 0;
    ASSERT_EQ(k.QueryDWORDValue("V", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 10u);
}

TEST(BrennukExport, FailuresAreReported)
{
    CTempMachine machine;
    // Entries pile up in the error text, so it must be empty before the exact comparison below.
    BK32ClearErrorBuffer();
    EXPECT_EQ(RegImportFromFile("C:\\no\\such\\file.txt", 0), 0);
    EXPECT_EQ(std::string(BK32GetLastError()),
              "\nError: C:\\no\\such\\file.txt in data file not found\n");

    // A record that cannot be written: the next one still is, and the import says it failed.
    const std::string file = machine.Path("bad.txt");
    WriteFileText(
        file, "REG ROOT: MACHINE\r\nREG PATH: Software\\Ok\r\nREG NAME: Before\r\nREG TYPE: 4\r\n"
              "REG DATA:\r\n01 00 00 00 \r\n\r\n"
              "REG ROOT: MACHINE\r\nREG PATH: Software\\Bad\r\nREG NAME: Broken\r\nREG TYPE: 4\r\n"
              "REG DATA:\r\n01 zz 00 00 \r\n\r\n"
              "REG ROOT: MACHINE\r\nREG PATH: Software\\Ok\r\nREG NAME: After\r\nREG TYPE: 1\r\n"
              "REG DATA:\r\n61 00 \r\n\r\n");
    // The result covers the whole file: one bad record makes it 0 although the records before and
    // after it are written.
    EXPECT_EQ(RegImportFromFile(WindowsPath(file).c_str(), 0), 0);
    CRegKey ok;
    ASSERT_EQ(ok.Open(HKEY_LOCAL_MACHINE, "Software\\Ok"), ERROR_SUCCESS);
    std::string a;
    DWORD before = 0;
    EXPECT_EQ(ok.QueryDWORDValue("Before", before), ERROR_SUCCESS);
    EXPECT_EQ(ok.QueryStringValue("After", a), ERROR_SUCCESS);
    EXPECT_EQ(a, "a");
    CRegKey bad;
    // The data "01 zz 00 00" is rejected before its key is created, so not even an empty Bad key
    // is left behind.
    EXPECT_EQ(bad.Open(HKEY_LOCAL_MACHINE, "Software\\Bad"), ERROR_FILE_NOT_FOUND);

    REG_EXPORT_INFO info =
        Info(REG_EXPORT_TO_FILE, "Software\\Missing", "C:\\no\\such\\dir\\f.txt");
    EXPECT_EQ(RegExport(&info, 1, 0, nullptr), 0);
    // The export before this one lacks both its folder and its source key. Here the file can be
    // written, so the missing source alone must make the export fail.
    REG_EXPORT_INFO missing = Info(REG_EXPORT_TO_FILE, "Software\\Missing", WindowsPath(file));
    EXPECT_EQ(RegExport(&missing, 1, 0, nullptr), 0);
    REG_EXPORT_INFO other = Info(7, "Software\\Ok");
    EXPECT_EQ(RegExport(&other, 1, 0, nullptr), 1); // another mode exports nothing
}
