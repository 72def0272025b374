/*
 * Keeps the cap on spinning threads and the two counters in function-local statics, so first use
 * from any thread initialises them once.
 */
#include "platform/rpc/RpcReadSpin.h"

#include <algorithm>
#include <thread>

unsigned CRpcReadSpin::SpinnerLimit()
{
    static const unsigned limit = std::max(1u, std::thread::hardware_concurrency() / 4);
    return limit;
}

std::atomic<unsigned>& CRpcReadSpin::Spinners()
{
    static std::atomic<unsigned> spinners{0};
    return spinners;
}

std::atomic<unsigned>& CRpcReadSpin::Waiting()
{
    static std::atomic<unsigned> waiting{0};
    return waiting;
}
