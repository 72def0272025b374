// The console's small helpers: version numbers, host names, remembered host users, the
// console-only members of the shared records and the bitmap colour replacement.
#include "TempMachine.h"

#include "common/collections/HashTable.h"
#include "common/model/FileEvent.h"
#include "common/model/ProcessImage.h"
#include "common/model/Rule.h"
#include "common/model/ScriptPattern.h"
#include "common/registry/ProductRegistry.h"
#include "common/registry/ProductValues.h"
#include "common/users/UserManager.h"
#include "console/shell/BitmapColors.h"
#include "console/shell/HostNames.h"
#include "console/shell/Version.h"
#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

namespace
{
// Checks the console's small helpers one by one, mainly by running a table of cases through a
// function: version packing, host names, remembered host users, members of the shared records and
// colour replacement in bitmaps. The tests share no state. Those that touch the registry or a user
// file create a CTempMachine before the objects that use it. Picture and Pixels turn lists of
// pixels into small images and back for the bitmap tests.
TEST(ConsoleVersion, PacksAndCompares)
{
    struct CCase
    {
        CVersion a;
        CVersion b;
        DWORD packedA;
        bool greater;
        bool less;
    };
    const CCase cases[] = {
        // The fourth part is the lowest byte.
        {{1, 1, 0, 15}, {1, 1, 0, 11}, 0x0101000F, true, false},
        {{1, 1, 0, 11}, {1, 1, 0, 15}, 0x0101000B, false, true},
        {{1, 1, 0, 15}, {1, 1, 0, 15}, 0x0101000F, false, false},
        {{2, 0, 0, 0}, {1, 255, 255, 255}, 0x02000000, true, false},
        {{255, 255, 255, 255}, {0, 0, 0, 0}, 0xFFFFFFFF, true, false},
        // A part over 255 packs to 0, which is never greater than another version.
        {{256, 0, 0, 0}, {0, 0, 0, 1}, 0, false, true},
        {{1, 1, 0, 256}, {1, 1, 0, 15}, 0, false, true},
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {1, 1, 0, 15}, 0, false, true},
        {{}, {}, 0, false, false},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.a.m_a) + "." + std::to_string(c.a.m_b) + "." +
                     std::to_string(c.a.m_c) + "." + std::to_string(c.a.m_d));
        EXPECT_EQ(c.packedA, c.a.GetPacked());
        // Comparing with FALSE turns the BOOL into a bool, so any value other than zero counts as
        // true.
        EXPECT_EQ(c.greater, c.a.IsGreater(c.b) != FALSE);
        EXPECT_EQ(c.less, c.a.IsLess(c.b) != FALSE);
    }
    // A host that left the required version at -1 never refuses the console.
    const CVersion unset(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_FALSE(unset.IsGreater(CONSOLE_VERSION));
}

TEST(ConsoleHostNames, LocalNamesCompareWithCase)
{
    struct CCase
    {
        const char* name;
        bool local;
    };
    const CCase cases[] = {
        {"(local host)", true}, {"local host", true}, {"localhost", true}, {"127.0.0.1", true},
        {"LocalHost", false},   {"LOCALHOST", false}, {"", false},         {"127.0.0.2", false},
        {"localhost.", false},  {"server1", false},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(c.local, IsLocalHostName(c.name) != FALSE) << c.name;

    // Both names are local and therefore equal, however different their spelling.
    EXPECT_EQ(0, CompareHostNames("localhost", "(local host)"));
    EXPECT_EQ(0, CompareHostNames("127.0.0.1", "local host"));
    EXPECT_EQ(0, CompareHostNames("Server", "SERVER"));
    // Not a local name: compared as written, without case.
    EXPECT_NE(0, CompareHostNames("LocalHost", "(local host)"));
    // LocalHost is not a local name, but without case it has the same letters as localhost.
    // Equality does not carry over from pair to pair: localhost equals "(local host)", LocalHost
    // does not.
    EXPECT_EQ(0, CompareHostNames("LocalHost", "localhost"));
    // By character code the capital B would come before the small a, so the negative result also
    // shows that case is ignored.
    EXPECT_LT(CompareHostNames("alpha", "Beta"), 0);
}

// The list is a text of host=user pairs joined by semicolons, oldest first. Adding a host removes
// its earlier pair, found without case, and appends the new one; beyond twenty pairs the oldest is
// dropped.
TEST(ConsoleHostUsers, NewestPairsLastAtMostTwenty)
{
    std::string twenty;
    for (int i = 1; i <= 20; ++i)
        twenty += (i > 1 ? ";" : "") + ("h" + std::to_string(i)) + "=u" + std::to_string(i);
    // The pairs h2 to h20, each with its semicolon, so that the new pair can follow directly.
    std::string keptNineteen;
    for (int i = 2; i <= 20; ++i)
        keptNineteen += "h" + std::to_string(i) + "=u" + std::to_string(i) + ";";
    struct CCase
    {
        const char* name;
        std::string before;
        const char* host;
        const char* user;
        std::string after;
    };
    // In "a=b=c;d=e" the host is a and its user b=c. In the last case the old pair of h1 makes
    // room for the new one, so only "h1=u1;" is cut from the front and no other host is lost.
    const CCase cases[] = {
        {"empty", "", "srv", "admin", "srv=admin"},
        {"appended", "a=x;b=y", "c", "z", "a=x;b=y;c=z"},
        {"known host moves to the end", "a=x;B=y;c=z", "b", "new", "a=x;c=z;b=new"},
        {"the first equals sign ends the host", "a=b=c;d=e", "a", "q", "d=e;a=q"},
        {"twenty and a new host keep the newest twenty", twenty, "new", "n",
         keptNineteen + "new=n"},
        {"twenty and a known host", twenty, "h1", "again",
         twenty.substr(std::string("h1=u1;").size()) + ";h1=again"},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(c.after, AddHostUser(c.before, c.host, c.user)) << c.name;
}

TEST(ConsoleHostUsers, StoredInTheProductKey)
{
    CTempMachine machine;
    CRegKey key;
    // The list is stored under this key, so the key is created before the first update.
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY));
    UpdateHostUsers("srv", "admin");
    UpdateHostUsers("(local host)", "root");
    // Replaces the pair of srv, moves it to the end and keeps the new spelling of the host.
    UpdateHostUsers("SRV", "other");
    EXPECT_EQ("(local host)=root;SRV=other", ProductValue::HostUsers.Get());
}

