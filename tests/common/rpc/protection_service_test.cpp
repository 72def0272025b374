// The one description of ProtectionService: its table, and client stubs and server
// dispatch generated from it, over both protocol sequences.
#include "RpcFault.h"
#include "TempMachine.h"

#include "common/rpc/ProtectionService.h"
#include "platform/files/MachineRoot.h"

#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace
{
// Walks the whole table, then spot-checks single entries and the identity of the interface.
TEST(ProtectionServiceTable, HasAllNumbersWithThreeReserved)
{
    const CProtectionServiceProcedure* p = ProtectionServiceProcedures();
    unsigned reserved = 0;
    for (unsigned i = 0; i < PROTECTION_SERVICE_PROCEDURE_COUNT; ++i)
    {
        // An entry's number equals its index, so the table can be indexed by procedure number.
        EXPECT_EQ(i, p[i].Number);
        // 94, 95 and 96 keep their places in the table but have no name.
        const bool isReserved = i >= 94 && i <= 96;
        EXPECT_EQ(isReserved, p[i].Name == nullptr) << i;
        if (p[i].Name)
        {
            EXPECT_EQ(0, std::strncmp(p[i].Name, "RPC_", 4)) << i;
        }
        reserved += isReserved;
    }
    EXPECT_EQ(3u, reserved);
    EXPECT_STREQ("RPC_Ping", p[0].Name);
    // The letter goes with the way a procedure is reached: 'A' for RPC_Ping, called without a
    // handle, and 'C' for RPC_Disconnect, which takes a context.
    EXPECT_EQ('A', p[0].Binding);
    EXPECT_EQ('E', p[1].Binding);
    EXPECT_STREQ("RPC_Disconnect", p[6].Name);
    EXPECT_EQ('C', p[6].Binding);
    EXPECT_FALSE(p[6].HasResult);
    EXPECT_STREQ("RPC_DebugStringLength", p[109].Name);
    // Client and server find each other by this identifier and version, so changing either cuts
    // off programs built with the old ones.
    EXPECT_EQ("e788cf1a-a585-4d04-b1dd-010b7e6479c0", ProtectionServiceIfId().Uuid.ToString());
    EXPECT_EQ(1, ProtectionServiceIfId().VersMajor);
    EXPECT_EQ(0, ProtectionServiceIfId().VersMinor);
}

// What the server keeps for one connection. RPC_Connect creates it; RPC_Disconnect or the rundown
// deletes it.
struct CCtx
{
    std::string User;
};

// Implements a handful of procedures; everything else keeps the default.
class CHandler : public IProtectionServiceHandler
{
  public:
    LONG RPC_Ping() override { return 0; }
    LONG RPC_GetVersion(RPC_SERVER_BINDING, LONG* a, LONG* b, LONG* c, LONG* d, LONG* e, LONG* f,
                        LONG* g, LONG* h) override
    {
        *a = 1, *b = 1, *c = 0, *d = 11, *e = 1, *f = 1, *g = 0, *h = 15;
        return 0;
    }
    LONG RPC_Connect(RPC_SERVER_CONTEXT& ctx, const char* user, const char*, const char*,
                     const char*, LONG, LONG, LONG* level, char (&admin)[32]) override
    {
        // This user is refused before the context is set, so the client's handle must stay empty
        // although the name array is still sent back.
        if (std::string(user) == "second")
        {
            const std::string name = "an administrator name longer than 32";
            // snprintf keeps 31 characters and the terminator in the 32 bytes.
            std::snprintf(admin, sizeof admin, "%s", name.c_str());
            return 183;
        }
        // The context now belongs to the connection. The level is raised from the value the client
        // sent, which shows that it travels both ways: 2 comes back as 3.
        ctx = new CCtx{user};
        *level = *level + 1;
        return 0;
    }
    void RPC_Disconnect(RPC_SERVER_CONTEXT& ctx) override
    {
        delete static_cast<CCtx*>(ctx);
        // Clearing the context here is what makes the client's own handle empty after the call.
        ctx = nullptr;
    }
    LONG RPC_GetFirstListItem(RPC_SERVER_BINDING, LONG listId, LONG (&cursor)[2],
                              char (&item)[1024]) override
    {
        // One element is replaced and the other counted up, so the test sees that the array
        // arrives and returns: {0, 41} with list 20 becomes {20, 42}.
        cursor[0] = listId;
        cursor[1] += 1;
        // Longer than the 1024 bytes of the item, so 1023 characters and the terminator remain.
        std::string text(1500, 'p');
        std::snprintf(item, sizeof item, "%s", text.c_str());
        return 1;
    }
    LONG RPC_RemoveFromList(RPC_SERVER_CONTEXT ctx, LONG listId, LONG pid, const char* name,
                            FILETIME created) override
    {
        // Joins every argument with the connection's user, so that one comparison on the client's
        // side covers them all.
        m_seen = static_cast<CCtx*>(ctx)->User + "/" + std::to_string(listId) + "/" +
                 std::to_string(pid) + "/" + name + "/" + std::to_string(created.dwLowDateTime) +
                 ":" + std::to_string(created.dwHighDateTime);
        return 0;
    }
    LONG RPC_GetDiskFileInfo(const char* path, QV_FILE_ATTR_RECORD& attr,
                             QV_FILE_VERSION_RECORD& version, LONG* checksum) override
    {
        // Returns before touching the records, so the client must find its own bytes in them.
        if (std::string(path) == "missing")
            return 2;
        // Only some fields are set; the others must return with the bytes the client sent.
        attr.dwFileAttributes = 0x20;
        attr.ftLastWriteTime = {0x11223344, 0x55667788};
        attr.nFileSizeLow = 4096;
        version.dwFlags = QV_FVI_FIXED | QV_FVI_COMPANY_NAME;
        version.dwFileVersionMS = 0x00010002;
        std::strcpy(version.szCompanyName, "Company");
        *checksum = -5;
        return 0;
    }
    LONG RPC_GetPendingFile(LONG index, QV_PENDING_FILE_RECORD& record) override
    {
        // Fills 260 characters and puts the terminator in the next element, the longest text the
        // test sends in this field.
        std::memset(record.szTarget, 't', 260);
        record.szTarget[260] = 0;
        std::strcpy(record.szReplacement, "new");
        record.dwTargetChecksum = static_cast<DWORD>(index);
        record.bSelected = 1;
        // Not zero, yet the record must still reach the client.
        return 234;
    }
    // Calls back to the client while its own call is still running; the cookie is handed on
    // unchanged.
    void RPC_MonitorProcesses(RPC_SERVER_CONTEXT, LONG cookie) override
    {
        ::RPC_ProcMonStartedCallback(0, cookie);
        for (int i = 0; i < 3; ++i)
            ::RPC_ProcessEventCallback(("process " + std::to_string(i)).c_str(), cookie);
    }
    void RPC_MonitorFS(RPC_SERVER_CONTEXT) override
    {
        ::RPC_FileMonStartedCallback(0);
        ::RPC_FileEventCallback("file event");
    }
    // Called for a context whose client went away without RPC_Disconnect, so the memory is freed
    // here.
    void CLIENT_CONTEXT_HANDLE_rundown(RPC_SERVER_CONTEXT ctx) override
    {
        delete static_cast<CCtx*>(ctx);
    }
    std::string m_seen;
};

// Records the callbacks in one list. The leading digit, 0 to 3, tells which of the four arrived,
// so their order can be compared at once.
class CCallbacks : public IProtectionServiceCallbacks
{
  public:
    void RPC_ProcessEventCallback(const char* text, LONG cookie) override
    {
        Log.push_back("0:" + std::string(text) + ":" + std::to_string(cookie));
        // No lock is needed as long as callbacks run on the thread that made the call, which the
        // test checks through these ids.
        Threads.push_back(std::this_thread::get_id());
    }
    void RPC_ProcMonStartedCallback(LONG zero, LONG cookie) override
    {
        Log.push_back("1:" + std::to_string(zero) + ":" + std::to_string(cookie));
        Threads.push_back(std::this_thread::get_id());
    }
    void RPC_FileEventCallback(const char* text) override
    {
        Log.push_back("2:" + std::string(text));
    }
    void RPC_FileMonStartedCallback(LONG zero) override
    {
        Log.push_back("3:" + std::to_string(zero));
    }
    std::vector<std::string> Log;
    std::vector<std::thread::id> Threads;
};

// Runs each test once per protocol sequence, with the server and the client in the same process.
class CProtectionServiceTest : public ::testing::TestWithParam<std::string>
{
  protected:
    void SetUp() override
    {
        // Set before the server opens its endpoint, so that TCP is used on the loopback address.
        SetMachineSetting("RpcTcpAddress", "127.0.0.1");
        const bool tcp = GetParam() == RPC_PROTSEQ_TCP;
        // For TCP, port 0 lets the system choose a free one, so runs cannot collide over a fixed
        // port.
        ASSERT_EQ(RPC_S_OK,
                  m_server.UseProtseqEp(GetParam(), 20, tcp ? "0" : "QuillorvaneSrv_LPC"));
        ASSERT_EQ(RPC_S_OK, m_server.RegisterIf(&m_iface));
        ASSERT_EQ(RPC_S_OK, m_server.Listen(1, 20, true));
        std::vector<std::string> bindings;
        // The chosen endpoint is known only now. It is taken out of the server's binding and put
        // into a new one for the client.
        m_server.InqBindings(&bindings);
        std::string endpoint, text;
        RpcStringBindingParse(bindings.at(0), nullptr, nullptr, nullptr, &endpoint, nullptr);
        RpcStringBindingCompose(nullptr, GetParam().c_str(), tcp ? "127.0.0.1" : "MYPC",
                                endpoint.c_str(), nullptr, &text);
        ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBinding(text, &m_binding));
        // Stubs without a handle argument, such as RPC_Ping, use this binding.
        ProtectionService_SetImplicitBinding(m_binding);
    }
    void TearDown() override
    {
        ProtectionService_SetImplicitBinding(nullptr);
        // The callbacks object is a local of the test and is already gone at this point.
        ProtectionService_SetCallbacks(nullptr);
        m_server.StopListening(5000);
    }

    CTempMachine m_machine;
    // The order of the members matters: the interface refers to the handler, and the server is
    // declared after both, so it is destroyed before them.
    CHandler m_handler;
    CProtectionServiceServer m_iface{m_handler};
    CRpcServer m_server;
    RPC_BINDING_HANDLE m_binding;
};

