#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace VelmoraCalibration {

// True when the bytes start with the gzip magic number.
bool isGzip(std::string_view bytes);

// Inflates gzip data (one or more members, as zlib's gzopen writes and reads them). Throws
// std::runtime_error with a one-line reason when the data is corrupt or truncated, or would
// inflate to more than `maxBytes`; it stops there, so a small bomb costs little.
std::string gunzip(std::string_view bytes, std::size_t maxBytes);

}  // namespace VelmoraCalibration
