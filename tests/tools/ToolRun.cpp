#include "ToolRun.h"

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace VelmoraToolsTest {

namespace {

std::string quoted(const std::string& argument) {
    std::string q = "'";
    for (char c : argument) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("velmora-tools-test-" + std::to_string(::getpid()) + "-" +
             std::to_string(counter.fetch_add(1)));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& text) const {
    const auto file = path_ / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

ToolResult runTool(const std::string& tool, const std::vector<std::string>& arguments) {
    TempDir capture;
    std::string command = quoted(tool);
    for (const std::string& a : arguments) command += " " + quoted(a);
    command +=
        " >" + quoted((capture / "out").string()) + " 2>" + quoted((capture / "err").string());
    const int status = std::system(command.c_str());
    ToolResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readAll(capture / "out");
    result.err = readAll(capture / "err");
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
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
