#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "tests/support/ProcessRun.h"

namespace VelmoraToolsTest {

struct ToolResult : VelmoraTest::ProcessResult {
    std::vector<nlohmann::json> lines;  // the lines of stdout that are JSON, parsed
    int otherLines = 0;                 // lines of stdout that are not JSON
};

// Runs the executable `tool` with `arguments` (each passed as one argument).
ToolResult runTool(const std::string& tool, const std::vector<std::string>& arguments);

// Runs the built velmora-detect.
inline ToolResult runDetect(const std::vector<std::string>& arguments) {
    return runTool(VELMORA_DETECT_EXE, arguments);
}

// Runs the built velmora-make-picture.
inline ToolResult runMakePicture(const std::vector<std::string>& arguments) {
    return runTool(VELMORA_MAKE_PICTURE_EXE, arguments);
}

// Writes an RGBA frame as a picture file (any format imwrite knows from the extension).
void writeRgba(const std::filesystem::path& file, const cv::Mat& rgba);

}  // namespace VelmoraToolsTest