INSTANTIATE_TEST_SUITE_P(Protseqs, CProtectionServiceTest,
                         ::testing::Values(std::string(RPC_PROTSEQ_LOCAL),
                                           std::string(RPC_PROTSEQ_TCP)),
                         [](const auto& info)
                         { return info.param == "ncalrpc" ? "Local" : "Tcp"; });

// A procedure the handler does not override answers 120, ERROR_CALL_NOT_IMPLEMENTED, and leaves
// the caller's array as it was. RPC_Ping is overridden and shows the difference.
TEST_P(CProtectionServiceTest, ProceduresNotYetBuiltAnswer120)
{
    EXPECT_EQ(0, RPC_Ping());
    EXPECT_EQ(120, RPC_GetUserCount());
    EXPECT_EQ(120, RPC_PingExplicit(m_binding));
    char path[260] = "unchanged";
    EXPECT_EQ(120, RPC_GetSystemDirectory(path));
    EXPECT_STREQ("unchanged", path);
    RPC_GetEmailNotifyFrom(path); // no result; the default leaves the array as it came
    EXPECT_STREQ("unchanged", path);
}

TEST_P(CProtectionServiceTest, ConnectionsCarryTextsArraysAndContexts)
{
    LONG v[8] = {-1, -1, -1, -1, 0, 0, 0, 0};
    EXPECT_EQ(0, RPC_GetVersion(m_binding, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]));
    EXPECT_EQ((std::vector<LONG>{1, 1, 0, 11, 1, 1, 0, 15}), std::vector<LONG>(v, v + 8));

    CLIENT_CONTEXT_HANDLE ctx;
    LONG level = 2;
    char admin[32] = "";
    ASSERT_EQ(0, RPC_Connect(ctx, "admin", "secret", "Quillorvane", "MYPC", 0, 0, &level, admin));
    ASSERT_TRUE(ctx);
    EXPECT_EQ(3, level);
    CLIENT_CONTEXT_HANDLE none;
    // The refused call returns its code and the name array, but no context.
    EXPECT_EQ(183, RPC_Connect(none, "second", "", "Quillorvane", "MYPC", 0, 0, &level, admin));
    EXPECT_FALSE(none);
    // 31 characters; the terminator takes the last byte.
    EXPECT_EQ(std::string("an administrator name longer th"), admin); // cut to its 32 bytes

    FILETIME created{123, 456};
    EXPECT_EQ(0, RPC_RemoveFromList(ctx, 40, 777, "proc.exe", created));
    EXPECT_EQ("admin/40/777/proc.exe/123:456", m_handler.m_seen);
    // The context is accepted and the default procedure is reached, hence 120 and no fault.
    EXPECT_EQ(120, RPC_SaveAll(ctx));

    LONG cursor[2] = {0, 41};
    char item[1024];
    EXPECT_EQ(1, RPC_GetFirstListItem(m_binding, 20, cursor, item));
    EXPECT_EQ(20, cursor[0]);
    EXPECT_EQ(42, cursor[1]);
    EXPECT_EQ(std::string(1023, 'p'), item);

    RPC_Disconnect(ctx);
    EXPECT_FALSE(ctx);
    // The handle is empty after the disconnect, so the same call now raises a fault where it
    // returned 120 before.
    EXPECT_EQ(RPC_X_SS_IN_NULL_CONTEXT, CodeOf([&] { RPC_SaveAll(ctx); }));
}