TEST(ConsoleRecords, RuleSummaryNamesTheFirstThreeBoundRules)
{
    // Owns the rules. The table gets plain pointers to them, so this vector is declared first and
    // outlives it.
    std::vector<std::unique_ptr<CRule>> rules;
    CHashTable table(16);
    for (const char* name : {"r1", "r2", "r3", "r4"})
    {
        rules.push_back(std::make_unique<CRule>(name));
        table.Add(rules.back().get());
    }
    struct CCase
    {
        std::vector<std::string> names;
        // At most three names, in the file's own order; a fourth only adds the dots, so r4, r3,
        // r2, r1 gives "r4, r3, r2, ...".
        const char* summary;
    };
    const CCase cases[] = {
        {{}, ""},
        {{"r1"}, "r1"},
        {{"r1", "r2", "r3"}, "r1, r2, r3"},
        {{"r4", "r3", "r2", "r1"}, "r4, r3, r2, ..."},
    };
    for (const CCase& c : cases)
    {
        CProcessImage file("C:\\prog\\a.exe");
        file.RuleNames() = c.names;
        // The names must be set before this call, which is given the table to find their rules in.
        file.BindRules(table);
        // Plants a wrong text, so that the last check shows it was replaced by the summary.
        // GetRuleSummary is called before the text is read.
        file.SetRuleListText("stale");
        EXPECT_EQ(c.summary, file.GetRuleSummary());
        EXPECT_EQ(c.summary, file.GetRuleListText());
    }
}

TEST(ConsoleRecords, SmallMembers)
{
    // A new rule allows until its type is set.
    CRule rule("r");
    EXPECT_STREQ("Allow", rule.GetTypeName());
    rule.SetType(RULE_TYPE_BLOCK);
    EXPECT_STREQ("Block", rule.GetTypeName());

    const CQVUser user("anna", "reads the logs", "pw", 2);
    EXPECT_EQ("anna", user.GetName());
    EXPECT_EQ("reads the logs", user.GetDescription());
    EXPECT_EQ("pw", user.GetPassword());
    EXPECT_EQ(2, user.GetLevel());

    // The fields are separated by tabs: the first is the sequence number, the fourth the process
    // ID and the fifth the request.
    const CFileEvent event("7\t1:2\tcat\t55\tIRP_MJ_WRITE\tC:\\f.txt\tmisc\tC:\\bin\\cat.exe");
    EXPECT_EQ("IRP_MJ_WRITE", event.GetRequest());
    EXPECT_EQ(55u, event.m_pid);
    EXPECT_EQ(7u, event.m_sequence);

    // With OPT=1 the pattern is taken as a regular expression, and the tab that closes the PAT
    // field does not become part of it.
    const auto pattern = NewScriptPattern("OPT=1\tPAT=.*\\.vbs$\t");
    ASSERT_NE(nullptr, pattern);
    EXPECT_TRUE(pattern->IsRegex());
    EXPECT_EQ(".*\\.vbs$", pattern->GetPattern());
}

