// The stub compiler of the run time, in templates: from a procedure's description (binding
// style, result and parameter kinds) it makes the client stub, the server dispatch and the
// callback stubs. An interface is described once as a table of
//     PROC(number, name, style, result, (kind, name), (kind, name), ...)
// and the macros at the end turn each row into declarations and definitions.
//
// Parameter kinds and their wire form (stub data, little-endian):
//   Bind          explicit binding handle as first parameter; not sent
//   Str           [in, string] char*: u8 0 (NULL) | u8 1, u32 length with NUL, bytes, NUL
//   Long          [in] long: 4 bytes
//   LongOut       [out] long*: answer 4 bytes
//   LongInOut     [in, out] long*: 4 bytes each way
//   LongArr<N>    [in, out] long[N]: u32 N, N x 4 bytes, each way
//   CharArr<N>    [in, out] char[N]: u32 N, N bytes, each way (the text is cut to N by type)
//   Record<T>     [in, out] fixed-size byte record T: u32 sizeof(T), its bytes, each way
//   FileTime      [in] FILETIME: low, high
//   CtxIn         [in] context handle: u32 0, 16-byte handle (nil = none)
//   CtxInOut      [in, out] context handle: the same each way
//   CtxOut        [out] context handle: answer only
// The result (long) follows the [out] data. A server that finds anything else - a wrong
// count, a string without its NUL, bytes left over - answers RPC_X_BAD_STUB_DATA and ends
// the connection.
#pragma once

#include "platform/rpc/RpcBinding.h"
#include "platform/rpc/RpcServer.h"

#include <cstring>
#include <memory>
#include <tuple>
#include <type_traits>

namespace RpcParam
{
struct Bind;
struct Str;
struct Long;
struct LongOut;
struct LongInOut;
template <size_t N> struct LongArr;
template <size_t N> struct CharArr;
template <class T> struct Record;
struct FileTime;
struct CtxIn;
struct CtxInOut;
struct CtxOut;
} // namespace RpcParam

// Binding styles: implicit (auto) handle, explicit binding handle, context handle.
namespace RpcStyle
{
struct A;
struct E;
struct C;
} // namespace RpcStyle

// What the server code of an explicitly bound procedure gets for the binding: its call.
using RPC_SERVER_BINDING = CRpcServerCall*;

using RpcAssociationPtr = std::shared_ptr<CRpcAssociation>;

template <class P> struct CRpcParamTraits;

namespace RpcStubDetail
{
// Common parts: parameters that travel only one way leave the other hooks empty.
struct CNone
{
    template <class C> static void ClientIn(CRpcWriter&, C) {}
    template <class C> static void ClientOut(CRpcReader&, C, const RpcAssociationPtr&) {}
    template <class C> static void ClientCheck(C) {}
    template <class S> static void ServerOut(CRpcWriter&, S&, CRpcServerCall*) {}
};

inline void WriteContext(CRpcWriter& w, const CRpcUuid& uuid)
{
    w.U32(0);
    w.Bytes(uuid.Bytes().data(), 16);
}

inline bool ReadContext(CRpcReader& r, CRpcUuid& uuid)
{
    const DWORD attributes = r.U32();
    return r.Bytes(uuid.Bytes().data(), 16) && attributes == 0;
}

inline void ClientOutContext(CRpcReader& r, RPC_CLIENT_CONTEXT& ctx, const RpcAssociationPtr& a)
{
    CRpcUuid uuid;
    if (!ReadContext(r, uuid))
    {
        r.Fail();
        return;
    }
    if (uuid.IsNil())
        ctx.reset();
    else if (!ctx || ctx->Uuid() != uuid || ctx->Association() != a)
        ctx = std::make_shared<CRpcClientContext>(a, uuid);
}

struct CContextStorage
{
    CRpcUuid Uuid;
    RPC_SERVER_CONTEXT Value = nullptr;
};

// Reads a context handle the client sent; nil gives nullptr, an unknown one the fault
// ERROR_INVALID_HANDLE (the client's context no longer exists here).
inline bool ServerInContext(CRpcReader& r, CContextStorage& s, CRpcServerCall* call,
                            RPC_STATUS& fault)
{
    if (!ReadContext(r, s.Uuid))
        return false;
    if (!s.Uuid.IsNil() && (!call || !call->LookupContext(s.Uuid, &s.Value)))
        fault = ERROR_INVALID_HANDLE;
    return true;
}

template <size_t N> struct CCharStorage
{
    char V[N] = {};
};
template <size_t N> struct CLongStorage
{
    LONG V[N] = {};
};
} // namespace RpcStubDetail

