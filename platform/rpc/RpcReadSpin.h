// How long a read of the run time asks for bytes before it sleeps in the kernel. A peer on
// this machine usually answers within microseconds, and asking for a short while saves the two
// scheduler wake-ups of a round trip; a spin that finds nothing only burns a core. So each
// stream adapts: a spin that found its bytes makes the next one twice as long as it waited
// (within SHORTEST and LONGEST), one that found nothing halves it, down to none; a stream that
// no longer spins tries once more every RETRY_AFTER reads. And no more threads spin at once
// than a quarter of the machine's cores: beyond that the spinners take the cores their peers
// need to answer, and blocking reads serve better. Nor does any thread spin while more
// threads of the program wait for the answers of their calls than that: their servers are
// then busy answering many, a spin finds its bytes late if at all, and the cores it takes
// are those the answers need.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>

class CRpcReadSpin
{
  public:
    static constexpr std::chrono::nanoseconds LONGEST{50000};
    static constexpr std::chrono::nanoseconds SHORTEST{2000};
    static constexpr unsigned RETRY_AFTER = 64;

    struct CSteadyNow
    {
        std::chrono::steady_clock::time_point operator()() const
        {
            return std::chrono::steady_clock::now();
        }
    };

    // Asks `ready` until it says the read will not block or the spin ends; true when it did.
    // `now` tells the time (a test gives its own clock, so that a preempted thread does not
    // decide the outcome).
    template <class F, class Now = CSteadyNow> bool Spin(F&& ready, Now&& now = Now{})
    {
        if (Waiting().load(std::memory_order_relaxed) > SpinnerLimit())
            return false;
        if (m_budget.count() == 0)
        {
            if (++m_skipped < RETRY_AFTER)
                return false;
            m_skipped = 0;
            m_budget = LONGEST;
        }
        std::atomic<unsigned>& spinners = Spinners();
        if (spinners.fetch_add(1, std::memory_order_relaxed) >= SpinnerLimit())
        {
            spinners.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        const auto start = now();
        bool found = false;
        std::chrono::nanoseconds waited{};
        do
        {
            found = ready();
            waited = now() - start;
        } while (!found && waited < m_budget);
        spinners.fetch_sub(1, std::memory_order_relaxed);
        if (found)
            m_budget = std::clamp(2 * waited, SHORTEST, LONGEST);
        else
            m_budget = m_budget / 2 < SHORTEST ? std::chrono::nanoseconds{0} : m_budget / 2;
        return found;
    }

    // A thread that waits for the answer to its call (spinning or blocked in the kernel)
    // while it lives.
    class CWaiting
    {
      public:
        CWaiting() { Waiting().fetch_add(1, std::memory_order_relaxed); }
        ~CWaiting() { Waiting().fetch_sub(1, std::memory_order_relaxed); }
        CWaiting(const CWaiting&) = delete;
        CWaiting& operator=(const CWaiting&) = delete;
    };

    // The next spin's length (0: the stream does not spin now).
    std::chrono::nanoseconds Budget() const { return m_budget; }
    // How many threads of the program may spin at once.
    static unsigned SpinnerLimit();

  private:
    static std::atomic<unsigned>& Spinners();
    static std::atomic<unsigned>& Waiting();

    std::chrono::nanoseconds m_budget = LONGEST;
    unsigned m_skipped = 0;
};
