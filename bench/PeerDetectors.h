#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

// The two established detectors the benchmarks compare against, each with its own marker family.
// Both take the same RGBA frames as MarkerDetector and include the grey conversion in their work,
// as MarkerDetector does.

struct apriltag_detector;
struct apriltag_family;

namespace VelmoraBench {

// A printable marker of a peer family: grey picture with a white quiet zone, and how far the
// outer corners of the black square lie inside the picture on each side, in pixels.
struct PeerMarkerPicture {
    cv::Mat grey;
    int inset = 0;
};

// OpenCV's aruco (contrib), DICT_5X5_1000, default parameters; poses with
// estimatePoseSingleMarkers at marker side 1, like MarkerDetector.
class ArucoPeer {
public:
    ArucoPeer();
    ~ArucoPeer();

    // Marker `id` with `cellPixels` per bit cell and a one-cell quiet zone.
    PeerMarkerPicture markerPicture(int id, int cellPixels) const;

    // Detects and poses the markers of `rgba` (CV_8UC4); returns how many were found.
    int detect(const cv::Mat& rgba, const cv::Mat& camMatrix, const cv::Mat& distCoeffs);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// AprilTag 3, family tag36h11, quad_decimate 2, one thread; with a camera matrix, each tag is
// posed with the library's estimate_tag_pose (tag side 1), as MarkerDetector poses its markers.
class AprilTagPeer {
public:
    AprilTagPeer();
    ~AprilTagPeer();
    AprilTagPeer(const AprilTagPeer&) = delete;
    AprilTagPeer& operator=(const AprilTagPeer&) = delete;

    // Tag `id` with `cellPixels` per bit cell; the family's picture carries its own quiet zone.
    PeerMarkerPicture markerPicture(int id, int cellPixels) const;

    // Detects the tags of `rgba` (CV_8UC4), and poses them when `camMatrix` (3 x 3 CV_64FC1) is
    // given; returns how many were found.
    int detect(const cv::Mat& rgba, const cv::Mat& camMatrix = cv::Mat());
    // The tags of `rgba` (CV_8UC4), each tag's id and centre in `found` (cleared first).
    void detectTags(const cv::Mat& rgba, std::vector<std::pair<int, cv::Point2f>>& found);
    // Fraction the quads are searched at (the library's quad_decimate): 1 full size, 2 half.
    void setDecimate(float decimate);

private:
    apriltag_family* family_ = nullptr;
    apriltag_detector* detector_ = nullptr;
    cv::Mat grey_;
};

}  // namespace VelmoraBench
