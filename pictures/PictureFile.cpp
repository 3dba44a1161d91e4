/*
 * Decodes a picture while stderr is redirected, and reports failures as PictureDecodeError. The
 * redirection works on the file descriptor, so it also covers libraries that bypass C++ streams,
 * and it affects the whole process.
 */
#include "pictures/PictureFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <opencv2/imgcodecs.hpp>

namespace VelmoraPictures {

QuietStderr::QuietStderr() {
    // Text buffered earlier must go out before the switch, or it would be lost in /dev/null.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Redirects only if the old descriptor was saved, since the destructor could not restore it
    // otherwise.
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
}

QuietStderr::~QuietStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}

cv::Mat decodePictureFile(const std::string& path) {
    cv::Mat picture;
    {
        QuietStderr quiet;
        try {
            picture = cv::imread(path, cv::IMREAD_COLOR);
        } catch (const cv::Exception& e) {
            // OpenCV refuses headers that claim more than its pixel limit (2^30 by default,
            // OPENCV_IO_MAX_IMAGE_PIXELS) with an assertion, before allocating anything.
            if (e.func.find("validateInputImageSize") != std::string::npos)
                throw PictureDecodeError("the picture is too large to decode");
            throw PictureDecodeError("cannot be decoded as a picture");
        } catch (const std::bad_alloc&) {
            throw PictureDecodeError("the picture is too large to decode");
        }
    }
    // imread reports a missing or unrecognised file by an empty matrix, not an exception.
    if (picture.empty()) throw PictureDecodeError("cannot be decoded as a picture");
    return picture;
}

}  // namespace VelmoraPictures
