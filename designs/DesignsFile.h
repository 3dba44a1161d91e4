#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "detection/MarkerDesign.h"

namespace VelmoraDesigns {

// A designs file that cannot be used; the message names the file and the problem.
class DesignsFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the designs format:
//   {"designs": [{"gridSize": 5, "data": [true, false, ...]}, ...]}
// `data` is row-major with exactly gridSize * gridSize entries, each a boolean or the number 0 or
// 1 (true / 1 = black cell). Other keys are ignored, so the format can carry more per design.
// An empty "designs" list is valid (it recognises nothing). `source` names the text in messages.
// Throws DesignsFileError.
std::vector<OpenCVVelmora::MarkerDesign> parseDesigns(std::string_view text,
                                                      std::string_view source);

// A designs file holds at most this many bytes (some 300,000 5 x 5 designs), so that a wrong
// path (a device, a huge log) is refused quickly instead of read into memory.
inline constexpr std::size_t kMaxDesignsFileBytes = std::size_t{64} << 20;

// Reads and parses a designs file: a regular file of at most kMaxDesignsFileBytes. Throws
// DesignsFileError naming the file.
std::vector<OpenCVVelmora::MarkerDesign> readDesignsFile(const std::filesystem::path& path);

// A designs file in the format above, one grid row per line so that a person can see the
// pattern; parseDesigns reads it back to the same designs. Throws std::invalid_argument for a
// grid size outside 1..OpenCVVelmora::kMaxDesignGridSize and std::out_of_range for data shorter
// than gridSize^2.
std::string formatDesignsFile(const std::vector<OpenCVVelmora::MarkerDesign>& designs);

}  // namespace VelmoraDesigns