TEST(ConsoleRecords, UserCountUnderTheLock)
{
    CTempMachine machine;
    // Set before the first user is added; a low number of hash rounds keeps AddUser quick.
    SetMachineSetting("PasswordHashIterations", "1000");
    CUserManager users(machine.Path("Users.dat"));
    EXPECT_EQ(0, users.GetUserCount());
    ASSERT_TRUE(users.AddUser("a\tp\t3\t"));
    ASSERT_TRUE(users.AddUser("b\tp\t2\t"));
    EXPECT_EQ(2, users.GetUserCount());
    ASSERT_TRUE(users.RemoveUser("a"));
    EXPECT_EQ(1, users.GetUserCount());
}

// 4 x 2 pixels: magenta is the key colour.
QImage Picture(std::initializer_list<QRgb> pixels)
{
    QImage image(4, 2, QImage::Format_RGB32);
    int i = 0;
    for (QRgb p : pixels)
    {
        // Fills the image row by row, so the value with index 5 lands at x 1, y 1. Only eight
        // values fit.
        image.setPixel(i % 4, i / 4, p);
        ++i;
    }
    return image;
}

// Reads row by row, in the order Picture writes, and masks off the alpha byte so that the values
// can be compared with plain colour constants.
std::vector<QRgb> Pixels(const QImage& image)
{
    std::vector<QRgb> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            out.push_back(image.pixel(x, y) & RGB_MASK);
    return out;
}

TEST(ConsoleBitmaps, KeyColourTakesTheBackground)
{
    constexpr QRgb M = 0xFF00FF, K = 0x000000, G = 0x808080, W = 0xFFFFFF, B = 0xC0C0C0;
    struct CCase
    {
        const char* name;
        QImage bitmap;
        QColor key;
        QColor background;
        std::vector<QRgb> expected;
    };
    // Replacement goes one way only: in the last case black becomes grey, while pixels that were
    // already grey stay grey.
    const CCase cases[] = {
        {"magenta becomes the face colour",
         Picture({M, K, M, G, K, M, W, M}),
         QColor(M),
         QColor(B),
         {B, K, B, G, K, B, W, B}},
        {"without the key colour nothing changes",
         Picture({K, G, W, K, G, W, K, G}),
         QColor(M),
         QColor(B),
         {K, G, W, K, G, W, K, G}},
        {"all key colour fills the bitmap",
         Picture({M, M, M, M, M, M, M, M}),
         QColor(M),
         QColor(B),
         {B, B, B, B, B, B, B, B}},
        {"black and grey swap through a key",
         Picture({K, G, K, G, W, W, K, K}),
         QColor(K),
         QColor(G),
         {G, G, G, G, W, W, G, G}},
    };
    for (const CCase& c : cases)
    {
        // The image is changed in place, so each case works on a copy and the constant table stays
        // as it is.
        QImage bitmap = c.bitmap;
        QImage& same = SetBitmapBackground(bitmap, c.key, c.background);
        // The returned reference must be the very image passed in.
        EXPECT_EQ(&bitmap, &same) << c.name;
        EXPECT_EQ(c.expected, Pixels(bitmap)) << c.name;
    }
}

TEST(ConsoleBitmaps, MergeTakesThePixelAtTheSameOffset)
{
    constexpr QRgb M = 0xFF00FF, K = 0x000000;
    QImage background(6, 4, QImage::Format_RGB32);
    // Each background pixel carries its own position, x times 10 in red and y times 10 in green,
    // so a result tells where it was taken from.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            background.setPixel(x, y, qRgb(x * 10, y * 10, 0));
    QImage bitmap = Picture({M, K, K, M, K, M, M, K});
    // The bitmap lies at (2, 1), so its pixel (0, 0) takes the background's (2, 1), which is
    // qRgb(20, 10, 0), and its pixel (3, 0) takes (5, 1).
    MergeBitmapWithBackground(background, bitmap, QPoint(2, 1), QColor(M));
    const std::vector<QRgb> expected = {qRgb(20, 10, 0) & RGB_MASK, K, K,
                                        qRgb(50, 10, 0) & RGB_MASK, K, qRgb(30, 20, 0) & RGB_MASK,
                                        qRgb(40, 20, 0) & RGB_MASK, K};
    EXPECT_EQ(expected, Pixels(bitmap));
    // Pixels beyond the background keep their colour.
    QImage edge = Picture({M, M, M, M, M, M, M, M});
    // From (4, 3) only the first two pixels of the top row lie on the 6 x 4 background. Pixel (2,
    // 0) would need column 6 and pixel (0, 1) row 4, so both stay magenta.
    MergeBitmapWithBackground(background, edge, QPoint(4, 3), QColor(M));
    EXPECT_EQ(qRgb(40, 30, 0) & RGB_MASK, edge.pixel(0, 0) & RGB_MASK);
    EXPECT_EQ(M, edge.pixel(2, 0) & RGB_MASK);
    EXPECT_EQ(M, edge.pixel(0, 1) & RGB_MASK);
}
} // namespace
