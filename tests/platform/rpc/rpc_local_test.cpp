// The local protocol sequence across users and against raw frames: peer credentials of
// another user, an endpoint planted by another user, and malformed messages.
#include "ChildProcess.h"
#include "RpcFault.h"
#include "RpcRawFrames.h"
#include "RpcRuntimeFixture.h"

#include "platform/rpc/RpcStream.h"

#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The server runs in this process and the client is a second program started as another user,
// whose exit status carries the verdict. The endpoint is opened before the check for root, so a
// run without root still tests that much.
TEST(RpcLocal, PeerCredentialsOfAnotherUser)
{
    CTempMachine machine;
    CTestHandler handler;
    CTestServerInterface iface(handler);
    CRpcServer server;
    ASSERT_EQ(RPC_S_OK, server.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, TEST_ENDPOINT));
    server.RegisterIf(&iface);
    server.Listen(1, 20, true);
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    CExecSpec peer(PeerProgram(), {"peer", std::string("ncalrpc:[") + TEST_ENDPOINT + "]"});
    peer.user = {NOBODY, NOBODY};
    const pid_t child = ForkExec(peer);
    EXPECT_EQ(0, WaitChild(child));
    server.StopListening(5000);
}

// While no server runs, another user's program listens at the endpoint (its socket put in
// place) and counts what clients send it: a client of root sends nothing, not even its
// hello; a client of that same user trusts its own program.
TEST(RpcLocal, AClientSendsNothingToAnEndpointServedByAnotherUser)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    CTempMachine machine;
    // The other user needs search permission on the root directory to reach the planted directory
    // below it.
    chmod(machine.Root().c_str(), 0755);
    const std::string planted = machine.Path("planted");
    ASSERT_EQ(mkdir(planted.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask: with 022, 0777 becomes 0755 and the other user could not
    // create a socket here. chmod sets the bits whatever the umask is.
    chmod(planted.c_str(), 0777);
    const std::string endpoint = RpcLocalEndpointPath(TEST_ENDPOINT);
    const std::string binding = std::string("ncalrpc:[") + TEST_ENDPOINT + "]";
    struct Case
    {
        const char* Name;
        bool ClientIsThatUser;
        RPC_STATUS Code; // of the client's call
        bool Heard;      // the listener got the hello
    };
    const Case cases[] = {
        {"a client of root", false, ERROR_ACCESS_DENIED, false},
        {"a client of the listener's user", true, RPC_S_SERVER_UNAVAILABLE, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The first pipe carries one byte once the listener is listening, the second the number of
        // bytes it has received.
        int ready[2], heard[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(heard), 0);
        const std::string socketPath = planted + "/listener";
        const pid_t listener = ForkNobodyChild(
            [&]
            {
                close(ready[0]);
                close(heard[0]);
                RPC_STATUS st;
                const int fd = RpcListenUnix(socketPath, &st);
                if (fd < 0 || write(ready[1], "l", 1) != 1)
                    return 1;
                pollfd p{fd, POLLIN, 0};
                size_t got = 0;
                if (poll(&p, 1, 20000) == 1)
                {
                    const int conn = accept(fd, nullptr, nullptr);
                    for (;;)
                    {
                        pollfd in{conn, POLLIN, 0};
                        char buf[256];
                        // Reading goes on until a frame header's worth of bytes is in, since a
                        // hello may arrive in pieces. After that n is 0 without another read, and
                        // the connection is closed unanswered, which is what the second client
                        // gets as an unavailable server.
                        const ssize_t n = got < RPC_FRAME_HEADER_SIZE && poll(&in, 1, 20000) == 1
                                              ? read(conn, buf, sizeof buf)
                                              : 0;
                        if (n <= 0)
                            break;
                        got += static_cast<size_t>(n);
                    }
                    close(conn);
                }
                return write(heard[1], &got, sizeof got) == sizeof got ? 0 : 2;
            });
        // With the parent's copies of the write ends closed, a listener that dies early makes the
        // reads below return 0 and fail, instead of blocking for good.
        close(ready[1]);
        close(heard[1]);
        char l = 0;
        ASSERT_EQ(read(ready[0], &l, 1), 1);
        close(ready[0]);
        // The rename moves the name only: the socket stays bound to the listener and the file
        // keeps its owner. It has to wait for the ready byte, before which there may be no socket
        // to move.
        ASSERT_EQ(rename(socketPath.c_str(), endpoint.c_str()), 0);

        auto call = [&]
        {
            RPC_BINDING_HANDLE b;
            RpcBindingFromStringBinding(binding, &b);
            return CodeOf(
                [&]
                {
                    char out[8];
                    LONG pair[2] = {0, 0};
                    T_Echo(b, "x", out, pair);
                });
        };
        // A child hands its result back as an exit status of 8 bits, so both sides are compared by
        // their low byte: RPC_S_SERVER_UNAVAILABLE, 1722 or 0x6BA, arrives as 0xBA, 186. The call
        // made in this process keeps its full code.
        const RPC_STATUS code = c.ClientIsThatUser
                                    ? static_cast<RPC_STATUS>(RunNobodyChild(
                                          [&] { return static_cast<int>(call() & 0xff); }))
                                    : call();
        EXPECT_EQ(code, c.ClientIsThatUser ? (c.Code & 0xff) : c.Code);
        size_t got = 0;
        ASSERT_EQ(read(heard[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
        close(heard[0]);
        EXPECT_EQ(got >= RPC_FRAME_HEADER_SIZE, c.Heard) << got << " bytes";
        EXPECT_EQ(WaitChild(listener), 0);
        unlink(endpoint.c_str());
    }
}

// Raw frames a broken or hostile client might send; each ends its connection only.
TEST(RpcLocal, MalformedMessagesEndOnlyTheirConnection)
{
    CTempMachine machine;
    CTestHandler handler;
    CTestServerInterface iface(handler);
    CRpcServer server;
    std::vector<std::string> lines;
    std::mutex cs;
    server.SetDiagnosticSink(
        [&](const std::string& l)
        {
            std::lock_guard<std::mutex> g(cs);
            lines.push_back(l);
        });
    ASSERT_EQ(RPC_S_OK, server.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, TEST_ENDPOINT));
    server.RegisterIf(&iface);
    server.Listen(1, 20, true);

    auto request = [](USHORT proc, const std::vector<BYTE>& stub)
    { return RpcRequestFrame(TestIfId(), proc, 1, stub); };
    // Builds the arguments of the echo call by hand: the text, a counted byte array and a counted
    // pair of numbers. The parameters let a case spoil one part and leave the rest valid; extra
    // appends bytes that belong to no argument.
    auto echoStub = [](std::vector<BYTE> str, DWORD arrayCount, DWORD extra)
    {
        CRpcWriter w;
        w.Bytes(str.data(), str.size());
        w.U32(arrayCount);
        for (DWORD i = 0; i < arrayCount; ++i)
            w.U8(0);
        w.U32(2);
        w.I32(1);
        w.I32(2);
        for (DWORD i = 0; i < extra; ++i)
            w.U8(7);
        return w.Data();
    };
    const std::vector<BYTE> goodStr = {1, 2, 0, 0, 0, 'a', 0};
    const std::vector<BYTE> noNul = {1, 2, 0, 0, 0, 'a', 'b'};
    const std::vector<BYTE> tooLong = {1, 0xff, 0xff, 0, 0, 'a', 0};
    const std::vector<BYTE> full = request(1, echoStub(goodStr, 8, 0));
    // Bytes 12 to 15 become 0x7fffffff in little-endian order, with no payload behind the header.
    // The server has to refuse on the header alone, for a server waiting for the rest would keep
    // the connection open.
    std::vector<BYTE> oversize = RpcEncodeFrame(ERpcFrame::Request, 1, {});
    oversize[12] = 0xff;
    oversize[13] = 0xff;
    oversize[14] = 0xff;
    oversize[15] = 0x7f;
    struct Case
    {
        const char* Name;
        bool Hello;
        std::vector<BYTE> Bytes;
        RPC_STATUS Fault; // the answer's status; 0: none, the connection just ends
    };
    // Where the framing itself is broken the expected answer is 0, a plain end of the connection.
    // A whole frame with bad contents gets a status first. The truncated case sends 20 bytes of a
    // frame whose stub alone takes 31 (7 + 4 + 8 + 4 + 8).
    const Case cases[] = {
        {"garbage instead of hello", false, std::vector<BYTE>(16, 0xAB), RPC_S_PROTOCOL_ERROR},
        {"request before hello", false, request(1, echoStub(goodStr, 8, 0)), RPC_S_PROTOCOL_ERROR},
        {"oversized frame", true, oversize, 0},
        {"bad magic", true, std::vector<BYTE>(16, 0), 0},
        {"truncated frame", true, std::vector<BYTE>(full.begin(), full.begin() + 20), 0},
        {"string without its NUL", true, request(1, echoStub(noNul, 8, 0)), RPC_X_BAD_STUB_DATA},
        {"string longer than its frame", true, request(1, echoStub(tooLong, 8, 0)),
         RPC_X_BAD_STUB_DATA},
        {"array of the wrong size", true, request(1, echoStub(goodStr, 7, 0)), RPC_X_BAD_STUB_DATA},
        {"bytes left over", true, request(1, echoStub(goodStr, 8, 3)), RPC_X_BAD_STUB_DATA},
        {"unknown procedure", true, request(200, {}), RPC_S_PROCNUM_OUT_OF_RANGE},
    };
    for (const Case& c : cases)
    {
        RPC_STATUS st;
        const int fd = RpcConnectUnix(RpcLocalEndpointPath(TEST_ENDPOINT), &st);
        ASSERT_GE(fd, 0);
        auto stream = RpcMakeFdStream(fd);
        CRpcFrame frame;
        bool malformed = false;
        // The server's reply to the hello is read here, or the read further down would take it for
        // the answer to the case's bytes.
        if (c.Hello)
        {
            const auto h = RpcHelloFrame();
            ASSERT_TRUE(stream->Write(h.data(), h.size()));
            ASSERT_TRUE(RpcReadFrame(*stream, frame, &malformed)) << c.Name;
        }
        stream->Write(c.Bytes.data(), c.Bytes.size());
        // Without this the server would go on waiting for the missing bytes. Closing just the
        // sending side tells it that no more will come, while the client can still read how the
        // connection ends.
        if (c.Name == std::string("truncated frame"))
            shutdown(stream->Fd(), SHUT_WR);
        // A failure before the hello is finished comes back in a HelloAck, a later one in a
        // Response; in both the status is the first number of the payload.
        if (c.Fault)
        {
            ASSERT_TRUE(RpcReadFrame(*stream, frame, &malformed)) << c.Name;
            EXPECT_EQ(c.Hello ? ERpcFrame::Response : ERpcFrame::HelloAck, frame.Type);
            CRpcReader r(frame.Payload);
            EXPECT_EQ(c.Fault, r.U32()) << c.Name;
        }
        // Then the server ends the connection.
        EXPECT_FALSE(RpcReadFrame(*stream, frame, &malformed)) << c.Name;

        // And serves everyone else as before.
        RPC_BINDING_HANDLE b;
        // A new binding in every round, so the echo does not depend on the raw connection that has
        // just ended. The result 2 is the length of "ok".
        RpcBindingFromStringBinding(std::string("ncalrpc:[") + TEST_ENDPOINT + "]", &b);
        char out[8];
        LONG pair[2] = {0, 0};
        EXPECT_EQ(2, T_Echo(b, "ok", out, pair)) << c.Name;
    }
    std::lock_guard<std::mutex> g(cs);
    // One matching line is enough, although four of the cases send bad stub data.
    bool sawBadStub = false;
    for (const auto& l : lines)
        sawBadStub = sawBadStub || l.find("bad stub data") != std::string::npos;
    EXPECT_TRUE(sawBadStub);
    server.StopListening(5000);
}
} // namespace
