/*
 * Checks the registry calls and the CRegKey wrapper within one process that runs as root. Most
 * tests share a fixture that sets up a machine root and then opens SOFTWARE\Test in it, so each
 * starts with an empty key. The raw calls are used where sizes, buffers and error codes matter,
 * and the wrapper where typed values do; enumerations pass through two small helpers that borrow a
 * handle. Later tests leave that key for the user, classes and loaded hives, for two machine roots
 * side by side, and for several threads on one key.
 */
#include "RegistryTestSupport.h"
#include "TempMachine.h"

#include "platform/base/Errors.h"
#include "platform/process/Accounts.h"
#include "platform/registry/Hive.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace
{
class RegistryTest : public ::testing::Test
{
  protected:
    // The key is made here and not in a constructor because ASSERT needs a function that returns
    // void. If it fails, gtest skips the body of the test.
    void SetUp() override
    {
        ASSERT_EQ(m_key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test"), ERROR_SUCCESS);
    }

    // The order of the two members matters: the machine root is built before the key that lives in
    // it, and is destroyed after it.
    CTempMachine m_machine;
    CRegKey m_key;
};

// The names that an enumeration of a view of the key gives (the key stays open).
std::vector<std::string> Names(HKEY key,
                               LONG (CRegKey::*enumerate)(std::vector<std::string>&) const)
{
    CRegKey view(key);
    std::vector<std::string> names;
    // EXPECT is used since ASSERT cannot leave a function that returns a value. After a failure
    // the caller gets whatever names holds.
    EXPECT_EQ((view.*enumerate)(names), ERROR_SUCCESS);
    // The handle belongs to the caller, so view gives it up before it is destroyed.
    view.Detach();
    return names;
}

std::vector<std::string> SubKeys(HKEY key)
{
    return Names(key, &CRegKey::EnumSubKeys);
}

std::vector<std::string> ValueNames(HKEY key)
{
    return Names(key, &CRegKey::EnumValueNames);
}
} // namespace

// Every type keeps its bytes; strings read with a terminator; short buffers tell the size.
TEST_F(RegistryTest, ValueTypesRoundTripWithSizesAndMoreData)
{
    // Each row gives the bytes written and the bytes expected back. They differ for SzNoNul: 3
    // bytes go in without a terminator and 4 come out. Lengths are given for strings with a NUL
    // inside, because building them from a plain literal would stop at the first one; "a\0bc\0\0"
    // is 6 bytes.
    struct Row
    {
        const char* name;
        DWORD type;
        std::string stored;
        std::string read;
    } rows[] = {
        {"Sz", REG_SZ, std::string("C:\\Program Files\\Q\0", 19),
         std::string("C:\\Program Files\\Q\0", 19)},
        {"SzNoNul", REG_SZ, "abc", std::string("abc\0", 4)},
        {"Expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x\0", 15),
         std::string("%SystemRoot%\\x\0", 15)},
        {"Multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6), std::string("a\0bc\0\0", 6)},
        {"Dword", REG_DWORD, Dword(0xDEADBEEF), Dword(0xDEADBEEF)},
        {"Binary", REG_BINARY, std::string("\x00\x01\xFF\x00", 4),
         std::string("\x00\x01\xFF\x00", 4)},
        {"EmptyBinary", REG_BINARY, "", ""},
        {"None", REG_NONE, "xyz", "xyz"},
        {"Odd", 12345, "q", "q"}, // types the layer does not know are kept as given
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(SetRaw(m_key, r.name, r.type, r.stored), ERROR_SUCCESS);
        DWORD type = 0, size = 0;
        // Without a data buffer the call reports type and size only, and the size must already
        // count a terminator that was added.
        ASSERT_EQ(RegQueryValueEx(m_key, r.name, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(size, r.read.size());
        std::string data;
        ASSERT_EQ(QueryRaw(m_key, r.name, type, data), ERROR_SUCCESS);
        EXPECT_EQ(data, r.read);
        // An empty value has no smaller buffer to try, and size() - 1 would wrap around to a huge
        // number.
        if (!r.read.empty())
        {
            // One byte too few: for SzNoNul the buffer has 3 bytes, and the call must fail and
            // report 4. For the one-byte value the buffer is empty, but data() is still not null,
            // so this is not mistaken for a question about the size.
            std::string small(r.read.size() - 1, '\x55');
            DWORD cb = static_cast<DWORD>(small.size());
            EXPECT_EQ(
                RegQueryValueEx(m_key, r.name, &type, reinterpret_cast<BYTE*>(small.data()), &cb),
                ERROR_MORE_DATA);
            EXPECT_EQ(cb, r.read.size());
        }
        // With no outputs at all the call just tells whether the value exists.
        EXPECT_EQ(RegQueryValueEx(m_key, r.name, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    }
    BYTE buffer[4];
    // A buffer without its size is refused, since the call could not know how much it may write.
    EXPECT_EQ(RegQueryValueEx(m_key, "Dword", nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueEx(m_key, "Missing", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegSetValueEx(m_key, "NullData", REG_BINARY, nullptr, 4), ERROR_NOACCESS);
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndCasePreserving)
{
    // The last two rows are UTF-8 text outside ASCII, so folding the case of the letters A to Z
    // alone would not pass.
    struct Row
    {
        const char* created;
        const char* openedAs;
    } rows[] = {
        {"MixedCase", "MIXEDCASE"},
        {"Deeper\\Path\\Leaf", "dEEPER\\PATH\\leaf"},
        {"\xC3\x84rger", "\xC3\xA4RGER"},                         // Ärger as ärGER
        {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"}, // ПРИ as при
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.created);
        // Two handles on the same key, made under different spellings. The disposition tells that
        // the second Create found the first key and did not make another.
        CRegKey created, opened;
        DWORD disposition = 0;
        ASSERT_EQ(created.Create(m_key, r.created, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
        EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
        ASSERT_EQ(opened.Create(m_key, r.openedAs, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
        EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
        // The path serves as a value name too. A backslash does not separate anything in a value
        // name, so "Deeper\\Path\\Leaf" is one name.
        ASSERT_EQ(created.SetDWORDValue(r.created, 7), ERROR_SUCCESS);
        DWORD v = 0;
        EXPECT_EQ(opened.QueryDWORDValue(r.openedAs, v), ERROR_SUCCESS);
        EXPECT_EQ(v, 7u);
        EXPECT_EQ(opened.SetDWORDValue(r.openedAs, 8), ERROR_SUCCESS); // replaces, keeps name
        EXPECT_EQ(ValueNames(opened), std::vector<std::string>{r.created});
    }
    // The enumeration gives direct children only, so of the deeper path just "Deeper" appears, and
    // each key keeps the spelling it was created with.
    const auto names = SubKeys(m_key);
    EXPECT_NE(std::find(names.begin(), names.end(), "MixedCase"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Deeper"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "MIXEDCASE"), names.end());
}

TEST_F(RegistryTest, SubkeysSortWithoutCaseAndValuesKeepCreationOrder)
{
    for (const char* name : {"b", "A", "c", "B2", "a1", "\xC3\x84" /* Ä */, "_x"})
    {
        CRegKey k;
        ASSERT_EQ(k.Create(m_key, name), ERROR_SUCCESS);
    }
    // The order compares names as if in lower case: "_" (0x5F) comes after "A" (0x41) but before
    // "a" (0x61), so "_x" is first. "b" comes before "B2" as its beginning, and the non-ASCII name
    // comes last.
    EXPECT_EQ(SubKeys(m_key),
              (std::vector<std::string>{"_x", "A", "a1", "b", "B2", "c", "\xC3\x84"}));

    for (const char* name : {"zeta", "Alpha", "mid", "Beta"})
        ASSERT_EQ(m_key.SetDWORDValue(name, 1), ERROR_SUCCESS);
    ASSERT_EQ(m_key.SetStringValue("ALPHA", "replaced"), ERROR_SUCCESS); // keeps its place
    ASSERT_EQ(m_key.DeleteValue("mid"), ERROR_SUCCESS);
    ASSERT_EQ(m_key.SetDWORDValue("Mid", 2), ERROR_SUCCESS); // new: goes last
    EXPECT_EQ(ValueNames(m_key), (std::vector<std::string>{"zeta", "Alpha", "Beta", "Mid"}));
    std::string s;
    EXPECT_EQ(m_key.QueryStringValue("alpha", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "replaced");

    // The maximum lengths leave out the NUL for names but count it for string data. The longest
    // value name is "Alpha" with 5, and the longest data is "replaced" with 8 + 1 = 9 bytes, more
    // than the 4 of a DWORD.
    DWORD subKeys = 0, maxKey = 0, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKey(m_key, &subKeys, &maxKey, &values, &maxName, &maxData),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 7u);
    EXPECT_EQ(maxKey, 2u);
    EXPECT_EQ(values, 4u);
    EXPECT_EQ(maxName, 5u);
    EXPECT_EQ(maxData, 9u); // "replaced" with its NUL
}

TEST_F(RegistryTest, EnumerationBuffersFollowTheMoreDataRule)
{
    CRegKey k;
    ASSERT_EQ(k.Create(m_key, "Eleven-char"), ERROR_SUCCESS);
    ASSERT_EQ(SetRaw(m_key, "ValueName", REG_BINARY, "12345678"), ERROR_SUCCESS);

    char name[64];
    // On input cch is the room including the NUL, on output the length without it. "Eleven-char"
    // therefore needs 12 and reports 11. As the call writes to cch, it is set again before the
    // next one.
    DWORD cch = 11; // no room for the NUL
    EXPECT_EQ(RegEnumKeyEx(m_key, 0, name, &cch), ERROR_MORE_DATA);
    cch = 12;
    ASSERT_EQ(RegEnumKeyEx(m_key, 0, name, &cch), ERROR_SUCCESS);
    EXPECT_EQ(cch, 11u);
    EXPECT_STREQ(name, "Eleven-char");
    cch = sizeof(name);
    EXPECT_EQ(RegEnumKeyEx(m_key, 1, name, &cch), ERROR_NO_MORE_ITEMS);

    BYTE data[16];
    // The name has room enough here, but the data has 4 bytes for 8. The call must fail and put
    // the needed 8 into cb.
    DWORD type = 0, cb = 4;
    cch = sizeof(name);
    EXPECT_EQ(RegEnumValue(m_key, 0, name, &cch, &type, data, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 8u);
    // Now the other way round: the data fits, but "ValueName" has 9 characters and needs 10 with
    // its NUL.
    cch = 9;
    cb = sizeof(data);
    EXPECT_EQ(RegEnumValue(m_key, 0, name, &cch, &type, data, &cb), ERROR_MORE_DATA);
    cch = sizeof(name);
    ASSERT_EQ(RegEnumValue(m_key, 0, name, &cch, &type, data, &cb), ERROR_SUCCESS);
    EXPECT_STREQ(name, "ValueName");
    EXPECT_EQ(cch, 9u);
    EXPECT_EQ(type, REG_BINARY);
    // The eight bytes have no terminator, so the string is built with the length from cb.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), cb), "12345678");
    cch = sizeof(name);
    // Type and data may be left out when only the name is wanted.
    EXPECT_EQ(RegEnumValue(m_key, 0, name, &cch, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    cch = sizeof(name);
    EXPECT_EQ(RegEnumValue(m_key, 1, name, &cch, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, OnlyLeafKeysAreDeletedAndTheirHandlesSeeItGone)
{
    CRegKey parent, child;
    ASSERT_EQ(parent.Create(m_key, "Parent"), ERROR_SUCCESS);
    ASSERT_EQ(child.Create(parent, "Child"), ERROR_SUCCESS);
    ASSERT_EQ(child.SetDWORDValue("v", 1), ERROR_SUCCESS);

    // Parent still has Child below it, so it cannot be deleted. Nothing below a key is deleted
    // along with it.
    EXPECT_EQ(RegDeleteKey(m_key, "Parent"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(m_key, "Parent\\CHILD"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(m_key, "Parent\\Child"), ERROR_FILE_NOT_FOUND);
    DWORD v = 0;
    // The handle was open when its key was deleted through another handle. It must report that and
    // not just a missing value, for writing as well as for reading.
    EXPECT_EQ(child.QueryDWORDValue("v", v), ERROR_KEY_DELETED);
    EXPECT_EQ(child.SetDWORDValue("v", 2), ERROR_KEY_DELETED);
    CRegKey again;
    EXPECT_EQ(again.Open(m_key, "Parent\\Child"), ERROR_FILE_NOT_FOUND);
    // A key of the same name made again is a new key: the old handle stays dead.
    ASSERT_EQ(again.Create(m_key, "Parent\\Child"), ERROR_SUCCESS);
    EXPECT_EQ(again.QueryDWORDValue("v", v), ERROR_FILE_NOT_FOUND); // values went with it
    EXPECT_EQ(child.QueryDWORDValue("v", v), ERROR_KEY_DELETED);

    // An empty path means the key of the handle itself, and the root of a hive cannot be deleted.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    CRegKey deletable;
    // Because the key to be deleted is the handle's own, the handle is opened with the DELETE
    // right added to KEY_READ.
    ASSERT_EQ(deletable.Open(m_key, "Parent\\Child", KEY_READ | DELETE), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(deletable, ""), ERROR_SUCCESS); // the handle's own key
}

// A null name and an empty name mean the same value. It is written through one and read through
// the other, and after deletion through one the other finds nothing.
TEST_F(RegistryTest, DefaultValueIsTheEmptyName)
{
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(QueryRaw(m_key, nullptr, type, data), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(SetRaw(m_key, nullptr, REG_SZ, std::string("default\0", 8)), ERROR_SUCCESS);
    ASSERT_EQ(QueryRaw(m_key, "", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, std::string("default\0", 8));
    EXPECT_EQ(ValueNames(m_key), std::vector<std::string>{""});
    EXPECT_EQ(RegDeleteValue(m_key, ""), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(m_key, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, BadHandlesPathsAndRightsAreRefused)
{
    // A path may end in one backslash, but it may not begin with one or have two in a row.
    struct Row
    {
        const char* path;
        LONG expected;
    } rows[] = {
        {"Missing", ERROR_FILE_NOT_FOUND},
        {"\\Leading", ERROR_BAD_PATHNAME},
        {"Double\\\\Slash", ERROR_BAD_PATHNAME},
        {"Trailing\\", ERROR_SUCCESS}, // created below
    };
    CRegKey trailing;
    ASSERT_EQ(trailing.Create(m_key, "Trailing"), ERROR_SUCCESS);
    for (const auto& r : rows)
    {
        // Starts as null for each row, so only a handle that was really opened gets closed below.
        HKEY k = nullptr;
        EXPECT_EQ(RegOpenKeyEx(m_key, r.path, KEY_READ, &k), r.expected) << r.path;
        if (k)
            RegCloseKey(k);
    }
    HKEY k = nullptr;
    // One part of a path can have at most 255 characters, so 256 is refused as a bad argument and
    // not reported as a missing key. Create follows the same rule.
    EXPECT_EQ(RegOpenKeyEx(m_key, std::string(256, 'x'), KEY_READ, &k), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyEx(m_key, "Trailing", KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyEx(m_key, std::string(256, 'x'), KEY_READ, &k), ERROR_INVALID_PARAMETER);

    // A number that no open call returned. It must be recognized as no handle, and not be used as
    // a pointer.
    const HKEY bogus = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x12345));
    DWORD v = 0;
    EXPECT_EQ(RegQueryValueEx(bogus, "x", nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    HKEY closed = nullptr;
    // An empty path opens a second handle on the same key, so closing it twice does not disturb
    // m_key.
    ASSERT_EQ(RegOpenKeyEx(m_key, "", KEY_READ, &closed), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS); // predefined: stays usable

    // A handle has the rights it was opened with, root or not.
    CRegKey readOnly;
    ASSERT_EQ(readOnly.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(readOnly.SetDWORDValue("x", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(readOnly, "x"), ERROR_ACCESS_DENIED);
    CRegKey created;
    EXPECT_EQ(created.Create(readOnly, "NewChild"), ERROR_ACCESS_DENIED);
    CRegKey writeOnly;
    // The rights work in both directions: KEY_SET_VALUE allows writing and does not bring reading
    // with it, so even the value just written cannot be read back here.
    ASSERT_EQ(writeOnly.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", KEY_SET_VALUE), ERROR_SUCCESS);
    EXPECT_EQ(writeOnly.SetDWORDValue("x", 1), ERROR_SUCCESS);
    EXPECT_EQ(writeOnly.QueryDWORDValue("x", v), ERROR_ACCESS_DENIED);
}

// The typed readers check both the type and the form of what is stored, and the typed writers
// refuse what could not be read back unchanged.
TEST_F(RegistryTest, TypedAccessorsCheckTypes)
{
    ASSERT_EQ(m_key.SetDWORDValue("d", 42), ERROR_SUCCESS);
    ASSERT_EQ(m_key.SetStringValue("s", "text"), ERROR_SUCCESS);
    ASSERT_EQ(m_key.SetStringValue("e", "%TEMP%", REG_EXPAND_SZ), ERROR_SUCCESS);
    ASSERT_EQ(m_key.SetMultiStringValue("m", {"one", "two"}), ERROR_SUCCESS);
    const std::string big(5000, 'b');
    ASSERT_EQ(m_key.SetBinaryValue("b", big.data(), static_cast<DWORD>(big.size())), ERROR_SUCCESS);
    // A value marked REG_DWORD but only 2 bytes long. The raw call stores it as given, so the
    // typed reader below has to reject it by its size.
    ASSERT_EQ(SetRaw(m_key, "shortDword", REG_DWORD, "ab"), ERROR_SUCCESS);

    DWORD d = 0;
    std::string s;
    std::vector<std::string> m;
    std::vector<BYTE> b;
    EXPECT_EQ(m_key.QueryDWORDValue("d", d), ERROR_SUCCESS);
    EXPECT_EQ(d, 42u);
    EXPECT_EQ(m_key.QueryStringValue("s", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "text");
    // REG_EXPAND_SZ is read as text too, and its variables are not replaced.
    EXPECT_EQ(m_key.QueryStringValue("e", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "%TEMP%");
    EXPECT_EQ(m_key.QueryMultiStringValue("m", m), ERROR_SUCCESS);
    EXPECT_EQ(m, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(m_key.QueryBinaryValue("b", b), ERROR_SUCCESS);
    EXPECT_EQ(std::string(b.begin(), b.end()), big);

    EXPECT_EQ(m_key.QueryDWORDValue("s", d), ERROR_INVALID_DATA);
    EXPECT_EQ(m_key.QueryDWORDValue("shortDword", d), ERROR_INVALID_DATA);
    EXPECT_EQ(m_key.QueryStringValue("d", s), ERROR_INVALID_DATA);
    EXPECT_EQ(m_key.QueryMultiStringValue("s", m), ERROR_INVALID_DATA);
    EXPECT_EQ(m_key.QueryBinaryValue("m", b), ERROR_INVALID_DATA);
    EXPECT_EQ(m_key.QueryDWORDValue("missing", d), ERROR_FILE_NOT_FOUND);
    // A list with an empty string cannot be stored as REG_MULTI_SZ without losing items.
    EXPECT_EQ(m_key.SetMultiStringValue("m", {"a", "", "b"}), ERROR_INVALID_PARAMETER);
    // A refused write leaves the earlier list of two items in place.
    EXPECT_EQ(m_key.QueryMultiStringValue("m", m), ERROR_SUCCESS);
    EXPECT_EQ(m.size(), 2u);
}

// HKCU is the caller's own hive, also reachable as HKU\<SID>; HKU lists it.
TEST_F(RegistryTest, CurrentUserIsTheCallersHive)
{
    CRegKey user;
    ASSERT_EQ(user.Create(HKEY_CURRENT_USER, "Software\\Mervantel\\Quillorvane\\Settings"),
              ERROR_SUCCESS);
    ASSERT_EQ(user.SetDWORDValue("Reminder", 3), ERROR_SUCCESS);
    const std::string sid = GetCurrentUserSid();
    EXPECT_EQ(sid, SID_LOCAL_SYSTEM); // the tests run as root
    CRegKey viaUsers;
    // The same key under its other name, in other letter case: a value written through HKCU must
    // show through HKU.
    ASSERT_EQ(viaUsers.Open(HKEY_USERS, sid + "\\SOFTWARE\\mervantel\\quillorvane\\settings"),
              ERROR_SUCCESS);
    DWORD v = 0;
    EXPECT_EQ(viaUsers.QueryDWORDValue("reminder", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 3u);
    // Besides root's own hive, which was made just above, no user has one yet.
    EXPECT_EQ(SubKeys(HKEY_USERS), std::vector<std::string>{sid});
    struct stat st
    {
    };
    ASSERT_EQ(stat(GetUserHivePath(sid).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing is under HKLM: the hives are separate.
    CRegKey machine;
    // SetUp made SOFTWARE in the machine hive, so what is missing here is Mervantel, which exists
    // only in the user's hive.
    EXPECT_EQ(machine.Open(HKEY_LOCAL_MACHINE, "Software\\Mervantel"), ERROR_FILE_NOT_FOUND);
    // Root may make another user's hive, which then belongs to that user.
    const std::string nobody = GetUserSid(NOBODY);
    CRegKey other;
    ASSERT_EQ(other.Create(HKEY_USERS, nobody + "\\Software"), ERROR_SUCCESS);
    ASSERT_EQ(stat(GetUserHivePath(nobody).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, NOBODY);
    EXPECT_EQ(SubKeys(HKEY_USERS).size(), 2u);
    // Names directly below HKU stand for hives, so a name that is no SID cannot be created there.
    // A well-formed SID without a hive is simply not found when opened.
    EXPECT_EQ(other.Create(HKEY_USERS, "NotASid\\Software"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(other.Open(HKEY_USERS, "S-1-5-21-1-2-3-4444"), ERROR_FILE_NOT_FOUND);
}

// HKCR: the user's classes over the machine's, merged for reading and enumeration.
TEST_F(RegistryTest, ClassesRootMergesUserOverMachine)
{
    // m and u hold the machine's and the user's key for the same extension in different case; k
    // serves for the keys that are needed only once.
    CRegKey m, u, k;
    ASSERT_EQ(m.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.txt"), ERROR_SUCCESS);
    ASSERT_EQ(m.SetStringValue(nullptr, "txtfile"), ERROR_SUCCESS);
    ASSERT_EQ(m.SetStringValue("Content Type", "text/plain"), ERROR_SUCCESS);
    ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.bmp"), ERROR_SUCCESS);
    ASSERT_EQ(u.Create(HKEY_CURRENT_USER, "Software\\Classes\\.TXT"), ERROR_SUCCESS);
    ASSERT_EQ(u.SetStringValue("", "myeditor.txt"), ERROR_SUCCESS);
    ASSERT_EQ(k.Create(HKEY_CURRENT_USER, "Software\\Classes\\.abc"), ERROR_SUCCESS);

    // The extension that exists in both places is listed once, with the user's spelling, and the
    // merged list is sorted as a whole.
    EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT), (std::vector<std::string>{".abc", ".bmp", ".TXT"}));
    CRegKey txt;
    ASSERT_EQ(txt.Open(HKEY_CLASSES_ROOT, ".txt"), ERROR_SUCCESS);
    std::string s;
    EXPECT_EQ(txt.QueryStringValue(nullptr, s), ERROR_SUCCESS);
    EXPECT_EQ(s, "myeditor.txt");
    // The user's key has no such value, so the lookup goes on to the machine's key. The default
    // value above exists in both, and there the user's wins.
    EXPECT_EQ(txt.QueryStringValue("content type", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "text/plain");
    // The user's values come first, followed by those of the machine that the user's key does not
    // have. The default value is therefore listed once.
    EXPECT_EQ(ValueNames(txt), (std::vector<std::string>{"", "Content Type"}));

    // A new class key goes to the machine; one below a user's key goes to the user.
    CRegKey created;
    ASSERT_EQ(created.Create(HKEY_CLASSES_ROOT, ".new"), ERROR_SUCCESS);
    ASSERT_EQ(created.SetStringValue(nullptr, "newfile"), ERROR_SUCCESS);
    // Looking the key up in one particular hive shows where the merged view really created it.
    EXPECT_EQ(k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.new"), ERROR_SUCCESS);
    ASSERT_EQ(created.Create(HKEY_CLASSES_ROOT, ".abc\\shell"), ERROR_SUCCESS);
    EXPECT_EQ(k.Open(HKEY_CURRENT_USER, "Software\\Classes\\.abc\\shell"), ERROR_SUCCESS);
    EXPECT_EQ(created.Open(HKEY_CLASSES_ROOT, ".none"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, LoadedHiveMountsAndUnmounts)
{
    const std::string file = m_machine.Path("extra.hive");
    // Nothing has made this file yet, so loading a path that does not exist must create an empty
    // hive there.
    ASSERT_EQ(RegLoadKey(HKEY_LOCAL_MACHINE, "Extra", file), ERROR_SUCCESS);
    // The name must be free, whatever its case, both among loaded hives and among the real keys of
    // the hive. It must also be a single name, directly below HKLM or HKU.
    EXPECT_EQ(RegLoadKey(HKEY_LOCAL_MACHINE, "EXTRA", file), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(RegLoadKey(HKEY_LOCAL_MACHINE, "SOFTWARE", file), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(RegLoadKey(HKEY_CURRENT_USER, "X", file), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegLoadKey(HKEY_LOCAL_MACHINE, "A\\B", file), ERROR_INVALID_PARAMETER);
    {
        // The inner block closes this handle before the hive is unloaded further down.
        CRegKey k;
        ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, "extra\\Settings"), ERROR_SUCCESS);
        ASSERT_EQ(k.SetDWORDValue("Loaded", 5), ERROR_SUCCESS);
    }
    EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), (std::vector<std::string>{"Extra", "SOFTWARE"}));
    // The name of a loaded hive is listed like a key but cannot be deleted like one; it goes away
    // by unloading.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Extra"), ERROR_ACCESS_DENIED);
    CRegKey machineOnly;
    // What was written below the loaded name went to the other file, not into the machine hive.
    EXPECT_EQ(machineOnly.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Settings"), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(RegUnLoadKey(HKEY_LOCAL_MACHINE, "Extra"), ERROR_SUCCESS);
    EXPECT_EQ(RegUnLoadKey(HKEY_LOCAL_MACHINE, "Extra"), ERROR_FILE_NOT_FOUND);
    CRegKey k;
    EXPECT_EQ(k.Open(HKEY_LOCAL_MACHINE, "Extra\\Settings"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), std::vector<std::string>{"SOFTWARE"});

    // The file keeps the data: loaded again, under HKU this time.
    ASSERT_EQ(RegLoadKey(HKEY_USERS, "Profile", file), ERROR_SUCCESS);
    ASSERT_EQ(k.Open(HKEY_USERS, "PROFILE\\Settings"), ERROR_SUCCESS);
    DWORD v = 0;
    EXPECT_EQ(k.QueryDWORDValue("Loaded", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 5u);
    // This test has made no user hive, so the loaded one is the only entry.
    EXPECT_EQ(SubKeys(HKEY_USERS), std::vector<std::string>{"Profile"});
    EXPECT_EQ(RegUnLoadKey(HKEY_USERS, "Profile"), ERROR_SUCCESS);

    const std::string junk = m_machine.Path("junk.hive");
    FILE* f = fopen(junk.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("this is not a hive, only some text that is long enough to be read as a header", f);
    fclose(f);
    // The error code is left open; what matters is that a file that is no hive is not mounted.
    EXPECT_NE(RegLoadKey(HKEY_LOCAL_MACHINE, "Junk", junk), ERROR_SUCCESS);
}

// The connection cache follows QV_MACHINE: each machine root has its own hives.
TEST(RegistryMachineRoots, EachRootHasItsOwnHives)
{
    CTempMachine first;
    {
        CRegKey k;
        ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Only\\First"), ERROR_SUCCESS);
    }
    {
        // While second exists, new opens go to its hives. When the block ends, its destructor
        // brings the first root back.
        CTempMachine second;
        CRegKey k;
        EXPECT_EQ(k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Only\\First"), ERROR_FILE_NOT_FOUND);
        ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Only\\Second"), ERROR_SUCCESS);
    }
    // Back on the first root (QV_MACHINE restored).
    CRegKey k;
    EXPECT_EQ(k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Only\\First"), ERROR_SUCCESS);
    EXPECT_EQ(k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Only\\Second"), ERROR_FILE_NOT_FOUND);

    // Hive files and folders as other users need them.
    struct stat st
    {
    };
    ASSERT_EQ(stat(GetMachineHivePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(stat(GetRegistryFolder().c_str(), &st), 0);
    // The wider mask also keeps the set-id and sticky bits, which 0777 would hide.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat(GetUsersHiveFolder().c_str(), &st), 0);
    // 1777 lets each user make a folder here, while the sticky bit keeps users from removing or
    // renaming the folders of others. The machine hive above is readable by others but writable by
    // its owner only.
    EXPECT_EQ(st.st_mode & 07777, 01777u);
}

// Threads of one process share the hive's connection.
TEST_F(RegistryTest, ThreadsWriteAndReadTogether)
{
    constexpr int THREADS = 4, VALUES = 100;
    std::vector<std::thread> threads;
    // Threads count their failures here, and the main thread does the one assertion after they
    // have ended. The counter is atomic because several threads may raise it at once.
    std::atomic<int> failures{0};
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back(
            [t, &failures]
            {
                CRegKey k;
                // The threads may arrive here together. One of them makes the key, and the others
                // must get the existing one without an error.
                if (k.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Threads") != ERROR_SUCCESS)
                {
                    ++failures;
                    return;
                }
                for (int i = 0; i < VALUES; ++i)
                {
                    // The thread's number is part of the name, so no two threads write the same
                    // value and each must read back exactly its own i.
                    const std::string name = "T" + std::to_string(t) + "_" + std::to_string(i);
                    DWORD v = 0;
                    if (k.SetDWORDValue(name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS ||
                        k.QueryDWORDValue(name.c_str(), v) != ERROR_SUCCESS || v != DWORD(i))
                        ++failures;
                }
            });
    // Joining comes before the checks, so that the count and the names below are final.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    CRegKey k;
    ASSERT_EQ(k.Open(m_key, "Threads"), ERROR_SUCCESS);
    // Four threads with 100 names each must leave 400 values; fewer would mean that one thread's
    // write undid another's.
    EXPECT_EQ(ValueNames(k).size(), size_t(THREADS * VALUES));
}
