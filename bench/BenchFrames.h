#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "PeerDetectors.h"
#include "detection/MarkerDesign.h"
#include "tests/support/MarkerScene.h"

namespace VelmoraBench {

// The geometry of one benchmark frame: the frame size, the camera that sees it and where each
// marker stands. Every detector under comparison gets its own markers drawn at these poses over
// the same background, so they all face the same scene.
struct FrameLayout {
    cv::Size size;
    cv::Mat camMatrix;   // f = max(width, height), principal point at the centre
    cv::Mat distCoeffs;  // four zeros
    std::vector<VelmoraTest::Pose> poses;
};

// `markerCount` markers in a grid over a frame of `size`, each turned and tilted differently,
// large enough for every detector compared. Deterministic.
FrameLayout makeLayout(cv::Size size, int markerCount);

// The cluttered background shared by all frames of `size`.
cv::Mat benchBackground(cv::Size size);

// The layout with marker i drawn as designs[i % designs.size()].
cv::Mat renderDesigns(const FrameLayout& layout,
                      const std::vector<OpenCVVelmora::MarkerDesign>& designs);

// The layout with marker i drawn as pictures[i % pictures.size()]: the black square of each
// picture covers the marker's outline exactly.
cv::Mat renderPictures(const FrameLayout& layout, const std::vector<PeerMarkerPicture>& pictures);

// `count` distinct 5 x 5 designs, none a rotation of another or of the built-in design,
// generated deterministically from `seed`.
std::vector<OpenCVVelmora::MarkerDesign> distinctRandomDesigns(int count, std::uint32_t seed);

}  // namespace VelmoraBench
