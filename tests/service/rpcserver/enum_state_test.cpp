// The enumeration state of each client context: kinds, handles and indexes of the Get
// procedures, contexts that never see each other's items, and states that go with their
// contexts.
#include "platform/base/Errors.h"
#include "service/rpcserver/EnumState.h"

#include <gtest/gtest.h>

namespace
{
ClientContextPtr Context(DWORD id)
{
    return std::make_shared<CClientContext>(id, "admin", "Quillorvane", "MYPC", CLIENT_LEVEL_ADMIN);
}

TEST(EnumState, GetsServeTheirKindHandleAndIndex)
{
    CEnumState state(7);
    LONG strings = 0, numbers = 0;
    ASSERT_EQ(2, state.SetStrings(ENUM_KIND_EXECUTABLES, {"a", "b"}, &strings));
    const LONG executables[] = {ENUM_KIND_EXECUTABLES};
    const LONG folders[] = {ENUM_KIND_SUBFOLDERS};
    std::string item;
    EXPECT_EQ(0, state.GetString(ENUM_KIND_EXECUTABLES, strings, 1, item));
    EXPECT_EQ("b", item);
    const struct
    {
        std::span<const LONG> kinds;
        LONG handle;
        LONG index;
        LONG result;
    } cases[] = {{folders, strings, 0, ERROR_INVALID_HANDLE},
                 {executables, strings + 1, 0, ERROR_INVALID_HANDLE},
                 {executables, 0, 0, ERROR_INVALID_HANDLE},
                 {executables, strings, 2, ERROR_INVALID_PARAMETER},
                 {executables, strings, -1, ERROR_INVALID_PARAMETER}};
    for (const auto& k : cases)
        EXPECT_EQ(k.result, state.GetString(k.kinds, k.handle, k.index, item)) << k.index;

    // The number array empties the string array and has a handle of its own.
    const LONG tables[] = {30};
    ASSERT_EQ(3, state.SetNumbers(30, {4, 0, 1}, &numbers));
    EXPECT_NE(strings, numbers);
    LONG value = -1;
    EXPECT_EQ(0, state.GetNumber(tables, numbers, 2, value));
    EXPECT_EQ(1, value);
    EXPECT_EQ(ERROR_INVALID_HANDLE, state.GetNumber(tables, strings, 0, value));
    EXPECT_EQ(ERROR_INVALID_HANDLE, state.GetString(executables, strings, 0, item));
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              GetEnumString(nullptr, ENUM_KIND_EXECUTABLES, strings, 0, item));
}

TEST(EnumState, EachContextHasItsOwnStateUntilItGoes)
{
    CEnumStates states;
    auto first = Context(1), second = Context(2);
    const auto a = states.For(first), b = states.For(second);
    ASSERT_NE(a, b);
    EXPECT_EQ(a, states.For(first));
    LONG ha = 0, hb = 0;
    a->SetStrings(ENUM_KIND_SUBFOLDERS, {"mine"}, &ha);
    b->SetStrings(ENUM_KIND_SUBFOLDERS, {"theirs", "more"}, &hb);
    EXPECT_NE(ha, hb);
    const LONG kinds[] = {ENUM_KIND_SUBFOLDERS};
    std::string item;
    EXPECT_EQ(0, a->GetString(kinds, ha, 0, item));
    EXPECT_EQ("mine", item);
    // Another context's handle names no array of this one.
    EXPECT_EQ(ERROR_INVALID_HANDLE, a->GetString(kinds, hb, 0, item));
    EXPECT_EQ(2u, states.Count());
    // A context taken over or gone leaves no state behind.
    second->Revoke();
    first.reset();
    states.For(Context(3));
    EXPECT_EQ(1u, states.Count());
    EXPECT_EQ(nullptr, states.For(nullptr));
}
} // namespace
