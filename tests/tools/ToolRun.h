#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace VelmoraToolsTest {

// A fresh directory under the system temp directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Writes `text` into a file of the directory and returns its path.
    std::filesystem::path write(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path path_;
};

struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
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
