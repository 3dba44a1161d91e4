// Every input that once crashed, hung or broke the error contract of a fuzz target, replayed
// through the same code the target runs (fuzz/FuzzInputs.h). A contract break throws
// FuzzContractViolation; the readers' inputs must each be refused with their clean error.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "FuzzInputs.h"

namespace {

struct Target {
    const char* folder;
    std::function<std::string(VelmoraFuzz::Input)> run;
    bool mustBeRefused;  // a reader: every input here is a bad file
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.folder; }

class FuzzRegressions : public testing::TestWithParam<Target> {};

TEST_P(FuzzRegressions, ReplayCleanly) {
    const auto folder = std::filesystem::path(VELMORA_FUZZ_REGRESSIONS_DIR) / GetParam().folder;
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << folder;
    for (const auto& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        std::string error;
        ASSERT_NO_THROW(error = GetParam().run(bytes)) << input;
        if (GetParam().mustBeRefused) {
            EXPECT_FALSE(error.empty()) << input << " was accepted";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FuzzRegressions,
    testing::Values(Target{"process_frame",
                           [](VelmoraFuzz::Input in) {
                               VelmoraFuzz::runProcessFrame(in);
                               return std::string();
                           },
                           false},
                    Target{"detector_construction", VelmoraFuzz::runDetectorConstruction, false},
                    Target{"designs_file", VelmoraFuzz::runDesignsFile, true},
                    Target{"calibration_file", VelmoraFuzz::runCalibrationFile, true},
                    Target{"command_line", VelmoraFuzz::runCommandLine, true}),
    [](const testing::TestParamInfo<Target>& param) { return std::string(param.param.folder); });

// The frame that made cornerSubPix throw holds a marker that must still be found.
TEST(FuzzRegressions, TheSmallFrameStillShowsItsMarker) {
    std::ifstream in(std::filesystem::path(VELMORA_FUZZ_REGRESSIONS_DIR) / "process_frame" /
                         "marker-in-40x14-frame",
                     std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(VelmoraFuzz::runProcessFrame(bytes), 1);
}

}  // namespace
