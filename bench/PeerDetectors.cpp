/*
 * Wraps OpenCV's aruco module and the AprilTag C library so that both can be run on the same RGBA
 * frames. Each `detect` converts to grey, finds markers, estimates poses and returns only the
 * count; the poses themselves are not handed out. Grey images and the aruco result vectors live in
 * the objects and are reused from call to call, so one object must not be used by two threads at
 * once. The AprilTag side manages C memory by hand, which fixes the order of its cleanup steps.
 */
#include "PeerDetectors.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <apriltag/apriltag.h>
#include <apriltag/apriltag_pose.h>
#include <apriltag/tag36h11.h>
}

namespace VelmoraBench {

// Kept out of the header, so code including it needs no aruco headers. The vectors are outputs of
// `detect`, overwritten by later calls.
struct ArucoPeer::State {
    cv::Ptr<cv::aruco::Dictionary> dictionary =
        cv::aruco::getPredefinedDictionary(cv::aruco::DICT_5X5_1000);
    cv::Ptr<cv::aruco::DetectorParameters> parameters = cv::aruco::DetectorParameters::create();
    cv::Mat grey;
    std::vector<int> ids;
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<std::vector<cv::Point2f>> rejected;
    std::vector<cv::Vec3d> rvecs;
    std::vector<cv::Vec3d> tvecs;
};

ArucoPeer::ArucoPeer() : state_(std::make_unique<State>()) {}
// Defined here because `unique_ptr` can only delete `State` where the type is complete.
ArucoPeer::~ArucoPeer() = default;

PeerMarkerPicture ArucoPeer::markerPicture(int id, int cellPixels) const {
    const int cells = state_->dictionary->markerSize + 2;  // data bits plus the black border
    cv::Mat marker;
    // The side is a whole number of cells, so each cell gets the same width. For 5 x 5 bits and
    // `cellPixels` 10, that is 7 cells and 70 pixels; the white margin makes it 90, with an inset
    // of 10.
    cv::aruco::drawMarker(state_->dictionary, id, cells * cellPixels, marker, 1);
    PeerMarkerPicture picture;
    cv::copyMakeBorder(marker, picture.grey, cellPixels, cellPixels, cellPixels, cellPixels,
                       cv::BORDER_CONSTANT, cv::Scalar(255));
    picture.inset = cellPixels;
    return picture;
}

int ArucoPeer::detect(const cv::Mat& rgba, const cv::Mat& camMatrix, const cv::Mat& distCoeffs) {
    State& s = *state_;
    cv::cvtColor(rgba, s.grey, cv::COLOR_RGBA2GRAY);
    cv::aruco::detectMarkers(s.grey, s.dictionary, s.corners, s.ids, s.parameters, s.rejected);
    // Without markers the pose step is skipped, and `rvecs` and `tvecs` keep what an earlier frame
    // left there.
    if (!s.ids.empty())
        cv::aruco::estimatePoseSingleMarkers(s.corners, 1.0f, camMatrix, distCoeffs, s.rvecs,
                                             s.tvecs);
    return static_cast<int>(s.ids.size());
}

AprilTagPeer::AprilTagPeer() : family_(tag36h11_create()), detector_(apriltag_detector_create()) {
    if (family_ == nullptr || detector_ == nullptr) {
        // The destructor does not run when a constructor throws, so whichever half was created is
        // released here.
        if (detector_ != nullptr) apriltag_detector_destroy(detector_);
        if (family_ != nullptr) tag36h11_destroy(family_);
        throw std::runtime_error("AprilTag detector cannot be created");
    }
    // The detector keeps a pointer to the family, which must therefore outlive it.
    apriltag_detector_add_family(detector_, family_);
    detector_->quad_decimate = 2.0f;
    detector_->nthreads = 1;
}

AprilTagPeer::~AprilTagPeer() {
    // Detector first: destroying it still reaches into the registered family.
    apriltag_detector_destroy(detector_);
    tag36h11_destroy(family_);
}

PeerMarkerPicture AprilTagPeer::markerPicture(int id, int cellPixels) const {
    image_u8_t* tag = apriltag_to_image(family_, id);
    if (tag == nullptr) throw std::runtime_error("AprilTag picture cannot be drawn");
    // A view on the library's pixels, not a copy; `resize` must write its own picture before
    // `tag->buf` is freed.
    const cv::Mat cells(tag->height, tag->width, CV_8UC1, tag->buf,
                        static_cast<std::size_t>(tag->stride));
    PeerMarkerPicture picture;
    cv::resize(cells, picture.grey, cv::Size(), cellPixels, cellPixels, cv::INTER_NEAREST);
    // The library does not export image_u8_destroy; the picture is two malloc'ed blocks.
    std::free(tag->buf);
    std::free(tag);
    // The division by 2 comes before the scaling. For tag36h11, 10 cells in total and 8 at the
    // border leave 1 on each side, so `cellPixels` 10 gives an inset of 10.
    picture.inset = (family_->total_width - family_->width_at_border) / 2 * cellPixels;
    return picture;
}

// Applies from the next detection on and stays set, replacing the constructor's 2. At 2, a 640 x
// 480 frame is searched for quads at 320 x 240.
void AprilTagPeer::setDecimate(float decimate) { detector_->quad_decimate = decimate; }

void AprilTagPeer::detectTags(const cv::Mat& rgba,
                              std::vector<std::pair<int, cv::Point2f>>& found) {
    cv::cvtColor(rgba, grey_, cv::COLOR_RGBA2GRAY);
    // Borrows the pixels of `grey_`, with the row step as stride, so `grey_` must not change until
    // detection is done.
    image_u8_t image{grey_.cols, grey_.rows, static_cast<int32_t>(grey_.step[0]), grey_.data};
    zarray_t* detections = apriltag_detector_detect(detector_, &image);
    found.clear();
    for (int i = 0; i < zarray_size(detections); ++i) {
        apriltag_detection_t* d = nullptr;
        // Copies out a pointer, not the detection, which still belongs to the list. Id and centre
        // are therefore copied before the list is destroyed.
        zarray_get(detections, i, &d);
        found.emplace_back(d->id,
                           cv::Point2f(static_cast<float>(d->c[0]), static_cast<float>(d->c[1])));
    }
    apriltag_detections_destroy(detections);
}

int AprilTagPeer::detect(const cv::Mat& rgba, const cv::Mat& camMatrix) {
    cv::cvtColor(rgba, grey_, cv::COLOR_RGBA2GRAY);
    image_u8_t image{grey_.cols, grey_.rows, static_cast<int32_t>(grey_.step[0]), grey_.data};
    zarray_t* detections = apriltag_detector_detect(detector_, &image);
    const int found = zarray_size(detections);
    // Poses need the camera's focal lengths and principal point; without a matrix the count is
    // returned just the same.
    if (!camMatrix.empty()) {
        const cv::Matx33d K(camMatrix);
        for (int i = 0; i < found; ++i) {
            apriltag_detection_t* detection = nullptr;
            zarray_get(detections, i, &detection);
            // In order: the detection, the tag side, then fx, fy, cx and cy from the matrix.
            apriltag_detection_info_t info{detection, 1.0, K(0, 0), K(1, 1), K(0, 2), K(1, 2)};
            apriltag_pose_t pose{nullptr, nullptr};
            estimate_tag_pose(&info, &pose);
            // matd_destroy is not exported; a matrix is one malloc'ed block (data[] inline).
            std::free(pose.R);
            std::free(pose.t);
        }
    }
    // Must follow the pose loop, which reads the detections it frees; `found` was taken beforehand
    // and remains valid.
    apriltag_detections_destroy(detections);
    return found;
}

}  // namespace VelmoraBench
