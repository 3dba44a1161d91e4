#pragma once
// An RGBA texture of 8 bits per channel. Like GPU textures, its rows are stored bottom-up: row 0
// of `pixels` is the bottom row of the picture. Matrices (cv::Mat, CV_8UC4, bytes r, g, b, a) are
// top-down; MatToTexture / TextureToMat flip between the two.
// Renderers upload a texture again whenever its version() changed (Apply()).
#include <cstdint>
#include <span>
#include <vector>

#include <opencv2/core.hpp>

namespace Velmora {

struct Color32 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Color32&, const Color32&) = default;
};
static_assert(sizeof(Color32) == 4);

class Texture2D {
public:
    // Throws std::invalid_argument for a non-positive size.
    Texture2D(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    std::span<Color32> pixels() { return pixels_; }  // bottom-up rows
    std::span<const Color32> pixels() const { return pixels_; }

    // Marks the pixels changed so the renderer uploads them.
    void Apply() { ++version_; }
    std::uint64_t version() const { return version_; }

private:
    int width_, height_;
    std::vector<Color32> pixels_;
    std::uint64_t version_ = 1;
};

// Copies a CV_8UC4 matrix (row 0 at the top) into the texture (rows bottom-up) and calls Apply().
// `scratch`, when given, is used as the staging buffer (resized as needed). Throws
// std::invalid_argument naming both sizes when the matrix type or size differs from the texture's.
void MatToTexture(const cv::Mat& rgba, Texture2D& texture, std::vector<Color32>* scratch = nullptr);
void MatToTexture(const cv::Mat& rgba, Texture2D& texture, std::span<Color32> scratch);
// Copies the texture into `rgba` (allocated as rows = height, cols = width, CV_8UC4, row 0 at the
// top).
void TextureToMat(const Texture2D& texture, cv::Mat& rgba);

}  // namespace Velmora
