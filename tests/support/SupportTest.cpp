// The test support that guards the machine: a run's output stays bounded and in memory, nothing
// a run starts outlives it, and a temporary folder goes with everything in it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ProcessRun.h"
#include "TempDir.h"

namespace {

using VelmoraTest::ProcessLimits;
using VelmoraTest::runProcess;

TEST(ProcessRun, GivesTheExitCodeAndBothStreamsApart) {
    const auto r = runProcess({"/bin/sh", "-c", "echo out; echo err >&2; read line; exit 3", "x"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    const auto missing = runProcess({"/no/such/program"});
    EXPECT_EQ(missing.exitCode, 127);
    EXPECT_NE(missing.err.find("cannot execute"), std::string::npos) << missing.err;
}

TEST(ProcessRun, AProgramThatNeverStopsWritingIsStoppedAtTheLimit) {
    ProcessLimits limits;
    limits.maxOutputBytes = 1 << 20;
    const auto r = runProcess({"/usr/bin/yes"}, limits);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.out.size(), limits.maxOutputBytes);
    EXPECT_NE(r.err.find("wrote more than 1048576 bytes"), std::string::npos) << r.err;
}

TEST(ProcessRun, AProgramPastItsTimeIsStoppedWithWhatItStarted) {
    VelmoraTest::TempDir dir;
    const auto marker = dir / "still-running";
    ProcessLimits limits;
    limits.timeout = std::chrono::milliseconds(200);
    // The child starts a grandchild that would write a file after the run is over.
    const auto r = runProcess(
        {"/bin/sh", "-c", "(sleep 0.5; touch '" + marker.string() + "') & sleep 30"}, limits);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_NE(r.err.find("ran longer than 200 ms"), std::string::npos) << r.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the grandchild outlived the run";
}

TEST(TempDir, IsFreshAndGoesWithEverythingInIt) {
    std::filesystem::path kept;
    {
        VelmoraTest::TempDir a, b;
        EXPECT_NE(a.path(), b.path());
        EXPECT_TRUE(std::filesystem::is_empty(a.path()));
        std::filesystem::create_directories(a / "inner" / "deeper");
        std::ofstream(a / "inner" / "deeper" / "file.bin") << "data";
        const auto file = a.write("notes.txt", "text");
        EXPECT_EQ(file, a / "notes.txt");
        EXPECT_EQ(std::filesystem::file_size(file), 4u);
        EXPECT_THROW(a.write("no/such/folder/file.txt", "x"), std::runtime_error);
        kept = a.path();
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
