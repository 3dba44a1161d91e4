#pragma once

#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

namespace VelmoraPictures {

// Decoders (libpng, libjpeg, FFmpeg, GStreamer) print their own diagnostics straight to stderr;
// the tools and the application report every problem themselves in one line, so the process's
// stderr goes to /dev/null for the scope of one of these. Not for use while other threads may
// write to stderr.
class QuietStderr {
public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

// A picture that cannot be decoded; what() says why in a few words, without the file's name.
class PictureDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes the picture file at `path` as OpenCV's imread does with IMREAD_COLOR (8-bit BGR), with
// the decoders' own output kept off stderr. Throws PictureDecodeError when the file is no
// picture OpenCV can decode, or when its header claims more pixels than OpenCV decodes.
cv::Mat decodePictureFile(const std::string& path);

}  // namespace VelmoraPictures