template <> struct CRpcParamTraits<RpcParam::Bind> : RpcStubDetail::CNone
{
    using Client = const RPC_BINDING_HANDLE&;
    using Storage = CRpcServerCall*;
    using Server = RPC_SERVER_BINDING;
    static bool ServerIn(CRpcReader&, Storage& s, CRpcServerCall* call, RPC_STATUS&)
    {
        s = call;
        return true;
    }
    static Server ServerArg(Storage& s) { return s; }
    static constexpr bool IsBinding = true;
};

template <> struct CRpcParamTraits<RpcParam::Str> : RpcStubDetail::CNone
{
    using Client = const char*;
    struct Storage
    {
        bool Present = false;
        std::string Text;
    };
    using Server = const char*;
    static void ClientIn(CRpcWriter& w, Client s)
    {
        if (!s)
        {
            w.U8(0);
            return;
        }
        const size_t len = std::strlen(s) + 1;
        if (len > RPC_MAX_PAYLOAD)
            RpcRaiseException(RPC_S_STRING_TOO_LONG);
        w.U8(1);
        w.U32(static_cast<DWORD>(len));
        w.Bytes(s, len);
    }
    static bool ServerIn(CRpcReader& r, Storage& s, CRpcServerCall*, RPC_STATUS&)
    {
        const BYTE tag = r.U8();
        if (!r.Ok() || tag > 1)
            return false;
        s.Present = tag == 1;
        if (!s.Present)
            return true;
        const DWORD len = r.U32();
        const BYTE* p = len ? r.Take(len) : nullptr;
        if (!p || p[len - 1] != 0)
            return false;
        s.Text.assign(reinterpret_cast<const char*>(p), len - 1);
        return true;
    }
    static Server ServerArg(Storage& s) { return s.Present ? s.Text.c_str() : nullptr; }
};

template <> struct CRpcParamTraits<RpcParam::Long> : RpcStubDetail::CNone
{
    using Client = LONG;
    using Storage = LONG;
    using Server = LONG;
    static void ClientIn(CRpcWriter& w, Client v) { w.I32(v); }
    static bool ServerIn(CRpcReader& r, Storage& s, CRpcServerCall*, RPC_STATUS&)
    {
        s = r.I32();
        return r.Ok();
    }
    static Server ServerArg(Storage& s) { return s; }
};

template <> struct CRpcParamTraits<RpcParam::FileTime> : RpcStubDetail::CNone
{
    using Client = FILETIME;
    using Storage = FILETIME;
    using Server = FILETIME;
    static void ClientIn(CRpcWriter& w, Client v)
    {
        w.U32(v.dwLowDateTime);
        w.U32(v.dwHighDateTime);
    }
    static bool ServerIn(CRpcReader& r, Storage& s, CRpcServerCall*, RPC_STATUS&)
    {
        s.dwLowDateTime = r.U32();
        s.dwHighDateTime = r.U32();
        return r.Ok();
    }
    static Server ServerArg(Storage& s) { return s; }
};

template <> struct CRpcParamTraits<RpcParam::LongOut> : RpcStubDetail::CNone
{
    using Client = LONG*;
    using Storage = LONG;
    using Server = LONG*;
    static void ClientCheck(Client p)
    {
        if (!p)
            RpcRaiseException(RPC_X_NULL_REF_POINTER);
    }
    static bool ServerIn(CRpcReader&, Storage& s, CRpcServerCall*, RPC_STATUS&)
    {
        s = 0;
        return true;
    }
    static Server ServerArg(Storage& s) { return &s; }
    static void ServerOut(CRpcWriter& w, Storage& s, CRpcServerCall*) { w.I32(s); }
    static void ClientOut(CRpcReader& r, Client p, const RpcAssociationPtr&) { *p = r.I32(); }
};

template <> struct CRpcParamTraits<RpcParam::LongInOut> : CRpcParamTraits<RpcParam::LongOut>
{
    static void ClientIn(CRpcWriter& w, Client p) { w.I32(*p); }
    static bool ServerIn(CRpcReader& r, Storage& s, CRpcServerCall*, RPC_STATUS&)
    {
        s = r.I32();
        return r.Ok();
    }
};

