// Who may use the product and its components, decided on the effective token of the
// caller; the attacks run as another user (nobody).
#include "SdmTestSupport.h"

#include "ChildProcess.h"

#include "libs/sdmextend/SDMPrivleges.h"
#include "libs/sdmextend/SolvendaUtil.h"
#include "platform/process/Accounts.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"

#include <unistd.h>

namespace
{
constexpr const char* PRIV = "SOFTWARE\\Mervantel\\SolvendaManager\\USER_PRIV";

bool NoToken(SAccessToken&)
{
    return false;
}

class RightsTest : public CSdmMachine
{
  protected:
    void SetUp() override
    {
        CSdmMachine::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run the checks as another user";
        m_nobody = GetUserSid(NOBODY);
        m_nogroup = GetGroupSid(65534);
        RegisterString(IDS_SDM_REQUIRED_PRIVILEGES, "You lack the rights for this.");
    }
    void TearDown() override
    {
        SetSdmTokenSource(nullptr);
        CSdmMachine::TearDown();
    }

    // CheckPrivleges of the component at the level, as nobody: 1 or 0 (9 when it broke).
    int AsNobody(const char* component, DWORD level)
    {
        return RunNobodyChild(
            [&]
            {
                CRecordingMessageBoxService boxes;
                const BOOL granted =
                    CSDMPrivleges::CheckPrivleges(0, TRUE, "Rights", component, level);
                // A refusal shows the host's message once; a grant shows nothing.
                const auto calls = boxes.Calls();
                if (granted ? !calls.empty()
                            : calls.size() != 1 || calls[0].text != "You lack the rights for this.")
                    return 9;
                return granted ? 1 : 0;
            });
    }

    std::string m_nobody;
    std::string m_nogroup;
};
} // namespace

TEST_F(RightsTest, GrantedDeniedAndRestricted)
{
    // Not in the table: denied.
    EXPECT_EQ(AsNobody(nullptr, 0), 0);
    SetString(HKEY_LOCAL_MACHINE, PRIV, "someone", m_nobody);
    EXPECT_EQ(AsNobody(nullptr, 0), 1);
    EXPECT_EQ(AsNobody("PROXY", 2), 1); // nothing restricts PROXY yet

    // The user's own entry decides for its component.
    const std::string own = std::string(PRIV) + "\\" + m_nobody + "\\PROXY";
    SetDword(HKEY_LOCAL_MACHINE, own, "GrantLevel", 3);
    struct
    {
        DWORD level;
        int granted;
    } const levels[] = {{2, 0}, {3, 1}, {4, 1}};
    for (const auto& l : levels)
        EXPECT_EQ(AsNobody("PROXY", l.level), l.granted) << l.level;
    // An entry without a level grants nothing.
    CRegKey k;
    ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, own, KEY_ALL_ACCESS), ERROR_SUCCESS);
    k.DeleteValue("GrantLevel");
    EXPECT_EQ(AsNobody("PROXY", 9), 0);
}

TEST_F(RightsTest, GroupsDecideTogether)
{
    SetString(HKEY_LOCAL_MACHINE, PRIV, "someone", m_nobody);
    const std::string group = std::string(PRIV) + "\\" + m_nogroup + "\\DOMAINWKG";
    SetDword(HKEY_LOCAL_MACHINE, group, "GrantLevel", 3);
    EXPECT_EQ(AsNobody("DOMAINWKG", 2), 0); // restricted by the group
    EXPECT_EQ(AsNobody("DOMAINWKG", 3), 1);
    // A group the user is not in changes nothing; a second group of the user that grants
    // the level lifts the restriction whatever the order of the entries.
    SetDword(HKEY_LOCAL_MACHINE, std::string(PRIV) + "\\" + GetGroupSid(4242) + "\\DOMAINWKG",
             "GrantLevel", 1);
    EXPECT_EQ(AsNobody("DOMAINWKG", 2), 0);
    SetDword(HKEY_LOCAL_MACHINE, std::string(PRIV) + "\\S-1-5-32-545\\DOMAINWKG", "GrantLevel", 2);
    EXPECT_EQ(AsNobody("DOMAINWKG", 2), 1);
    // Entries that are no SIDs grant nothing.
    SetDword(HKEY_LOCAL_MACHINE, std::string(PRIV) + "\\not-a-sid\\OTHER", "GrantLevel", 0);
    SetDword(HKEY_LOCAL_MACHINE, std::string(PRIV) + "\\" + m_nogroup + "\\OTHER", "GrantLevel", 5);
    EXPECT_EQ(AsNobody("OTHER", 2), 0);
}

TEST_F(RightsTest, AnUnreadableSidIsDenied)
{
    SetString(HKEY_LOCAL_MACHINE, PRIV, "me", GetCurrentUserSid());
    SetString(HKEY_LOCAL_MACHINE, PRIV, "nobody", m_nobody);
    SetSdmTokenSource(NoToken);
    char sid[128] = "x";
    EXPECT_EQ(CSDMPrivleges::GetCurrentUserSID(sid, sizeof sid), 0);
    EXPECT_STREQ(sid, "");
    EXPECT_EQ(CSDMPrivleges::IsUserGranted(), 0);
    EXPECT_EQ(CSDMPrivleges::IsCurrentUserRestricted("PROXY", 9), 1);
    EXPECT_EQ(CSDMPrivleges::IsCurrentUserGroupRestricted("PROXY", 9), 1);
    EXPECT_EQ(CSolvendaUtil::IsUserDeniedAdmin(), 0);
    SetSdmTokenSource(nullptr);
    EXPECT_EQ(CSDMPrivleges::IsUserGranted(), 1);
    EXPECT_EQ(CSDMPrivleges::GetCurrentUserSID(sid, 8), 0); // does not fit
}

TEST_F(RightsTest, AdministratorsAndSwitchedOffComponents)
{
    // Root is an administrator: granted without any table.
    CRecordingMessageBoxService boxes;
    EXPECT_EQ(CSDMPrivleges::CheckPrivleges(0, TRUE, "Rights", "PROXY", 9), 1);
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_EQ(CSDMPrivleges::IsComponentDisabled("PROXY"), 0);
    SetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mervantel\\SolvendaManager\\PROXY", "Disable", 1);
    EXPECT_EQ(CSDMPrivleges::IsComponentDisabled("PROXY"), 1);
    EXPECT_EQ(CSDMPrivleges::IsCurrentUserGroupMember("S-1-5-32-544"), 1);
    EXPECT_EQ(CSDMPrivleges::IsCurrentUserGroupMember("S-1-5-32-999"), 0);
    EXPECT_EQ(CSDMPrivleges::IsCurrentUserGroupMember("not a sid"), 0);
    // Denied administration, per user.
    SetDword(HKEY_LOCAL_MACHINE, std::string(PRIV) + "\\" + m_nobody, "DenyAdmin", 1);
    EXPECT_EQ(CSolvendaUtil::IsUserDeniedAdmin(), 0);
    EXPECT_EQ(RunNobodyChild([] { return CSolvendaUtil::IsUserDeniedAdmin() ? 0 : 1; }), 0);
}
