// The pieces the tray and the notification centre share: the process record fields they
// read, which records wait for a decision, the packed events, host names and the per-user
// host list, and the version comparison.
#include "common/model/Process.h"
#include "common/registry/ProductRegistry.h"
#include "common/tray/HostEvent.h"
#include "common/tray/HostLogin.h"
#include "common/tray/PendingProcess.h"
#include "common/tray/TrayHostValues.h"
#include "common/util/VersionQuad.h"
#include "platform/registry/Registry.h"

#include "TempMachine.h"

#include <gtest/gtest.h>

namespace
{
// A record as the service sends it: path, checksum, valid flag, ..., then the process.
std::string Record(const char* pid, const char* status, int valid, const char* path = "C:\\a.exe")
{
    // The \v ends the checksum part. After it come the name, the pid, an empty field and the
    // status, so the two tabs between pid and status must stay or the status moves one field
    // forward.
    return std::string(path) + "\t77\t" + std::to_string(valid) + "\t0\t0\t0:0\t\vname.exe\t" +
           pid + "\t\t" + status + "\tlogon\tuser\tparent\t1\t0:0\t0:0\t0:0\tcmd\t0\t\t";
}

// The rows fix three rules: status words match in any letter case, a nonzero flag such as 5 is
// reported as TRUE, and a record is pending when it is blocked or suspended, or when it runs with
// flag 0. Terminated ones never wait, even with flag 0.
TEST(PendingProcessTest, ReadsFlagPidAndStatusByTheirFields)
{
    const struct
    {
        std::string record;
        // FALSE does not mean that nothing was read: with the unknown status WAITING the call
        // fails, yet pid 12 and the flag are still delivered.
        BOOL ok;
        int status;
        BOOL valid;
        // An empty pid or "000" parses as 0 and succeeds; "abc" gives INVALID_PID and makes the
        // whole call fail.
        DWORD pid;
        bool pending;
    } cases[] = {
        {Record("42", "BLOCKED", 1), TRUE, PROCESS_STATUS_BLOCKED, TRUE, 42, true},
        {Record("42", "suspended", 1), TRUE, PROCESS_STATUS_SUSPENDED, TRUE, 42, true},
        {Record("7", "RUNNING", 0), TRUE, PROCESS_STATUS_RUNNING, FALSE, 7, true},
        {Record("7", "Running", 1), TRUE, PROCESS_STATUS_RUNNING, TRUE, 7, false},
        {Record("7", "RUNNING", 5), TRUE, PROCESS_STATUS_RUNNING, TRUE, 7, false},
        {Record("9", "TERMINATED", 0), TRUE, PROCESS_STATUS_TERMINATED, FALSE, 9, false},
        {Record("9", "BLOCKTERM", 1), TRUE, PROCESS_STATUS_BLOCKTERM, TRUE, 9, false},
        {Record("", "BLOCKED", 1), TRUE, PROCESS_STATUS_BLOCKED, TRUE, 0, true},
        {Record("000", "BLOCKED", 1), TRUE, PROCESS_STATUS_BLOCKED, TRUE, 0, true},
        {Record("abc", "BLOCKED", 1), FALSE, PROCESS_STATUS_BLOCKED, TRUE, INVALID_PID, false},
        {Record("12", "WAITING", 1), FALSE, PROCESS_STATUS_INVALID, TRUE, 12, false},
        {"C:\\a.exe\t1\t0\t0", FALSE, 0, TRUE, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.record);
        int status = -5;
        // -5 is neither TRUE nor FALSE, so the comparison below passes only if the parser really
        // wrote the flag.
        BOOL valid = -5;
        DWORD pid = 12345;
        EXPECT_EQ(ParseProcessRecord(c.record, &status, &valid, &pid), c.ok);
        // The one row without \v has no process part; its status, valid and pid columns are
        // fillers and are not compared.
        if (c.record.find('\v') != std::string::npos)
        {
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(valid, c.valid);
            EXPECT_EQ(pid, c.pid);
        }
        EXPECT_EQ(IsPendingRecord(c.record), c.pending);
        // Each output pointer may be null, and leaving them out must not change the result.
        EXPECT_EQ(ParseProcessRecord(c.record, nullptr, nullptr, nullptr), c.ok);
    }
}

// The records above are built by hand; this one comes from CProcess::ToString(), so a change of
// field order in the writer alone fails here.
TEST(PendingProcessTest, AgreesWithTheRecordTheModelWrites)
{
    CProcess p(4711, "C:\\Program Files\\tool.exe");
    p.SetStatus(PROCESS_STATUS_SUSPENDED);
    p.SetValidChecksum(TRUE);
    p.SetProcessName("tool.exe");
    std::string text;
    p.ToString(text);
    int status = 0;
    BOOL valid = FALSE;
    DWORD pid = 0;
    ASSERT_TRUE(ParseProcessRecord(text, &status, &valid, &pid));
    EXPECT_EQ(pid, 4711u);
    EXPECT_EQ(status, PROCESS_STATUS_SUSPENDED);
    EXPECT_TRUE(valid);
}

TEST(HostEventTest, PacksHostAndRecordWithTheirZeros)
{
    const CHostEvent e("(local host)", "rec\tord");
    // 12 characters of host, 7 of record (the tab counts as one) and one ending zero for each
    // text: 21 bytes.
    EXPECT_EQ(e.GetPackedSize(), 12u + 7u + 2u);
    // The length is passed because a string built from the bare literal would stop at the first
    // zero, after the host.
    EXPECT_EQ(e.GetPacked(), std::string("(local host)\0rec\tord\0", 21));
    EXPECT_TRUE(e.IsNew());
    const std::string packed = e.GetPacked();
    auto back = CHostEvent::FromPacked(packed.data(), packed.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetHost(), "(local host)");
    EXPECT_EQ(back->GetRecord(), "rec\tord");
}

// A block as received: its bytes, of which the first size count, and whether it is taken.
struct CPacketCase
{
    const char* what;
    std::string bytes;
    // Kept apart from bytes so that a row can place an ending zero just outside the counted part:
    // "h\0rec\0" with size 5 has its last zero in memory, but it must not be used.
    size_t size;
    bool taken;
};

// Bytes after the second zero are tolerated, while an empty host or an empty record is refused.
TEST(HostEventTest, APacketFromElsewhereMustHoldBothTextsInsideItsBytes)
{
    const CPacketCase cases[] = {
        {"whole", std::string("h\0r\0", 4), 4, true},
        {"bytes after the second zero", std::string("h\0r\0junk", 8), 8, true},
        {"record not ended", std::string("h\0rec", 5), 5, false},
        {"record ends just past the size", std::string("h\0rec\0", 6), 5, false},
        {"no zero at all", std::string("hostrecord"), 10, false},
        {"empty host", std::string("\0r\0", 3), 3, false},
        {"empty record", std::string("h\0\0", 3), 3, false},
        {"nothing", std::string(), 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CHostEvent::FromPacked(c.bytes.data(), c.size) != nullptr, c.taken) << c.what;
    // A null pointer is refused even when the size claims four bytes.
    EXPECT_EQ(CHostEvent::FromPacked(nullptr, 4), nullptr);
}

TEST(HostLoginTest, ABlockFromElsewhereMustHoldThreeTextsWithinTheLimits)
{
    using namespace std::string_literals;
    // The s suffix keeps the embedded zeros, as it takes the literal's full length. The over-long
    // rows are complete blocks, for example 28 + 1 + 2 + 2 = 33 bytes, so only the length of one
    // text can be the reason for refusal.
    const CPacketCase cases[] = {
        {"whole", "srv\0reader\0pw\0"s, 14, true},
        {"an empty user: anonymous again", "srv\0\0\0"s, 6, true},
        {"an empty password", "srv\0reader\0\0"s, 12, true},
        {"password not ended", "srv\0reader\0pw"s, 13, false},
        {"password ends just past the size", "srv\0reader\0pw\0"s, 13, false},
        {"two texts only", "srv\0reader\0"s, 11, false},
        {"empty host", "\0reader\0pw\0"s, 11, false},
        {"host longer than 27", std::string(28, 'h') + "\0u\0p\0"s, 33, false},
        {"host with a line break", "s\nv\0u\0p\0"s, 8, false},
        {"user longer than 31", "srv\0"s + std::string(32, 'u') + "\0p\0"s, 39, false},
        {"password longer than 31", "srv\0u\0"s + std::string(32, 'p') + "\0"s, 39, false},
        {"nothing", std::string(), 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // FromPacked() gets a bare pointer and a size; a row whose size exceeds its string would
        // make the test itself read past the end.
        ASSERT_LE(c.size, c.bytes.size());
        const auto login = CHostLogin::FromPacked(c.bytes.data(), c.size);
        EXPECT_EQ(login.has_value(), c.taken);
        if (login)
        {
            // An accepted block must pack to the same bytes again, which shows that no text was
            // cut or moved between fields.
            EXPECT_EQ(login->GetPacked(), c.bytes.substr(0, c.size));
        }
    }
    EXPECT_FALSE(CHostLogin::FromPacked(nullptr, 4));
    const CHostLogin login("srv", "reader", "pw");
    EXPECT_FALSE(login.IsAnonymous());
    EXPECT_TRUE(CHostLogin("srv", "", "").IsAnonymous());
}

TEST(TrayHostNamesTest, LocalAliasesAreComparedExactly)
{
    const struct
    {
        const char* name;
        const char* normal;
    } cases[] = {
        {"(local host)", "(local host)"}, {"local host", "(local host)"},
        {"localhost", "(local host)"},    {"127.0.0.1", "(local host)"},
        {"LocalHost", "LocalHost"},       {"localhost ", "localhost "},
        {"127.0.0.2", "127.0.0.2"},       {"server", "server"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeHostName(c.name), c.normal) << c.name;
    EXPECT_FALSE(IsLocalHostAlias(nullptr));
}

TEST(VersionQuadTest, ComparesPackedParts)
{
    // Each part takes one byte, the first one highest: 1, 1, 0, 15 packs to 0x0101000F, so
    // comparing the packed numbers compares the parts in order.
    const CVersionQuad v15(1, 1, 0, 15), v11(1, 1, 0, 11), v2(2, 0, 0, 0);
    EXPECT_TRUE(v15.IsGreater(v11));
    EXPECT_TRUE(v11.IsLess(v15));
    EXPECT_TRUE(v2.IsGreater(v15));
    EXPECT_EQ(v15.GetPacked(), 0x0101000Fu);
    // Parts that are all 0xFFFFFFFF pack to 0 and so rank below a real version, not above it.
    const CVersionQuad unfilled(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(unfilled.GetPacked(), 0u);
    EXPECT_FALSE(unfilled.IsGreater(v11));
    // 256 does not fit into a byte. Added in unmasked it would carry into the first part and give
    // 0x02000000, which is greater than v11.
    EXPECT_TRUE(CVersionQuad(1, 256, 0, 0).IsLess(v11));
}

class TrayHostValuesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // With the key present, a failed read of a product value in these tests means that the
        // value is missing, not the key.
        CRegKey product;
        ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
    }
    // Built before SetUp() and destroyed after the test body, and new for each test, so it is in
    // place before the first registry call.
    CTempMachine m_machine;
};

TEST_F(TrayHostValuesTest, SplitsKeepsThirtyTwoAndRefusesLongNamesWithoutCutting)
{
    std::string many;
    // Gives h0 to h39, eight more than are kept; the surplus is dropped from the end and the order
    // stays.
    for (int i = 0; i < 40; ++i)
        many += (i ? "," : "") + std::string("h") + std::to_string(i);
    std::vector<std::string> hosts = SplitTrayHosts(many);
    ASSERT_EQ(hosts.size(), 32u);
    EXPECT_EQ(hosts.front(), "h0");
    EXPECT_EQ(hosts.back(), "h31");

    std::vector<std::string> refused;
    const std::string longName(28, 'x');
    // The empty entry is skipped without being reported, " b " loses its blanks, 27 characters
    // still fit, and the name of 28 goes whole into refused.
    hosts = SplitTrayHosts("a,," + longName + ", b ," + std::string(27, 'y'), &refused);
    EXPECT_EQ(hosts, (std::vector<std::string>{"a", "b", std::string(27, 'y')}));
    EXPECT_EQ(refused, std::vector<std::string>{longName});
}

TEST_F(TrayHostValuesTest, AreTheUsersOwnAndNeverTheProductKeys)
{
    ASSERT_EQ(WriteTrayHosts({"(local host)", "server"}), ERROR_SUCCESS);
    EXPECT_EQ(ReadTrayHostsText(), "(local host),server");
    CTrayHostStates states;
    // 0xFF marks a slot without a host; slot 0 then gets a different value, so the comparison also
    // notices shifted slots.
    states.fill(0xFF);
    states[0] = 1;
    ASSERT_TRUE(WriteTrayHostStat(states));
    CTrayHostStates read;
    ASSERT_TRUE(ReadTrayHostStat(read));
    EXPECT_EQ(read, states);
    // Nothing of it reached the machine's product key.
    std::string text;
    EXPECT_FALSE(GetProductString("QVTrayHosts", text, ""));
    BYTE bytes[32];
    EXPECT_FALSE(GetProductBinary("QVTrayHostStat", bytes, sizeof bytes));
    CRegKey user;
    ASSERT_EQ(user.Open(HKEY_CURRENT_USER, TRAY_USER_KEY), ERROR_SUCCESS);
    EXPECT_EQ(user.QueryStringValue("QVTrayHosts", text), ERROR_SUCCESS);
}

TEST_F(TrayHostValuesTest, AListThatCannotBeStoredIsRefusedAndNothingIsWritten)
{
    // This valid list is the witness: after each refused write below it must still be read back
    // unchanged.
    ASSERT_EQ(WriteTrayHosts({"first"}), ERROR_SUCCESS);
    std::vector<std::string> tooLong;
    // 20 names of 26 characters with 19 commas make 539 characters. Each name and their count are
    // within the limits, so only the total can be refused.
    for (int i = 0; i < 20; ++i)
        tooLong.push_back(std::string(26, static_cast<char>('a' + i)));
    std::vector<std::string> tooMany;
    // 33 short names need just 121 characters with their commas, so here the count alone is at
    // fault.
    for (int i = 0; i < 33; ++i)
        tooMany.push_back("h" + std::to_string(i));
    const struct
    {
        const char* what;
        std::vector<std::string> hosts;
    } cases[] = {
        {"longer than the stored limit", tooLong},
        {"more than 32 hosts", tooMany},
        {"a name of 28 characters", {std::string(28, 'n')}},
        {"a comma inside a name", {"a,b"}},
        {"an empty name", {""}},
        {"blanks around a name", {" a"}},
        {"a line break", {"a\nb"}},
    };
    for (const auto& c : cases)
    {
        // CheckTrayHosts() returns the reason as text, and an empty text means that the list is
        // accepted.
        EXPECT_FALSE(CheckTrayHosts(c.hosts).empty()) << c.what;
        EXPECT_EQ(WriteTrayHosts(c.hosts), ERROR_INVALID_PARAMETER) << c.what;
        EXPECT_EQ(ReadTrayHostsText(), "first") << c.what;
    }
    // 18 names of 26 characters and their commas fill 485 of the 511 characters.
    tooLong.resize(18);
    // A 19th name of this length would bring the list to 19 * 26 + 18 = 512 characters, one too
    // many.
    EXPECT_EQ(CheckTrayHosts(tooLong), "");
}
} // namespace