template <size_t N> struct CRpcParamTraits<RpcParam::LongArr<N>> : RpcStubDetail::CNone
{
    using Client = LONG (&)[N];
    using Storage = RpcStubDetail::CLongStorage<N>;
    using Server = LONG (&)[N];
    static void ClientIn(CRpcWriter& w, Client a)
    {
        w.U32(N);
        for (LONG v : a)
            w.I32(v);
    }
    static bool ServerIn(CRpcReader& r, Storage& s, CRpcServerCall*, RPC_STATUS&)
    {
        if (r.U32() != N)
            return false;
        for (LONG& v : s.V)
            v = r.I32();
        return r.Ok();
    }
    static Server ServerArg(Storage& s) { return s.V; }
    static void ServerOut(CRpcWriter& w, Storage& s, CRpcServerCall*)
    {
        w.U32(N);
        for (LONG v : s.V)
            w.I32(v);
    }
    static void ClientOut(CRpcReader& r, Client a, const RpcAssociationPtr&)
    {
        if (r.U32() != N)
        {
            r.Fail();
            return;
        }
        LONG tmp[N];
        for (LONG& v : tmp)
            v = r.I32();
        if (r.Ok())
            std::memcpy(a, tmp, sizeof tmp);
    }
};

// Fixed-size byte runs: char arrays and records share the wire form.
template <class Client_, class Storage_, size_t Size> struct CRpcBytesTraits : RpcStubDetail::CNone
{
    static void PutBytes(CRpcWriter& w, const void* p)
    {
        w.U32(static_cast<DWORD>(Size));
        w.Bytes(p, Size);
    }
    static bool GetBytes(CRpcReader& r, void* p)
    {
        if (r.U32() != Size)
        {
            r.Fail();
            return false;
        }
        const BYTE* src = r.Take(Size);
        if (!src)
            return false;
        std::memcpy(p, src, Size);
        return true;
    }
};

template <size_t N>
struct CRpcParamTraits<RpcParam::CharArr<N>>
    : CRpcBytesTraits<char (&)[N], RpcStubDetail::CCharStorage<N>, N>
{
    using Base = CRpcBytesTraits<char (&)[N], RpcStubDetail::CCharStorage<N>, N>;
    using Client = char (&)[N];
    using Storage = RpcStubDetail::CCharStorage<N>;
    using Server = char (&)[N];
    static void ClientIn(CRpcWriter& w, Client a) { Base::PutBytes(w, a); }
    static bool ServerIn(CRpcReader& r, Storage& s, CRpcServerCall*, RPC_STATUS&)
    {
        return Base::GetBytes(r, s.V);
    }
    static Server ServerArg(Storage& s) { return s.V; }
    static void ServerOut(CRpcWriter& w, Storage& s, CRpcServerCall*) { Base::PutBytes(w, s.V); }
    static void ClientOut(CRpcReader& r, Client a, const RpcAssociationPtr&)
    {
        char tmp[N];
        if (Base::GetBytes(r, tmp))
            std::memcpy(a, tmp, N);
    }
};

template <class T> struct CRpcParamTraits<RpcParam::Record<T>> : CRpcBytesTraits<T&, T, sizeof(T)>
{
    static_assert(std::is_trivially_copyable_v<T>, "records travel byte for byte");
    using Base = CRpcBytesTraits<T&, T, sizeof(T)>;
    using Client = T&;
    using Storage = T;
    using Server = T&;
    static void ClientIn(CRpcWriter& w, Client a) { Base::PutBytes(w, &a); }
    static bool ServerIn(CRpcReader& r, Storage& s, CRpcServerCall*, RPC_STATUS&)
    {
        return Base::GetBytes(r, &s);
    }
    static Server ServerArg(Storage& s) { return s; }
    static void ServerOut(CRpcWriter& w, Storage& s, CRpcServerCall*) { Base::PutBytes(w, &s); }
    static void ClientOut(CRpcReader& r, Client a, const RpcAssociationPtr&)
    {
        T tmp;
        if (Base::GetBytes(r, &tmp))
            std::memcpy(static_cast<void*>(&a), &tmp, sizeof(T));
    }
};

