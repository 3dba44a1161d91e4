#pragma once

#include <string>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

#include "DetectionScoring.h"
#include "tests/support/MarkerScene.h"

// Synthetic scenes of the conditions real rooms bring, with DICT_5X5_1000 markers at known
// places, and pictures without any marker. Deterministic.

namespace VelmoraBench {

enum class SceneKind { Clean, UnevenLight, Dim, Small, MotionBlur };

struct SceneFrame {
    cv::Mat rgba;
    std::vector<TruthMarker> truth;
    cv::Mat camMatrix;                     // the camera that sees the markers
    std::vector<VelmoraTest::Pose> poses;  // of each truth marker, in the detector's marker frame
};

// The scene names as the benchmarks and the evaluation print them.
const char* sceneName(SceneKind kind);
const std::vector<SceneKind>& allSceneKinds();

// One frame of `kind`, its markers the dictionary's first ones: 16 markers of 0.6 of a grid
// cell over the benchmarks' cluttered background at 640 x 480, except Small (64 markers of
// about 54 px at 1280 x 720); Uneven light falls to a quarter across the frame, Dim is an
// exposure of 0.15 with sensor noise, Motion blur smears over 5 px.
SceneFrame makeScene(SceneKind kind, const cv::aruco::Dictionary& dictionary);

// Pictures without markers: cluttered backgrounds (also dimmed), a checkerboard and a page of
// text, at `size`.
std::vector<std::pair<std::string, cv::Mat>> markerFreePictures(cv::Size size);

}  // namespace VelmoraBench
