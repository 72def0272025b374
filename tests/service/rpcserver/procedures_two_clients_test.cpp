// Two clients in two other processes: the administrator edits a rule and a program file
// while a reader watches processes; the reader receives the records of the program's
// running process again, now with a valid checksum, and its next walks show both changes.
#include "ProceduresFixture.h"

namespace
{
constexpr LONG COOKIE = 77;

class TwoClients : public CProceduresFixture
{
  protected:
    // The process record texts the watcher received through callback 0.
    std::vector<CProcess> Received()
    {
        std::vector<CProcess> out;
        const std::string prefix = "0:", suffix = ":" + std::to_string(COOKIE);
        for (const auto& e : m_callbacks.Entries())
        {
            if (e.Text.rfind(prefix, 0) != 0 || e.Text.size() < prefix.size() + suffix.size())
                continue;
            CProcess p(INVALID_PID, "");
            if (p.FromString(
                    e.Text.substr(prefix.size(), e.Text.size() - prefix.size() - suffix.size())))
                out.push_back(p);
        }
        return out;
    }

    // The item of a walk whose first field (path or name) is `first`.
    static std::string FindItem(const std::string& items, const std::string& first)
    {
        for (const std::string& item : SplitItems(items))
            if (item.rfind(first + "\t", 0) == 0)
                return item;
        return "";
    }
    static std::string Field(const std::string& item, size_t index)
    {
        size_t at = 0;
        for (size_t i = 0; i < index; ++i)
        {
            at = item.find('\t', at);
            if (at == std::string::npos)
                return "";
            ++at;
        }
        return item.substr(at, item.find('\t', at) - at);
    }
};

TEST_F(TwoClients, AWatcherSeesTheAdministratorsChanges)
{
    ASSERT_NO_FATAL_FAILURE(StartServices());
    ASSERT_EQ(0u, m_rules->AddRule("Watched\t0\t0\t0\tas it was\t\t\t0\t0"));
    CChild& cat = StartCat("watched-cat");
    const std::string path = cat.windowsPath;
    DWORD sum = 0;
    ASSERT_EQ(0u, m_rules->AddProcImage((path + "\t0\t1\t0\t0\t0:0\t\v").c_str(), &sum));
    ASSERT_EQ(0u, m_rules->AddRuleToImage("Watched", path.c_str()));
    // Registered with another checksum: the running process shows an invalid one.
    ASSERT_EQ(0u, m_rules->UpdateImage((path + "\t1\t1\t0\t0\t0:0\t\v").c_str()));
    ASSERT_TRUE(m_monitor->LoadCurrent());
    CProcess record(INVALID_PID, "");
    ASSERT_TRUE(m_monitor->FindProcess(LIST_ID_CURRENT, cat.pid, record));
    ASSERT_FALSE(record.GetValidChecksum());

    std::thread loop;
    const std::vector<ClientCall> watching = {
        [&](CChildClient& c)
        {
            const LONG r = RPC_ProcMonConnect(c.Context);
            loop = std::thread([&c] { RPC_MonitorProcesses(c.Context, COOKIE); });
            return Num(r);
        },
        [&](CChildClient&)
        {
            const auto valid = [&]
            {
                for (const CProcess& p : Received())
                    if (p.GetPid() == cat.pid && p.GetValidChecksum())
                        return true;
                return false;
            };
            return std::string(WaitUntil(valid, 30000) ? "seen" : "not seen");
        },
        [&](CChildClient& c)
        { return Field(FindItem(WalkAll(c, LIST_ID_PROGRAM_FILES), path), 1); },
        [&](CChildClient& c) { return Field(FindItem(WalkAll(c, LIST_ID_RULES), "Watched"), 4); },
        [&](CChildClient& c)
        {
            RPC_ProcMonDisconnect(c.Context);
            loop.join();
            return std::string("ended");
        },
    };
    std::vector<std::string> watcher;
    std::thread reader([&] { watcher = RunClient(READER, watching); });
    // The watcher is in its long call, so its subscription exists.
    ASSERT_TRUE(WaitUntil([&] { return m_rpc->ActiveCalls() == 1; }, 30000));

    const std::vector<std::string> admin = RunClient(
        ADMIN,
        {
            [](CChildClient& c)
            {
                return Num(RPC_UpdateRule(
                    c.Context, "Watched\t0\t0\t0\tchanged by the administrator\t\t\t0\t0"));
            },
            [&](CChildClient& c)
            {
                LONG newSum = 0;
                const LONG r = RPC_UpdateChecksum(c.Context, path.c_str(), &newSum);
                return Num(r) + " " + Num(newSum);
            },
        });
    reader.join();
    EXPECT_EQ((std::vector<std::string>{"0", "0 " + Num(static_cast<LONG>(sum))}), admin);
    EXPECT_EQ((std::vector<std::string>{"0", "seen", Num(static_cast<LONG>(sum)),
                                        "changed by the administrator", "ended"}),
              watcher);
}
} // namespace
