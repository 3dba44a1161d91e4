#include "detection/ThreadTeam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using OpenCVVelmora::ThreadTeam;

namespace {

// Loops of every size up to a few times the team, one after another as a frame runs them: each
// index runs exactly once, never two at once on one member, and the team is idle in between.
TEST(ThreadTeamTest, RunsEveryIndexOnceOnOneMemberAtATime) {
    for (const int members : {1, 2, 5}) {
        ThreadTeam team;
        team.resize(members);
        ASSERT_EQ(team.size(), members);
        std::vector<std::atomic<int>> busy(static_cast<size_t>(members));
        for (size_t count = 0; count <= 17; ++count) {
            for (int repeat = 0; repeat < 20; ++repeat) {
                std::vector<std::atomic<int>> runs(count);
                bool overlapped = false;
                bool outside = false;
                auto body = [&](int member, size_t index) {
                    if (member < 0 || member >= members) {
                        outside = true;
                        return;
                    }
                    if (busy[static_cast<size_t>(member)].fetch_add(1) != 0) overlapped = true;
                    runs[index].fetch_add(1);
                    busy[static_cast<size_t>(member)].fetch_sub(1);
                };
                team.run(count, body);
                ASSERT_FALSE(outside);
                ASSERT_FALSE(overlapped) << members << " members, " << count << " indices";
                for (size_t i = 0; i < count; ++i) {
                    ASSERT_EQ(runs[i].load(), 1) << members << " members, index " << i;
                }
            }
        }
    }
}

// An index that throws: the others still run, the exception reaches the caller once all have
// returned, and the team runs the next loop as usual.
TEST(ThreadTeamTest, RethrowsAfterTheLoopAndCarriesOn) {
    ThreadTeam team;
    team.resize(4);
    std::atomic<int> ran{0};
    auto failing = [&](int, size_t index) {
        ran.fetch_add(1);
        if (index == 5) throw std::runtime_error("index 5");
    };
    EXPECT_THROW(team.run(12, failing), std::runtime_error);
    EXPECT_EQ(ran.load(), 12);
    ran = 0;
    auto counting = [&](int, size_t) { ran.fetch_add(1); };
    team.run(12, counting);
    EXPECT_EQ(ran.load(), 12);
}

// Teams made, resized and dropped at once, before their threads may even have started: no
// thread is left waiting (a hang here is the fault), and every size runs its loops.
TEST(ThreadTeamTest, ResizesAndStopsAtAnyMoment) {
    for (int round = 0; round < 50; ++round) {
        ThreadTeam team;
        team.resize(1 + round % 6);
        if (round % 3 == 0) continue;
        team.resize(1 + (round * 7) % 5);
        std::atomic<int> ran{0};
        auto counting = [&](int, size_t) { ran.fetch_add(1); };
        team.run(9, counting);
        EXPECT_EQ(ran.load(), 9);
    }
}

}  // namespace
