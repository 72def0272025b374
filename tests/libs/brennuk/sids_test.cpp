// SIDs in text and binary form, and the account look-ups with and without the fallback.
#include "ChildProcess.h"
#include "TempMachine.h"

#include "libs/brennuk/Brennuk.h"
#include "libs/brennuk/Internal.h"
#include "platform/base/Errors.h"
#include "platform/process/Accounts.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace
{
// Turns SIDs from text to bytes and back, then looks up accounts by SID and by name, and last
// checks the administrator membership of two users. Binary gives the bytes of a text, or an empty
// vector if the text is refused, and the table uses the same empty vector as its mark for refusal.
// A SID handed out by the library belongs to the caller, who releases it with std::free.
std::vector<BYTE> Binary(const char* text)
{
    PSID sid = nullptr;
    if (!GetBinarySid(text, &sid))
        return {};
    const auto* p = static_cast<const BYTE*>(sid);
    // Byte 1 holds the number of sub-authorities: 8 bytes of head and 4 for each of them.
    // S-1-5-32-544 has two, which makes 16 bytes.
    std::vector<BYTE> bytes(p, p + 8 + 4 * p[1]);
    std::free(sid);
    return bytes;
}
} // namespace

TEST(BrennukSids, TextAndBinaryFormsTable)
{
    struct Row
    {
        const char* text;
        // The authority takes six bytes with the highest first, each sub-authority four bytes with
        // the lowest first: 544 is 0x220 and is stored as 0x20, 2, 0, 0.
        std::vector<BYTE> binary; // empty: refused
        // A small s comes back as a capital. An authority that needs more than 32 bits is written
        // in hex, while 16777216 still fits and stays decimal.
        const char* back;         // the text GetTextualSid gives (nullptr: same)
    } rows[] = {
        {"S-1-5-18", {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, nullptr},
        {"S-1-1-0", {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, nullptr}, // not forced to NT
        {"S-1-5-32-544", {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0}, nullptr},
        {"S-1-5-21-1-2-3-500",
         {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xF4, 1, 0, 0},
         nullptr},
        {"s-1-5-4294967295", {1, 1, 0, 0, 0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF}, "S-1-5-4294967295"},
        {"S-1-0x123456789abc-7",
         {1, 1, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 7, 0, 0, 0},
         "S-1-0x123456789abc-7"},
        {"S-1-16777216-1", {1, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, nullptr},
        // Refused: what is not a SID.
        {"", {}, nullptr},
        {"S-1-5", {}, nullptr},
        {"S-1-5-", {}, nullptr},
        {"S-2-5-18", {}, nullptr},
        {"X-1-5-18", {}, nullptr},
        {"S-1-5-18-", {}, nullptr},
        {"S-1-5--18", {}, nullptr},
        {"S-1-5-18x", {}, nullptr},
        {"S-1-5-+18", {}, nullptr},
        {"S-1-5-4294967296", {}, nullptr},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", {}, nullptr},
        {" S-1-5-18", {}, nullptr},
        {"Administrators", {}, nullptr},
    };
    for (const auto& r : rows)
    {
        // Among the refused rows, 4294967296 is one more than 32 bits can hold, and the long row
        // has sixteen sub-authorities where fifteen is the limit.
        EXPECT_EQ(Binary(r.text), r.binary) << r.text;
        if (r.binary.empty())
            continue;
        // The row is const here and GetTextualSid takes a pointer to writable bytes, so it gets a
        // copy.
        std::vector<BYTE> sid = r.binary;
        char text[256];
        // The length is input and output, so it is set anew for every row.
        DWORD length = sizeof(text);
        ASSERT_EQ(GetTextualSid(sid.data(), text, &length), 1) << r.text;
        EXPECT_STREQ(text, r.back ? r.back : r.text);
    }
    // Fifteen sub-authorities are a SID and come back whole.
    const char* longest = "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15";
    std::vector<BYTE> sid = Binary(longest);
    ASSERT_EQ(sid.size(), 8u + 15 * 4);
    char text[256];
    DWORD length = sizeof(text);
    ASSERT_EQ(GetTextualSid(sid.data(), text, &length), 1);
    EXPECT_STREQ(text, longest);
}

TEST(BrennukSids, TextualSidBufferLimits)
{
    std::vector<BYTE> admins = Binary("S-1-5-32-544");
    char text[64];
    // The text needs only 13 bytes with its NUL, yet 52 is the least that is accepted: the size is
    // reckoned from the number of sub-authorities, not from the digits.
    DWORD length = 52;
    EXPECT_EQ(GetTextualSid(admins.data(), text, &length), 1);
    EXPECT_STREQ(text, "S-1-5-32-544");
    length = 51;
    EXPECT_EQ(GetTextualSid(admins.data(), text, &length), 0);
    // A refused call leaves the size it wants in length, so a caller can enlarge the buffer and
    // call again.
    EXPECT_EQ(length, 52u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // These are the bytes of S-1-5-18 with revision 3 instead of 1; the buffer is large enough, so
    // the revision is what gets it refused.
    BYTE broken[12] = {3, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    length = sizeof(text);
    EXPECT_EQ(GetTextualSid(broken, text, &length), 0);
}

TEST(BrennukSids, AccountLookupsWithAndWithoutTheFallback)
{
    CTempMachine machine;
    const std::string stranger = "S-1-5-21-9-9-9-1001";
    {
        CRegKey fallback;
        ASSERT_EQ(fallback.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mervantel\\SID Accounts"),
                  ERROR_SUCCESS);
        ASSERT_EQ(fallback.SetStringValue(stranger.c_str(), "CORP\\svc"), ERROR_SUCCESS);
        ASSERT_EQ(fallback.SetStringValue("S-1-5-21-9-9-9-1002", "no backslash"), ERROR_SUCCESS);
        // A name listed with the system's own answer: the system wins.
        ASSERT_EQ(fallback.SetStringValue("S-1-5-18", "OTHER\\name"), ERROR_SUCCESS);
    }
    struct Row
    {
        std::string sid;
        bool found;
        // For a row that is found, nullptr means the account domain name of this machine.
        const char* domain;
        std::string account;
    } rows[] = {
        {"S-1-5-18", true, "NT AUTHORITY", "SYSTEM"},
        {"S-1-5-32-544", true, "BUILTIN", "Administrators"},
        {"S-1-1-0", true, "", "Everyone"},
        {GetUserSid(65534), true, nullptr, "nobody"},
        {GetGroupSid(0), true, nullptr, "root"},
        {stranger, true, "CORP", "svc"},             // from the fallback
        {"S-1-5-21-9-9-9-1002", false, nullptr, ""}, // listed without a domain
        {"S-1-5-21-9-9-9-1003", false, nullptr, ""}, // nowhere
        {"S-1-5-21-9-9-9-100", false, nullptr, ""},  // a prefix of a listed name
        {"not a sid", false, nullptr, ""},
    };
    for (const auto& r : rows)
    {
        // The buffers start with "x", so the empty domain of Everyone has to be written by the
        // call.
        char domain[512] = "x", account[512] = "x";
        EXPECT_EQ(GetDomianAndAccountFromTextualSID(r.sid.c_str(), domain, account),
                  r.found ? 1 : 0)
            << r.sid;
        if (!r.found)
            continue;
        EXPECT_EQ(std::string(domain), r.domain ? r.domain : GetAccountDomainName()) << r.sid;
        EXPECT_EQ(std::string(account), r.account) << r.sid;
    }

    PSID sid = nullptr;
    ASSERT_EQ(_GetAccountSID(nullptr, "nobody", &sid), 1);
    char text[256];
    DWORD length = sizeof(text);
    ASSERT_EQ(GetTextualSid(sid, text, &length), 1);
    EXPECT_EQ(std::string(text), GetUserSid(65534));
    std::free(sid);
    // The wide form takes UTF-16 text, here with the domain in front of the name.
    ASSERT_EQ(_GetAccountSIDW(nullptr, u"NT AUTHORITY\\SYSTEM", &sid), 1);
    length = sizeof(text);
    ASSERT_EQ(GetTextualSid(sid, text, &length), 1);
    EXPECT_STREQ(text, "S-1-5-18");
    std::free(sid);
    // The whole error text is compared below, so a message left from an earlier call would break
    // the match.
    BK32ClearErrorBuffer();
    EXPECT_EQ(_GetAccountSID(nullptr, "no-such-user-here", &sid), 0);
    // 1332 is ERROR_NONE_MAPPED: no account has this name.
    EXPECT_EQ(std::string(BK32GetLastError()), "\nError: LookupAccountName failed 1332!\n");
    // The account exists here, but the name of another computer makes the look-up fail.
    EXPECT_EQ(_GetAccountSID("OTHERPC", "nobody", &sid), 0);
}

TEST(BrennukSids, AdministratorMembershipIsRootsToken)
{
    // The tests run as root: SYSTEM with the Administrators group enabled.
    EXPECT_EQ(IsMemberOfLocalAdminGroup(), 1);
    // The child gives 0 only for an answer of exactly 0, so an error value would not pass as "no
    // member".
    EXPECT_EQ(RunNobodyChild([] { return IsMemberOfLocalAdminGroup() == 0 ? 0 : 1; }), 0);
}
