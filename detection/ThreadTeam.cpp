#include "detection/ThreadTeam.h"

#include <chrono>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace OpenCVVelmora {

namespace {

inline void pause() {
#if defined(__SSE2__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

ThreadTeam::~ThreadTeam() { stopThreads(); }

void ThreadTeam::stopThreads() {
    m_stop.store(true);
    m_generation.fetch_add(1);
    wakeSleepers();
    for (std::thread& thread : m_threads) thread.join();
    m_threads.clear();
    m_stop.store(false);
}

void ThreadTeam::wakeSleepers() {
    // A thread counts itself a sleeper before it checks the generation under the lock, so
    // either it sees the new generation or it is counted here and woken.
    if (m_sleepers.load() == 0) return;
    const std::lock_guard<std::mutex> lock(m_sleepMutex);
    m_wake.notify_all();
}

void ThreadTeam::resize(int members) {
    if (members < 1) members = 1;
    if (members == size()) return;
    stopThreads();
    m_threads.reserve(static_cast<std::size_t>(members - 1));
    // The generation now, read here: a thread that starts late must still see the next one.
    const std::uint32_t seen = m_generation.load();
    for (int member = 1; member < members; ++member) {
        m_threads.emplace_back([this, member, seen] { memberLoop(member, seen); });
    }
}

void ThreadTeam::work(std::uint32_t generation, int member) {
    // The ticket holds the loop's generation, its count and the next index, so that taking an
    // index is one compare-and-swap that also checks the loop and its bound: a thread that
    // wakes late takes nothing from a later loop, and the call and body it reads after taking
    // an index are its loop's (the caller publishes the next loop only once every index is
    // done).
    const std::uint64_t wanted = generation & kGenerationMask;
    std::uint64_t ticket = m_ticket.load(std::memory_order_acquire);
    for (;;) {
        const std::size_t index = static_cast<std::size_t>(ticket & kIndexMask);
        const std::size_t count = static_cast<std::size_t>((ticket >> kIndexBits) & kIndexMask);
        if ((ticket >> (2 * kIndexBits)) != wanted || index >= count) return;
        if (!m_ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel)) {
            continue;
        }
        const Call call = m_call.load(std::memory_order_acquire);
        void* const body = m_body.load(std::memory_order_acquire);
        try {
            call(body, member, index);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(m_errorMutex);
            if (!m_error) m_error = std::current_exception();
        }
        m_done.fetch_add(1, std::memory_order_acq_rel);
        ticket = m_ticket.load(std::memory_order_acquire);
    }
}

void ThreadTeam::memberLoop(int member, std::uint32_t seen) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        std::uint32_t generation = m_generation.load(std::memory_order_acquire);
        if (generation == seen) {
            const Clock::time_point start = Clock::now();
            for (unsigned spins = 1; generation == seen; ++spins) {
                // Yielding, so that a thread of the team (or the caller) that the system
                // moved off its core while it holds an index gets it back at once.
                std::this_thread::yield();
                if (spins % 16 == 0 &&
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count() >
                        spinMicroseconds) {
                    std::unique_lock<std::mutex> lock(m_sleepMutex);
                    m_sleepers.fetch_add(1);
                    m_wake.wait(lock, [&] { return m_generation.load() != seen; });
                    m_sleepers.fetch_sub(1);
                }
                generation = m_generation.load(std::memory_order_acquire);
            }
        }
        if (m_stop.load()) return;
        seen = generation;
        work(generation, member);
    }
}

void ThreadTeam::run(std::size_t count, Call call, void* body) {
    if (count == 0) return;
    if (m_threads.empty() || count == 1 || count > kIndexMask) {
        for (std::size_t i = 0; i < count; ++i) call(body, 0, i);
        return;
    }
    m_call.store(call, std::memory_order_release);
    m_body.store(body, std::memory_order_release);
    m_done.store(0, std::memory_order_release);
    const std::uint32_t generation = m_generation.load(std::memory_order_relaxed) + 1;
    m_ticket.store(((generation & kGenerationMask) << (2 * kIndexBits)) |
                       (static_cast<std::uint64_t>(count) << kIndexBits),
                   std::memory_order_release);
    m_generation.store(generation);
    wakeSleepers();
    work(generation, 0);
    while (m_done.load(std::memory_order_acquire) < count) pause();
    if (m_error) {
        std::exception_ptr error;
        std::swap(error, m_error);
        std::rethrow_exception(error);
    }
}

}  // namespace OpenCVVelmora
