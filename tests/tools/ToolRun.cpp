/*
 * Runs a tool as a child process and splits its stdout into parsed JSON lines and a count of the
 * rest. It also saves RGBA frames as pictures, going through BGR because imwrite expects that
 * order.
 */
#include "ToolRun.h"

#include <sstream>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace VelmoraToolsTest {

ToolResult runTool(const std::string& tool, const std::vector<std::string>& arguments) {
    std::vector<std::string> command{tool};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ToolResult result;
    // Fills only the base part; the two line fields are set below.
    static_cast<VelmoraTest::ProcessResult&>(result) = VelmoraTest::runProcess(command);
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // The false turns off exceptions, so bad text, an empty line included, gives a discarded
        // value.
        nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_discarded())
            ++result.otherLines;
        else
            result.lines.push_back(std::move(parsed));
    }
    return result;
}

void writeRgba(const std::filesystem::path& file, const cv::Mat& rgba) {
    cv::Mat bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    if (!cv::imwrite(file.string(), bgr)) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace VelmoraToolsTest
