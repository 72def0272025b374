/*
 * Expands the procedure and callback tables into the code of both ends of the interface. On the
 * client, a generated function packs its arguments and sends them under its procedure number; on
 * the server, Dispatch switches on that number and runs the matching handler method. Callbacks go
 * the other way: a server stub sends a callback number, and the client's registered dispatcher
 * switches on it. The implicit binding and the callback receiver are state of the whole process,
 * and must be set before the calls that rely on them.
 */
#include "common/rpc/ProtectionService.h"

#include <atomic>
#include <mutex>

namespace
{
// Read by every call without a binding of its own, from any number of threads at once: an
// atomic, so that those calls share no lock.
std::atomic<RPC_BINDING_HANDLE>& ImplicitBinding()
{
    static std::atomic<RPC_BINDING_HANDLE> binding;
    return binding;
}

class CCallbackDispatcher : public IRpcCallbackDispatcher
{
  public:
    // Keeps only a reference: the receiver must outlive every callback running on it, even after
    // it has been replaced.
    explicit CCallbackDispatcher(IProtectionServiceCallbacks& callbacks) : m_callbacks(callbacks) {}

    RPC_STATUS DispatchCallback(USHORT number, CRpcReader& in, CRpcWriter& out) override
    {
        switch (number)
        {
// The member pointer names a virtual method, so the receiver's override runs, or the empty base
// version.
#define QV_PS_CALLBACK_CASE(num, name, ...)                                                        \
    case num:                                                                                      \
        return RpcServe<void QV_RPC_KINDS(__VA_ARGS__)>(nullptr, in, out, m_callbacks,             \
                                                        &IProtectionServiceCallbacks::name);
            QV_PROTECTION_SERVICE_CALLBACKS(QV_PS_CALLBACK_CASE)
#undef QV_PS_CALLBACK_CASE
        default:
            return RPC_S_PROCNUM_OUT_OF_RANGE;
        }
    }

  private:
    IProtectionServiceCallbacks& m_callbacks;
};

std::unique_ptr<CCallbackDispatcher>& Dispatcher()
{
    static std::unique_ptr<CCallbackDispatcher> d;
    return d;
}
} // namespace

const RPC_IF_ID& ProtectionServiceIfId()
{
    // Built once, on first use; initialization of a local static is thread-safe, and the returned
    // reference stays valid.
    static const RPC_IF_ID id = []
    {
        RPC_IF_ID v;
        CRpcUuid::Parse("e788cf1a-a585-4d04-b1dd-010b7e6479c0", v.Uuid);
        v.VersMajor = 1;
        v.VersMinor = 0;
        return v;
    }();
    return id;
}

const CProtectionServiceProcedure* ProtectionServiceProcedures()
{
// The style letter is turned into text and its first character kept: procedure 0 becomes {0,
// "RPC_Ping", 'A', true}. A void result gives false.
#define QV_PS_ROW(num, name, style, R, ...) {num, #name, #style[0], !std::is_void_v<R>},
// Reserved numbers keep a row so that index and number agree; without rows 94 to 96, table[97]
// would not be RPC_GetScriptPatterns.
#define QV_PS_RESERVED_ROW(num) {num, nullptr, 0, false},
    static const CProtectionServiceProcedure table[] = {
        QV_PROTECTION_SERVICE_PROCEDURES(QV_PS_ROW, QV_PS_RESERVED_ROW)};
#undef QV_PS_ROW
#undef QV_PS_RESERVED_ROW
    // Catches a row added or removed without changing the count; it does not check the order of
    // the numbers.
    static_assert(sizeof table / sizeof table[0] == PROTECTION_SERVICE_PROCEDURE_COUNT);
    return table;
}

void ProtectionService_SetImplicitBinding(RPC_BINDING_HANDLE binding)
{
    ImplicitBinding().store(std::move(binding));
}

RPC_BINDING_HANDLE ProtectionService_GetImplicitBinding()
{
    // Returns a copy, so a later change of the binding affects only calls that load it afterwards.
    return ImplicitBinding().load();
}

