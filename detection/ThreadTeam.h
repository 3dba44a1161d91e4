#pragma once

// The detector's threads; internal, not installed.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace OpenCVVelmora {

/// A fixed team of threads that runs one loop's indices at a time, the calling thread among
/// them. Each index is handed to whichever member is free, so a member the system delays holds
/// up one index, not a share.
///
/// Why not cv::parallel_for_: a frame runs a few short loops (tens of microseconds each) between
/// serial steps, and OpenCV's threads fall asleep between them; waking them took 50-100 us per
/// loop on the bench machine, as long as the loop itself. The team's threads wait spinning for
/// `spinMicroseconds` after each loop, so the next loop of the same frame starts at once, and
/// sleep after that: a spin long enough to bridge the gap between a camera's frames would keep
/// every thread busy for nothing.
class ThreadTeam {
public:
    ThreadTeam() = default;
    ~ThreadTeam();
    ThreadTeam(const ThreadTeam&) = delete;
    ThreadTeam& operator=(const ThreadTeam&) = delete;

    /// Members, the calling thread included; 1 until `resize`.
    int size() const { return static_cast<int>(m_threads.size()) + 1; }
    /// Starts or stops threads so that the team has `members` (at least 1) members. Allocates
    /// only when the number changes. Not while `run` is running.
    void resize(int members);

    /// Calls body(member, index) for every index below `count`, each exactly once, spread over
    /// the team; `member` (0 = the calling thread) lets the body use per-member scratch, as no
    /// two calls with one member run at once. Returns when every call has returned. If calls
    /// throw, one of the exceptions is rethrown here once all have finished. Allocates nothing.
    template <class Body>
    void run(std::size_t count, Body& body) {
        run(count, &ThreadTeam::callBody<Body>, &body);
    }

    /// How long an idle thread spins waiting for the next loop before it sleeps.
    static constexpr double spinMicroseconds = 250;

private:
    using Call = void (*)(void* body, int member, std::size_t index);
    template <class Body>
    static void callBody(void* body, int member, std::size_t index) {
        (*static_cast<Body*>(body))(member, index);
    }
    void run(std::size_t count, Call call, void* body);
    // A thread's life: loops from the generation after `seen` on, until stopped.
    void memberLoop(int member, std::uint32_t seen);
    // Runs indices of loop `generation` until none are left.
    void work(std::uint32_t generation, int member);
    void stopThreads();
    void wakeSleepers();

    // The ticket: the loop's generation (low 24 bits), its count and the next index (20 bits
    // each); larger loops run on the calling thread alone.
    static constexpr int kIndexBits = 20;
    static constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;
    static constexpr std::uint64_t kGenerationMask = (std::uint64_t{1} << 24) - 1;

    std::vector<std::thread> m_threads;
    std::atomic<std::uint64_t> m_ticket{0};
    std::atomic<std::uint32_t> m_generation{0};
    std::atomic<std::size_t> m_done{0};
    std::atomic<Call> m_call{nullptr};
    std::atomic<void*> m_body{nullptr};
    std::atomic<bool> m_stop{false};
    // Threads that stopped spinning wait here for the next generation.
    std::mutex m_sleepMutex;
    std::condition_variable m_wake;
    std::atomic<int> m_sleepers{0};
    std::mutex m_errorMutex;
    std::exception_ptr m_error;
};

}  // namespace OpenCVVelmora
