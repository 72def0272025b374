/*
 * Runs every CRpcTest test once over the local sequence and once over TCP, and names each run
 * after its sequence.
 */
#include "RpcRuntimeFixture.h"

std::string ProtseqName(const ::testing::TestParamInfo<std::string>& info)
{
    return info.param == RPC_PROTSEQ_LOCAL ? "Local" : "Tcp";
}

INSTANTIATE_TEST_SUITE_P(Protseqs, CRpcTest,
                         ::testing::Values(std::string(RPC_PROTSEQ_LOCAL),
                                           std::string(RPC_PROTSEQ_TCP)),
                         ProtseqName);