template <> struct CRpcParamTraits<RpcParam::CtxIn> : RpcStubDetail::CNone
{
    using Client = const RPC_CLIENT_CONTEXT&;
    using Storage = RpcStubDetail::CContextStorage;
    using Server = RPC_SERVER_CONTEXT;
    static void ClientIn(CRpcWriter& w, Client c)
    {
        RpcStubDetail::WriteContext(w, c ? c->Uuid() : CRpcUuid());
    }
    static bool ServerIn(CRpcReader& r, Storage& s, CRpcServerCall* call, RPC_STATUS& fault)
    {
        return RpcStubDetail::ServerInContext(r, s, call, fault);
    }
    static Server ServerArg(Storage& s) { return s.Value; }
    static constexpr bool IsContext = true;
};

template <> struct CRpcParamTraits<RpcParam::CtxInOut> : CRpcParamTraits<RpcParam::CtxIn>
{
    using Client = RPC_CLIENT_CONTEXT&;
    using Server = RPC_SERVER_CONTEXT&;
    static Server ServerArg(Storage& s) { return s.Value; }
    static void ServerOut(CRpcWriter& w, Storage& s, CRpcServerCall* call)
    {
        RpcStubDetail::WriteContext(w, call ? call->StoreContext(s.Uuid, s.Value) : CRpcUuid());
    }
    static void ClientOut(CRpcReader& r, Client c, const RpcAssociationPtr& a)
    {
        RpcStubDetail::ClientOutContext(r, c, a);
    }
};

template <> struct CRpcParamTraits<RpcParam::CtxOut> : CRpcParamTraits<RpcParam::CtxInOut>
{
    static void ClientIn(CRpcWriter&, Client) {}
    static bool ServerIn(CRpcReader&, Storage& s, CRpcServerCall*, RPC_STATUS&)
    {
        s = Storage{};
        return true;
    }
    static constexpr bool IsContext = false;
};

namespace RpcStubDetail
{
template <class P, class = void> struct CIsBinding : std::false_type
{
};
template <class P>
struct CIsBinding<P, std::void_t<decltype(CRpcParamTraits<P>::IsBinding)>> : std::true_type
{
};
template <class P, class = void> struct CIsContext : std::false_type
{
};
template <class P>
struct CIsContext<P, std::void_t<decltype(CRpcParamTraits<P>::IsContext)>>
    : std::bool_constant<CRpcParamTraits<P>::IsContext>
{
};

template <class R> R NotImplemented()
{
    if constexpr (!std::is_void_v<R>)
        return static_cast<R>(ERROR_CALL_NOT_IMPLEMENTED);
}

// The association a call of the given style goes to (and keeps alive for the call).
template <class Style, class P, class A> void Route(std::shared_ptr<CRpcAssociation>& out, A&& arg)
{
    if (out)
        return;
    if constexpr (std::is_same_v<Style, RpcStyle::E> && CIsBinding<P>::value)
    {
        if (arg)
            out = arg->Association();
    }
    else if constexpr (std::is_same_v<Style, RpcStyle::C> && CIsContext<P>::value)
    {
        if (arg)
            out = arg->Association();
    }
}
} // namespace RpcStubDetail

// The client stub of one procedure.
template <class Style, class R, class... P> struct CRpcClientStub
{
    static_assert(!std::is_same_v<Style, RpcStyle::E> ||
                      (RpcStubDetail::CIsBinding<P>::value || ...),
                  "an explicitly bound procedure has a binding parameter");
    static_assert(!std::is_same_v<Style, RpcStyle::C> ||
                      (RpcStubDetail::CIsContext<P>::value || ...),
                  "a procedure bound by its context handle has one");

    static R Call(const RPC_IF_ID& ifId, USHORT procNum, RPC_BINDING_HANDLE (*implicit)(),
                  typename CRpcParamTraits<P>::Client... args)
    {
        (CRpcParamTraits<P>::ClientCheck(args), ...);
        // The association the call goes to, kept alive for the call: by the implicit binding
        // (whose copy holds it: one count less to take on a handle every thread shares), or
        // by a copy of the handle's.
        RPC_BINDING_HANDLE binding;
        std::shared_ptr<CRpcAssociation> routed;
        const std::shared_ptr<CRpcAssociation>* association = &routed;
        if constexpr (std::is_same_v<Style, RpcStyle::A>)
        {
            binding = implicit();
            if (!binding || !binding->Association())
                RpcRaiseException(RPC_S_INVALID_BINDING, "no implicit binding is set");
            association = &binding->Association();
        }
        else
        {
            (RpcStubDetail::Route<Style, P>(routed, args), ...);
            if (!routed)
                RpcRaiseException(std::is_same_v<Style, RpcStyle::C> ? RPC_X_SS_IN_NULL_CONTEXT
                                                                     : RPC_S_INVALID_BINDING);
        }
        CRpcWriter in;
        (CRpcParamTraits<P>::ClientIn(in, args), ...);
        if (in.Data().size() > RPC_MAX_PAYLOAD - 32)
            RpcRaiseException(RPC_S_STRING_TOO_LONG);
        const std::vector<BYTE> reply = RpcClientCall(**association, ifId, procNum, in.Data());
        CRpcReader out(reply);
        (CRpcParamTraits<P>::ClientOut(out, args, *association), ...);
        if constexpr (std::is_void_v<R>)
        {
            if (!out.Done())
                RpcRaiseException(RPC_X_BAD_STUB_DATA);
        }
        else
        {
            const R result = static_cast<R>(out.I32());
            if (!out.Done())
                RpcRaiseException(RPC_X_BAD_STUB_DATA);
            return result;
        }
    }
};

