// A small interface for the run-time tests, described with the same table macros as the
// system's interface, and a server for it that records what happened.
#pragma once

#include "platform/rpc/RpcStubs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

struct CTestRecord
{
    BYTE Bytes[540];
};

// clang-format off
#define QV_TEST_PROCEDURES(PROC)                                                                  \
    PROC(0, T_Ping, A, LONG)                                                                      \
    PROC(1, T_Echo, E, LONG, (Bind, hBinding), (Str, pszIn), (CharArr<8>, szOut),                 \
         (LongArr<2>, alPair))                                                                    \
    PROC(2, T_Record, E, LONG, (Bind, hBinding), (Record<CTestRecord>, record))                   \
    PROC(3, T_Open, E, LONG, (Bind, hBinding), (CtxOut, phContext), (Long, lId))                  \
    PROC(4, T_Close, C, void, (CtxInOut, phContext))                                              \
    PROC(5, T_ContextId, C, LONG, (CtxIn, hContext))                                              \
    PROC(6, T_WaitForHangup, C, LONG, (CtxIn, hContext))                                          \
    PROC(7, T_CallMeBack, C, LONG, (CtxIn, hContext), (Long, lCount))                             \
    PROC(8, T_Peer, E, LONG, (Bind, hBinding), (LongOut, plUid), (LongOut, plGid),                \
         (LongOut, plPid), (CharArr<64>, szAddress))                                              \
    PROC(9, T_Block, E, LONG, (Bind, hBinding))                                                   \
    PROC(10, T_Exit, E, LONG, (Bind, hBinding), (FileTime, ftCode))
#define QV_TEST_CALLBACKS(CALLBACK)                                                               \
    CALLBACK(0, T_Callback, (Str, pszText), (Long, lIndex))
// clang-format on

const RPC_IF_ID& TestIfId();
void SetTestImplicitBinding(RPC_BINDING_HANDLE binding);

#define QV_TEST_DECLARE_CLIENT(num, name, style, R, ...)                                           \
    R name(QV_RPC_MAP(QV_RPC_CLIENT_PARAM, __VA_ARGS__));
QV_TEST_PROCEDURES(QV_TEST_DECLARE_CLIENT)
#undef QV_TEST_DECLARE_CLIENT

class ITestCallbacks
{
  public:
    virtual ~ITestCallbacks() = default;
    virtual void T_Callback(const char* text, LONG index) = 0;
};
void SetTestCallbacks(ITestCallbacks* callbacks);

// The test server's own code. Events are kept in order so tests can check what ran when.
class CTestHandler
{
  public:
    LONG T_Ping() { return 0; }
    LONG T_Echo(RPC_SERVER_BINDING, const char* in, char (&out)[8], LONG (&pair)[2]);
    LONG T_Record(RPC_SERVER_BINDING, CTestRecord& record);
    LONG T_Open(RPC_SERVER_BINDING, RPC_SERVER_CONTEXT& ctx, LONG id);
    void T_Close(RPC_SERVER_CONTEXT& ctx);
    LONG T_ContextId(RPC_SERVER_CONTEXT ctx);
    LONG T_WaitForHangup(RPC_SERVER_CONTEXT ctx);
    LONG T_CallMeBack(RPC_SERVER_CONTEXT ctx, LONG count);
    LONG T_Peer(RPC_SERVER_BINDING, LONG* uid, LONG* gid, LONG* pid, char (&address)[64]);
    LONG T_Block(RPC_SERVER_BINDING);
    LONG T_Exit(RPC_SERVER_BINDING, FILETIME code);
    void Rundown(RPC_SERVER_CONTEXT ctx);

    void Event(const std::string& e);
    std::vector<std::string> Events();
    // Waits until an event equal to e has happened; false after the time-out.
    bool WaitEvent(const std::string& e, int ms = 10000);
    // T_Block: the calls running now, the most seen at once, and the release of all.
    std::atomic<int> m_blocked{0};
    std::atomic<int> m_maxBlocked{0};
    void ReleaseBlocked();
    // What the server code does after a stop, which runs no rundowns: frees the contexts
    // still open.
    void DestroyContexts();

  private:
    void Forget(void* ctx);
    std::mutex m_cs;
    std::condition_variable m_cv;
    std::vector<std::string> m_events;
    bool m_release = false;
    std::set<void*> m_open;
};

class CTestServerInterface : public IRpcServerInterface
{
  public:
    explicit CTestServerInterface(CTestHandler& h) : m_h(h) {}
    const RPC_IF_ID& IfId() const override { return TestIfId(); }
    RPC_STATUS Dispatch(CRpcServerCall& call, USHORT procNum, CRpcReader& in,
                        CRpcWriter& out) override;
    void Rundown(void* context) override { m_h.Rundown(context); }

  private:
    CTestHandler& m_h;
};

// Test server callback stub.
void T_Callback(const char* text, LONG index);