TEST_P(CProtectionServiceTest, RecordsTravelByteForByte)
{
    QV_FILE_ATTR_RECORD attr;
    QV_FILE_VERSION_RECORD version;
    // Two different fill bytes make every byte that a call leaves alone recognisable.
    std::memset(static_cast<void*>(&attr), 0xEE, sizeof attr);
    std::memset(static_cast<void*>(&version), 0xDD, sizeof version);
    LONG checksum = 0;
    // A missing file leaves both records as they were.
    EXPECT_EQ(2, RPC_GetDiskFileInfo("missing", attr, version, &checksum));
    for (size_t i = 0; i < sizeof attr; ++i)
        ASSERT_EQ(0xEE, reinterpret_cast<BYTE*>(&attr)[i]);
    for (size_t i = 0; i < sizeof version; ++i)
        ASSERT_EQ(0xDD, reinterpret_cast<BYTE*>(&version)[i]);

    EXPECT_EQ(0, RPC_GetDiskFileInfo("present", attr, version, &checksum));
    const BYTE* a = reinterpret_cast<const BYTE*>(&attr);
    EXPECT_EQ(0x20, a[0]);
    // 0x11223344 starts with 0x44 at offset 20, and 0x55667788 fills offsets 24 to 27, from 0x88
    // to 0x55.
    EXPECT_EQ(0x44, a[20]); // last write time, low part first
    EXPECT_EQ(0x88, a[24]);
    EXPECT_EQ(0x55, a[27]);
    // 4096 is 0x1000, so its first two bytes are 0x00 and 0x10.
    EXPECT_EQ(0x00, a[32]); // size low
    EXPECT_EQ(0x10, a[33]);
    EXPECT_EQ(0xEE, a[28]); // size high untouched
    EXPECT_EQ(QV_FVI_FIXED | QV_FVI_COMPANY_NAME, version.dwFlags);
    // Read by offset and not by field name, so a change in the record's layout fails here.
    EXPECT_STREQ("Company", reinterpret_cast<const char*>(&version) + 408);
    EXPECT_EQ(0xDD, reinterpret_cast<BYTE*>(&version)[12]); // not written
    EXPECT_EQ(-5, checksum);

    QV_PENDING_FILE_RECORD pending{};
    EXPECT_EQ(234, RPC_GetPendingFile(9, pending));
    // The comparison stops at the terminator, so all 260 characters and the zero after them must
    // have arrived.
    EXPECT_EQ(std::string(260, 't'), pending.szTarget);
    EXPECT_STREQ("new", pending.szReplacement);
    EXPECT_EQ(9u, pending.dwTargetChecksum);
    EXPECT_EQ(1u, pending.bSelected);
}