// What a call gate decides once a call's [in] data has decoded, before the server code runs:
// run it, answer for it with a result (the [out] data goes back as it came in), or fail the
// call with a fault.
struct CRpcGateDecision
{
    enum class EAction
    {
        Run,
        Answer,
        Fault,
    };
    EAction Action = EAction::Run;
    LONG Result = 0;
    RPC_STATUS Fault = RPC_S_OK;

    static CRpcGateDecision Run() { return {}; }
    static CRpcGateDecision Answer(LONG result) { return {EAction::Answer, result, RPC_S_OK}; }
    static CRpcGateDecision FailWith(RPC_STATUS fault) { return {EAction::Fault, 0, fault}; }
};

namespace RpcStubDetail
{
// The first context handle among a procedure's parameters, for a gate.
template <class P, class S> void PickContext(S& s, RPC_SERVER_CONTEXT& ctx, bool& has)
{
    if constexpr (CIsContext<P>::value)
    {
        if (!has)
        {
            ctx = s.Value;
            has = true;
        }
    }
}

struct CRunAll
{
    CRpcGateDecision operator()(RPC_SERVER_CONTEXT, bool) const { return CRpcGateDecision::Run(); }
};
} // namespace RpcStubDetail

// The server dispatch of one procedure with a gate: decode, ask the gate (with the first
// context handle of the parameters, if any), call the method, encode the answer.
template <class R, class... P, class H, class M, class G>
RPC_STATUS RpcServeGated(CRpcServerCall* call, CRpcReader& in, CRpcWriter& out, H& handler,
                         M method, G&& gate)
{
    std::tuple<typename CRpcParamTraits<P>::Storage...> storage{};
    RPC_STATUS fault = RPC_S_OK;
    bool ok = true;
    std::apply([&](auto&... s)
               { ((ok = ok && CRpcParamTraits<P>::ServerIn(in, s, call, fault)), ...); },
               storage);
    if (!ok || !in.Done())
        return RPC_X_BAD_STUB_DATA;
    if (fault != RPC_S_OK)
        return fault;
    RPC_SERVER_CONTEXT context = nullptr;
    bool hasContext = false;
    std::apply([&](auto&... s) { (RpcStubDetail::PickContext<P>(s, context, hasContext), ...); },
               storage);
    const CRpcGateDecision decision = gate(context, hasContext);
    if (decision.Action == CRpcGateDecision::EAction::Fault)
        return decision.Fault;
    const bool run = decision.Action == CRpcGateDecision::EAction::Run;
    if constexpr (std::is_void_v<R>)
    {
        if (run)
            std::apply([&](auto&... s) { (handler.*method)(CRpcParamTraits<P>::ServerArg(s)...); },
                       storage);
        std::apply([&](auto&... s) { (CRpcParamTraits<P>::ServerOut(out, s, call), ...); },
                   storage);
    }
    else
    {
        R result = static_cast<R>(decision.Result);
        if (run)
            result = std::apply([&](auto&... s) -> R
                                { return (handler.*method)(CRpcParamTraits<P>::ServerArg(s)...); },
                                storage);
        std::apply([&](auto&... s) { (CRpcParamTraits<P>::ServerOut(out, s, call), ...); },
                   storage);
        out.I32(static_cast<LONG>(result));
    }
    return RPC_S_OK;
}

