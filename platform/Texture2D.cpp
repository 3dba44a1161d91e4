/*
 * Copies pixels between OpenCV matrices, whose rows run top-down, and textures, whose rows run
 * bottom-up. Writing to a texture checks size and type first, flips the rows and finishes with
 * Apply; a scratch buffer, when given, receives the flipped rows before the texture does. Reading
 * back shapes the matrix to fit the texture instead of checking it.
 */
#include "platform/Texture2D.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace Velmora {

namespace {

std::string SizeText(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

void CheckMatrix(const cv::Mat& rgba, const Texture2D& texture) {
    if (rgba.type() != CV_8UC4 || rgba.dims != 2 || rgba.cols != texture.width() ||
        rgba.rows != texture.height()) {
        throw std::invalid_argument(
            "MatToTexture: the matrix is " + SizeText(rgba.cols, rgba.rows) + " of type " +
            cv::typeToString(rgba.type()) + " but the texture needs " +
            SizeText(texture.width(), texture.height()) + " of type CV_8UC4");
    }
}

// Row y of the matrix (top-down) becomes row height - 1 - y of `out` (bottom-up).
void CopyFlipped(const cv::Mat& rgba, std::span<Color32> out) {
    const std::size_t rowBytes = static_cast<std::size_t>(rgba.cols) * sizeof(Color32);
    for (int y = 0; y < rgba.rows; ++y) {
        // For a matrix of 3 rows and 4 columns, row 0 goes to pixel 8, row 1 to 4 and row 2 to 0.
        // Going row by row through ptr(y) also copes with matrices whose rows have padding between
        // them.
        const std::size_t target = static_cast<std::size_t>(rgba.rows - 1 - y) * rgba.cols;
        std::memcpy(out.data() + target, rgba.ptr(y), rowBytes);
    }
}

}  // namespace

Texture2D::Texture2D(int width, int height) : width_(width), height_(height) {
    // Must come before the resize: a negative size cast to std::size_t would turn into a huge
    // count.
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("Texture2D: the size " + SizeText(width, height) +
                                    " is not positive");
    }
    pixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}

void MatToTexture(const cv::Mat& rgba, Texture2D& texture, std::vector<Color32>* scratch) {
    CheckMatrix(rgba, texture);
    if (!scratch) {
        CopyFlipped(rgba, texture.pixels());
        texture.Apply();
        return;
    }
    // The matrix has been checked by now, so a mismatch throws without changing the caller's
    // vector. After this resize the span overload's size check holds.
    scratch->resize(texture.pixels().size());
    MatToTexture(rgba, texture, std::span<Color32>(*scratch));
}

void MatToTexture(const cv::Mat& rgba, Texture2D& texture, std::span<Color32> scratch) {
    CheckMatrix(rgba, texture);
    const std::size_t count = texture.pixels().size();
    if (scratch.size() != count) {
        throw std::invalid_argument("MatToTexture: the scratch buffer holds " +
                                    std::to_string(scratch.size()) + " pixels but the texture " +
                                    SizeText(texture.width(), texture.height()) + " needs " +
                                    std::to_string(count));
    }
    // The scratch buffer ends up holding the texture's rows (bottom-up), as the upload sees them.
    CopyFlipped(rgba, scratch);
    // memcpy requires that the scratch buffer does not overlap the texture's own pixels.
    std::memcpy(texture.pixels().data(), scratch.data(), count * sizeof(Color32));
    texture.Apply();
}

void TextureToMat(const Texture2D& texture, cv::Mat& rgba) {
    // Reallocates only when size or type differ, so a matching matrix keeps its buffer, and other
    // cv::Mat headers sharing it see the new pixels.
    rgba.create(texture.height(), texture.width(), CV_8UC4);
    const std::size_t rowBytes = static_cast<std::size_t>(texture.width()) * sizeof(Color32);
    const std::span<const Color32> pixels = texture.pixels();
    for (int y = 0; y < texture.height(); ++y) {
        const std::size_t source =
            static_cast<std::size_t>(texture.height() - 1 - y) * texture.width();
        std::memcpy(rgba.ptr(y), pixels.data() + source, rowBytes);
    }
}

}  // namespace Velmora
