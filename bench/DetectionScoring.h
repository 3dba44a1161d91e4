#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

#include "PeerDetectors.h"
#include "detection/MarkerDesign.h"
#include "detection/MarkerDetector.h"

// Scoring the classic and the robust detector against OpenCV's aruco on the same pictures, with
// the same markers configured: every marker of an aruco dictionary is a design of our format
// (its bits inside a one-cell black ring), so both read the very same printed markers.

namespace VelmoraBench {

// The dictionary's markers as designs, in the dictionary's order (1 = white bit -> white cell),
// for dictionaries that are no family of ours (a dictionary file).
std::vector<OpenCVVelmora::MarkerDesign> designsOf(const cv::aruco::Dictionary& dictionary);

// A marker set as both sides configure it: aruco's dictionary and our designs of its markers.
struct MarkerFamily {
    cv::Ptr<cv::aruco::Dictionary> dictionary;
    std::vector<OpenCVVelmora::MarkerDesign> designs;
};
// One of aruco's predefined dictionaries by our family name ("aruco:DICT_5X5_1000"), with the
// designs the application itself configures for it (familyDesigns).
MarkerFamily arucoFamily(const std::string& name);
// A dictionary that is no family of ours, with designsOf its markers.
MarkerFamily dictionaryFamily(cv::Ptr<cv::aruco::Dictionary> dictionary);

// A dictionary stored as OpenCV's aruco samples write one (nmarkers, markersize, marker_N).
// Throws std::runtime_error naming the file when it cannot be read.
cv::Ptr<cv::aruco::Dictionary> readDictionaryFile(const std::string& path);

// A marker known to be in a picture: its index in the dictionary, centre and mean side, px.
struct TruthMarker {
    int index = 0;
    cv::Point2f centre;
    float side = 0;
};

// What one detector did on a set of pictures.
struct ModeScore {
    int found = 0;           // truth markers detected with their own id (each counted once)
    int falsePositives = 0;  // detections with no truth marker of that id at that place
    double ms = 0;           // summed per-picture time, the fastest of several runs
};

struct SetScore {
    int pictures = 0;
    int truth = 0;
    ModeScore classic;
    ModeScore robust;
    ModeScore aruco;
    ModeScore apriltag;  // only where the markers are AprilTag's tag36h11
    bool apriltagRan = false;
};

// The three detectors for one dictionary and one picture size (camera model as the application
// builds it: f = max(width, height), principal point at the centre, no distortion).
class DictionaryDetectors {
public:
    // `withAprilTag`: also AprilTag 3 (tag36h11, full-size quad search, one thread), for
    // pictures of tag36h11 markers.
    DictionaryDetectors(const MarkerFamily& family, cv::Size size, bool withAprilTag = false);

    // Runs all three on `rgba` (CV_8UC4) and adds their results to `score`; `timed` also
    // measures each one's time per frame.
    void evaluate(const cv::Mat& rgba, const std::vector<TruthMarker>& truth, bool timed,
                  SetScore& score);

    // One detector's work on `rgba` alone: 0 classic, 1 robust, 2 aruco, 3 AprilTag (with
    // their grey conversion, as ours include theirs).
    void runOne(int detector, const cv::Mat& rgba);

private:
    cv::Ptr<cv::aruco::Dictionary> dictionary_;
    std::vector<int> ids_;  // our id of each dictionary marker
    OpenCVVelmora::MarkerDetector classic_;
    OpenCVVelmora::MarkerDetector robust_;
    cv::Ptr<cv::aruco::DetectorParameters> parameters_;
    cv::Mat grey_;
    std::vector<int> arucoIds_;
    std::vector<std::vector<cv::Point2f>> arucoCorners_;
    std::vector<std::vector<cv::Point2f>> rejected_;
    std::unique_ptr<AprilTagPeer> apriltag_;
    std::vector<std::pair<int, cv::Point2f>> apriltagFound_;
};

// The fastest mean time of `run` over several short batches, ms: other load on the machine only
// ever adds time.
double fastestMs(const std::function<void()>& run);

}  // namespace VelmoraBench