// The server dispatch of one procedure (also the client's dispatch of one callback, with no
// call object): decode, call the method, encode the answer.
template <class R, class... P, class H, class M>
RPC_STATUS RpcServe(CRpcServerCall* call, CRpcReader& in, CRpcWriter& out, H& handler, M method)
{
    return RpcServeGated<R, P...>(call, in, out, handler, method, RpcStubDetail::CRunAll());
}

// The server's stub of one callback: sends it to the client thread waiting in the current
// call. Throws CRpcException when there is no call or the client cannot be reached.
template <class... P> struct CRpcCallbackStub
{
    static void Call(USHORT number, typename CRpcParamTraits<P>::Client... args)
    {
        CRpcServerCall* call = CRpcServerCall::Current();
        if (!call)
            RpcRaiseException(RPC_S_NO_CALL_ACTIVE);
        CRpcWriter in;
        (CRpcParamTraits<P>::ClientIn(in, args), ...);
        std::vector<BYTE> reply;
        const RPC_STATUS status = call->InvokeCallback(number, in.Data(), &reply);
        if (status != RPC_S_OK)
            RpcRaiseException(status);
        if (!reply.empty())
            RpcRaiseException(RPC_X_BAD_STUB_DATA);
    }
};

// Row expansion helpers for interface tables: QV_RPC_MAP(M, (k, n), ...) applies M to each
// (kind, name) pair, separated by commas.
#define QV_RPC_CAT_(a, b) a##b
#define QV_RPC_CAT(a, b) QV_RPC_CAT_(a, b)
#define QV_RPC_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, N, ...) N
#define QV_RPC_NARGS(...)                                                                          \
    QV_RPC_NARGS_(__VA_ARGS__ __VA_OPT__(, ) 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define QV_RPC_MAP(M, ...) QV_RPC_CAT(QV_RPC_MAP_, QV_RPC_NARGS(__VA_ARGS__))(M, __VA_ARGS__)
#define QV_RPC_MAP_0(M, ...)
#define QV_RPC_MAP_1(M, a) M a
#define QV_RPC_MAP_2(M, a, ...) M a, QV_RPC_MAP_1(M, __VA_ARGS__)
#define QV_RPC_MAP_3(M, a, ...) M a, QV_RPC_MAP_2(M, __VA_ARGS__)
#define QV_RPC_MAP_4(M, a, ...) M a, QV_RPC_MAP_3(M, __VA_ARGS__)
#define QV_RPC_MAP_5(M, a, ...) M a, QV_RPC_MAP_4(M, __VA_ARGS__)
#define QV_RPC_MAP_6(M, a, ...) M a, QV_RPC_MAP_5(M, __VA_ARGS__)
#define QV_RPC_MAP_7(M, a, ...) M a, QV_RPC_MAP_6(M, __VA_ARGS__)
#define QV_RPC_MAP_8(M, a, ...) M a, QV_RPC_MAP_7(M, __VA_ARGS__)
#define QV_RPC_MAP_9(M, a, ...) M a, QV_RPC_MAP_8(M, __VA_ARGS__)
#define QV_RPC_MAP_10(M, a, ...) M a, QV_RPC_MAP_9(M, __VA_ARGS__)
#define QV_RPC_MAP_11(M, a, ...) M a, QV_RPC_MAP_10(M, __VA_ARGS__)
#define QV_RPC_MAP_12(M, a, ...) M a, QV_RPC_MAP_11(M, __VA_ARGS__)

#define QV_RPC_KIND(k, n) RpcParam::k
#define QV_RPC_NAME(k, n) n
#define QV_RPC_CLIENT_PARAM(k, n) CRpcParamTraits<RpcParam::k>::Client n
#define QV_RPC_SERVER_PARAM(k, n) [[maybe_unused]] CRpcParamTraits<RpcParam::k>::Server n
// ", kind1, kind2, ..." and ", name1, name2, ..." (nothing for no parameters).
#define QV_RPC_KINDS(...) __VA_OPT__(, QV_RPC_MAP(QV_RPC_KIND, __VA_ARGS__))
#define QV_RPC_NAMES(...) __VA_OPT__(, QV_RPC_MAP(QV_RPC_NAME, __VA_ARGS__))
