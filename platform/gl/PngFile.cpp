/*
 * Encodes a picture to PNG in memory and then writes the bytes to disk, so a failed encode leaves
 * an existing file untouched.
 */
#include "platform/gl/PngFile.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace Velmora {

void WritePng(const cv::Mat& rgba, const std::string& path) {
    if (rgba.empty() || rgba.type() != CV_8UC4) {
        throw std::invalid_argument("WritePng: expected a non-empty CV_8UC4 picture for '" + path +
                                    "'");
    }
    cv::Mat bgra;
    cv::cvtColor(rgba, bgra, cv::COLOR_RGBA2BGRA);  // OpenCV's codecs take b, g, r, a
    std::vector<unsigned char> png;
    if (!cv::imencode(".png", bgra, png)) {
        throw std::runtime_error("cannot encode the picture for '" + path + "' as PNG");
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    file.close();
    // One check covers opening, writing and closing, because stream errors persist. It follows
    // close(), which flushes buffered bytes and can itself fail on, say, a full disk.
    if (!file) throw std::runtime_error("cannot write the PNG file '" + path + "'");
}

}  // namespace Velmora