void ProtectionService_SetCallbacks(IProtectionServiceCallbacks* callbacks)
{
    // The old dispatcher stays alive: a callback may be running on it right now.
    static std::vector<std::unique_ptr<CCallbackDispatcher>> retired;
    // Held through the registration as well, so that with two threads setting callbacks the
    // registered dispatcher is the one in the slot.
    static std::mutex cs;
    std::lock_guard<std::mutex> guard(cs);
    // The move leaves the slot empty, so the assignment below destroys nothing and a repeated
    // nullptr retires nothing. Retired dispatchers are kept until the process ends.
    if (Dispatcher())
        retired.push_back(std::move(Dispatcher()));
    if (callbacks)
    {
        Dispatcher() = std::make_unique<CCallbackDispatcher>(*callbacks);
        // The run time gets a plain pointer; ownership stays with the slot.
        RpcRegisterClientCallbacks(ProtectionServiceIfId(), Dispatcher().get());
    }
    else
        RpcRegisterClientCallbacks(ProtectionServiceIfId(), nullptr);
}

// Client stubs.
#define QV_PS_DEFINE_CLIENT(num, name, style, R, ...)                                              \
    R name(QV_RPC_MAP(QV_RPC_CLIENT_PARAM, __VA_ARGS__))                                           \
    {                                                                                              \
        return CRpcClientStub<RpcStyle::style, R QV_RPC_KINDS(__VA_ARGS__)>::Call(                 \
            ProtectionServiceIfId(), num,                                                          \
            &ProtectionService_GetImplicitBinding QV_RPC_NAMES(__VA_ARGS__));                      \
    }
// Gives reserved numbers no client function and no case in Dispatch. The header undefines its own
// macro of this name, so it is defined again here.
#define QV_PS_SKIP(num)
// Each stub receives the getter of the implicit binding, not a handle, so the binding is not read
// when the stub's arguments are built. No comma stands before QV_RPC_NAMES, as the macro brings it
// along; that keeps procedures without parameters, such as RPC_Ping, valid.
QV_PROTECTION_SERVICE_PROCEDURES(QV_PS_DEFINE_CLIENT, QV_PS_SKIP)
#undef QV_PS_DEFINE_CLIENT

// Server dispatch.
RPC_STATUS CProtectionServiceServer::Dispatch(CRpcServerCall& call, USHORT procNum, CRpcReader& in,
                                              CRpcWriter& out)
{
    // Wraps the optional gate in one callable, so the cases need not know whether a gate exists.
    // It captures call and procNum by reference and must not be kept after Dispatch returns.
    const auto gate = [&](RPC_SERVER_CONTEXT context, bool hasContext) {
        return m_gate ? m_gate->Admit(call, procNum, context, hasContext) : CRpcGateDecision::Run();
    };
    switch (procNum)
    {
// One case per procedure: the kinds from the table tell RpcServeGated how to decode the arguments,
// so client and server agree only while both are built from the same table.
#define QV_PS_DISPATCH_CASE(num, name, style, R, ...)                                              \
    case num:                                                                                      \
        return RpcServeGated<R QV_RPC_KINDS(__VA_ARGS__)>(&call, in, out, m_handler,               \
                                                          &IProtectionServiceHandler::name, gate);
        QV_PROTECTION_SERVICE_PROCEDURES(QV_PS_DISPATCH_CASE, QV_PS_SKIP)
#undef QV_PS_DISPATCH_CASE
    default:
        // Unknown and reserved numbers alike.
        return RPC_S_PROCNUM_OUT_OF_RANGE;
    }
}

// Callback stubs of the server.
#define QV_PS_DEFINE_CALLBACK_STUB(num, name, ...)                                                 \
    void name(QV_RPC_MAP(QV_RPC_CLIENT_PARAM, __VA_ARGS__))                                        \
    {                                                                                              \
        CRpcCallbackStub<QV_RPC_MAP(QV_RPC_KIND, __VA_ARGS__)>::Call(                              \
            num QV_RPC_NAMES(__VA_ARGS__));                                                        \
    }
// These are free functions with the names of the receiver's virtual methods. Each sends the number
// that DispatchCallback switches on, so renumbering a callback changes both ends together.
QV_PROTECTION_SERVICE_CALLBACKS(QV_PS_DEFINE_CALLBACK_STUB)
#undef QV_PS_DEFINE_CALLBACK_STUB
#undef QV_PS_SKIP
