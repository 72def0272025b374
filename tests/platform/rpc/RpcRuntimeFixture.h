// The RPC run time's test server over a protocol sequence (the test's parameter): one in
// this process, started before each test and stopped after it.
#pragma once

#include "RpcTestInterface.h"
#include "TempMachine.h"

#include "platform/files/MachineRoot.h"

#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

inline constexpr const char* TEST_ENDPOINT = "QVTest_LPC";

// The client or server in a second process (peer/RpcTestPeer.cpp).
inline std::string PeerProgram()
{
    return std::string(QV_BIN_DIR) + "/qv_rpc_test_peer";
}

// "Local" and "Tcp" in the test names.
std::string ProtseqName(const ::testing::TestParamInfo<std::string>& info);

// Instantiated for both protocol sequences in RpcRuntimeFixture.cpp; the tests of every file
// of this folder that use it run under both.
class CRpcTest : public ::testing::TestWithParam<std::string>
{
  protected:
    void SetUp() override
    {
        SetMachineSetting("RpcTcpAddress", "127.0.0.1");
        StartServer("0");
    }

    void TearDown() override
    {
        SetTestCallbacks(nullptr);
        SetTestImplicitBinding(nullptr);
        StopServer();
    }

    bool Tcp() const { return GetParam() == RPC_PROTSEQ_TCP; }

    void StartServer(const std::string& port)
    {
        m_server = std::make_unique<CRpcServer>();
        m_server->SetDiagnosticSink(
            [this](const std::string& line)
            {
                std::lock_guard<std::mutex> guard(m_cs);
                m_diagnostics.push_back(line);
            });
        ASSERT_EQ(RPC_S_OK, m_server->UseProtseqEp(GetParam(), 20, Tcp() ? port : TEST_ENDPOINT));
        ASSERT_EQ(RPC_S_OK, m_server->RegisterIf(&m_iface));
        ASSERT_EQ(RPC_S_OK, m_server->Listen(1, 20, true));
        std::vector<std::string> bindings;
        ASSERT_EQ(RPC_S_OK, m_server->InqBindings(&bindings));
        std::string endpoint;
        ASSERT_EQ(RPC_S_OK, RpcStringBindingParse(bindings.at(0), nullptr, nullptr, nullptr,
                                                  &endpoint, nullptr));
        ASSERT_EQ(RPC_S_OK,
                  RpcStringBindingCompose(nullptr, GetParam().c_str(), Tcp() ? "127.0.0.1" : "",
                                          endpoint.c_str(), nullptr, &m_binding));
        m_port = endpoint;
    }

    void StopServer()
    {
        if (m_server)
            m_server->StopListening(5000);
        m_server.reset();
    }

    RPC_BINDING_HANDLE Bind()
    {
        RPC_BINDING_HANDLE b;
        EXPECT_EQ(RPC_S_OK, RpcBindingFromStringBinding(m_binding, &b));
        return b;
    }

    std::vector<std::string> Diagnostics()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_diagnostics;
    }

    CTempMachine m_machine;
    CTestHandler m_handler;
    CTestServerInterface m_iface{m_handler};
    std::unique_ptr<CRpcServer> m_server;
    std::string m_binding;
    std::string m_port;
    std::mutex m_cs;
    std::vector<std::string> m_diagnostics;
};