TEST_P(CProtectionServiceTest, CallbacksArriveInOrderOnTheMonitoringThread)
{
    CCallbacks callbacks;
    ProtectionService_SetCallbacks(&callbacks);
    CLIENT_CONTEXT_HANDLE ctx;
    LONG level = 0;
    char admin[32] = "";
    ASSERT_EQ(0, RPC_Connect(ctx, "reader", "", "QVTray", "MYPC", 1, 0, &level, admin));
    RPC_MonitorProcesses(ctx, 1234);
    RPC_MonitorFS(ctx);
    // Both calls have returned by now, so all six callbacks must already be in the list, in the
    // order the handler made them.
    EXPECT_EQ((std::vector<std::string>{"1:0:1234", "0:process 0:1234", "0:process 1:1234",
                                        "0:process 2:1234", "3:0", "2:file event"}),
              callbacks.Log);
    for (const auto& t : callbacks.Threads)
        EXPECT_EQ(std::this_thread::get_id(), t);
    // Outside a call the server has nobody to call back.
    EXPECT_EQ(RPC_S_NO_CALL_ACTIVE, CodeOf([] { ::RPC_FileMonStartedCallback(0); }));
    RPC_Disconnect(ctx);
}

TEST_P(CProtectionServiceTest, ReservedNumbersAreNoProcedures)
{
    // The three reserved numbers and 110, one past the 109 checked in the table test.
    for (USHORT n : {94, 95, 96, 110})
    {
        RPC_BINDING_HANDLE b;
        std::string text;
        // Each number gets a binding of its own, made from the text of the fixture's binding. The
        // call goes through RpcClientCall directly, with the number given by hand.
        RpcBindingToStringBinding(m_binding, &text);
        RpcBindingFromStringBinding(text, &b);
        EXPECT_EQ(RPC_S_PROCNUM_OUT_OF_RANGE,
                  CodeOf([&] { RpcClientCall(*b->Association(), ProtectionServiceIfId(), n, {}); }))
            << n;
    }
}
} // namespace
