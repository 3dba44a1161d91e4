/*
 * Scores several marker detectors on the same pictures by comparing what they report with markers
 * whose place and identity are known. A family pairs an aruco dictionary with the equivalent
 * designs, and the detector set is built from it once per picture size. Each evaluation optionally
 * times the detectors, runs them once more, reduces their different outputs to an id and a centre,
 * and matches these against the truth. Results stay in the detectors and in member buffers that
 * the next run overwrites, so they must be read before another picture is processed. Scores are
 * added to the caller's totals, which therefore build up over a set of pictures.
 */
#include "DetectionScoring.h"

#include <optional>
#include <stdexcept>

#include "detection/MarkerFamilies.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "detection/MarkerGrid.h"
#include "detection/PinholeModel.h"

namespace VelmoraBench {

namespace {

struct Detection {
    int id;
    cv::Point2f centre;
};

// Matches detections to truth by place and id; a truth marker found twice counts once, and
// the second finding is no false positive either.
void score(const std::vector<TruthMarker>& truth, const std::vector<Detection>& detections,
           const std::function<bool(int detectedId, int truthIndex)>& sameMarker, ModeScore& out) {
    std::vector<char> seen(truth.size(), 0);
    // A detection at the right place with the wrong id is a false positive, and the truth marker
    // there stays unfound.
    for (const Detection& d : detections) {
        int hit = -1;
        for (std::size_t t = 0; t < truth.size(); ++t) {
            // The allowed distance grows with the marker: at a side of 50 px a centre 19 px off
            // matches and one 20 px off does not. If several truth markers qualify, the last in
            // the list wins.
            if (cv::norm(truth[t].centre - d.centre) < 0.4 * truth[t].side &&
                sameMarker(d.id, truth[t].index)) {
                hit = static_cast<int>(t);
            }
        }
        if (hit < 0) {
            ++out.falsePositives;
        } else if (!seen[static_cast<std::size_t>(hit)]) {
            seen[static_cast<std::size_t>(hit)] = 1;
            ++out.found;
        }
    }
}

std::vector<Detection> detectionsOf(const OpenCVVelmora::MarkerDetector& detector) {
    std::vector<Detection> out;
    for (const auto& m : detector.getFindMarkers()) {
        cv::Point2f c(0, 0);
        for (const cv::Point& p : m->points) c += cv::Point2f(p);
        // The factor 0.25 turns the sum into a mean only for markers with exactly four corner
        // points.
        out.push_back({m->id, c * 0.25f});
    }
    return out;
}

}  // namespace

std::vector<OpenCVVelmora::MarkerDesign> designsOf(const cv::aruco::Dictionary& dictionary) {
    std::vector<OpenCVVelmora::MarkerDesign> designs;
    const int n = dictionary.markerSize;
    for (int i = 0; i < dictionary.bytesList.rows; ++i) {
        // Each row of bytesList holds one marker, so a one-row slice selects marker i and the
        // designs keep the dictionary's order.
        const cv::Mat bits =
            cv::aruco::Dictionary::getBitsFromByteList(dictionary.bytesList.rowRange(i, i + 1), n);
        OpenCVVelmora::MarkerDesign design;
        design.gridSize = n;
        design.data.assign(static_cast<std::size_t>(n) * n, false);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                design.data[static_cast<std::size_t>(r) * n + c] = bits.at<uchar>(r, c) == 0;
        designs.push_back(std::move(design));
    }
    return designs;
}

cv::Ptr<cv::aruco::Dictionary> readDictionaryFile(const std::string& path) {
    cv::FileStorage file(path, cv::FileStorage::READ);
    auto dictionary = cv::makePtr<cv::aruco::Dictionary>();
    // The open check comes first and short-circuits, so the root node is read only from an opened
    // file.
    if (!file.isOpened() || !dictionary->readDictionary(file.root()))
        throw std::runtime_error("dictionary file '" + path + "' cannot be read");
    return dictionary;
}

MarkerFamily arucoFamily(const std::string& name) {
    const std::optional<int> id = OpenCVVelmora::arucoDictionaryId(name);
    if (!id) throw std::invalid_argument("no aruco dictionary is called '" + name + "'");
    return {cv::aruco::getPredefinedDictionary(*id), OpenCVVelmora::familyDesigns(name)};
}

MarkerFamily dictionaryFamily(cv::Ptr<cv::aruco::Dictionary> dictionary) {
    // The designs are built before the pointer is moved into the result; moving first would leave
    // nothing to dereference.
    std::vector<OpenCVVelmora::MarkerDesign> designs = designsOf(*dictionary);
    return {std::move(dictionary), std::move(designs)};
}

DictionaryDetectors::DictionaryDetectors(const MarkerFamily& family, cv::Size size,
                                         bool withAprilTag)
    : dictionary_(family.dictionary),
      classic_(cv::Mat(OpenCVVelmora::defaultCameraMatrix(size)), cv::Mat::zeros(1, 4, CV_64F),
               family.designs),
      robust_(cv::Mat(OpenCVVelmora::defaultCameraMatrix(size)), cv::Mat::zeros(1, 4, CV_64F),
              family.designs),
      parameters_(cv::aruco::DetectorParameters::create()) {
    // Both detectors are constructed alike from the same camera and designs, so these settings are
    // all that sets them apart.
    robust_.settings = OpenCVVelmora::MarkerDetector::robustSettings();
    if (withAprilTag) {
        apriltag_ = std::make_unique<AprilTagPeer>();
        apriltag_->setDecimate(1.0f);
    }
    // Entry i is the id of design i, and evaluate looks it up by a truth marker's dictionary
    // index, so the designs must be in dictionary order.
    for (const auto& design : family.designs) {
        ids_.push_back(OpenCVVelmora::designId(design));
    }
}

void DictionaryDetectors::evaluate(const cv::Mat& rgba, const std::vector<TruthMarker>& truth,
                                   bool timed, SetScore& out) {
    // Our ids are not unique over a large dictionary: a detection counts for a truth marker
    // whose design has the detected id.
    const auto ours = [this](int id, int index) {
        return index < static_cast<int>(ids_.size()) && ids_[static_cast<std::size_t>(index)] == id;
    };
    const auto theirs = [](int id, int index) { return id == index; };
    const auto runClassic = [&] { runOne(0, rgba); };
    const auto runRobust = [&] { runOne(1, rgba); };
    const auto runAruco = [&] { runOne(2, rgba); };
    const auto runAprilTag = [&] { runOne(3, rgba); };
    // Timing only adds to the ms sums. The single runs below provide the results to score, whether
    // or not timing took place.
    if (timed) {
        out.classic.ms += fastestMs(runClassic);
        out.robust.ms += fastestMs(runRobust);
        out.aruco.ms += fastestMs(runAruco);
        if (apriltag_) out.apriltag.ms += fastestMs(runAprilTag);
    }
    runClassic();
    runRobust();
    runAruco();
    score(truth, detectionsOf(classic_), ours, out.classic);
    score(truth, detectionsOf(robust_), ours, out.robust);
    std::vector<Detection> aruco;
    for (std::size_t i = 0; i < arucoIds_.size(); ++i) {
        const auto& c = arucoCorners_[i];
        // aruco reports four corners per marker, parallel to the ids; their mean is the centre.
        aruco.push_back({arucoIds_[i], (c[0] + c[1] + c[2] + c[3]) * 0.25f});
    }
    score(truth, aruco, theirs, out.aruco);
    if (apriltag_) {
        runAprilTag();
        std::vector<Detection> tags;
        for (const auto& [id, centre] : apriltagFound_) tags.push_back({id, centre});
        score(truth, tags, theirs, out.apriltag);
        out.apriltagRan = true;
    }
    out.pictures += 1;
    out.truth += static_cast<int>(truth.size());
}

void DictionaryDetectors::runOne(int detector, const cv::Mat& rgba) {
    if (detector == 0) {
        classic_.processFrame(rgba, 1.0f);
    } else if (detector == 1) {
        robust_.processFrame(rgba, 1.0f);
    } else if (detector == 3) {
        // Does nothing when the set was built without AprilTag.
        if (apriltag_) apriltag_->detectTags(rgba, apriltagFound_);
    } else {
        // Reached for 2 and for any other unlisted value. The conversion is inside the run so that
        // timing includes it.
        cv::cvtColor(rgba, grey_, cv::COLOR_RGBA2GRAY);
        cv::aruco::detectMarkers(grey_, dictionary_, arucoCorners_, arucoIds_, parameters_,
                                 rejected_);
    }
}

double fastestMs(const std::function<void()>& run) {
    // One run outside the measurement, so that first-time setup such as buffer allocation is not
    // timed.
    run();
    double best = 1e300;
    for (int batch = 0; batch < 5; ++batch) {
        const auto start = std::chrono::steady_clock::now();
        int runs = 0;
        double elapsed = 0;
        // The body runs before the test, so runs is at least 1 when dividing. A 4 ms run repeats
        // four times, reaching 16 ms, and the batch mean is 4 ms; a 20 ms run is measured once per
        // batch.
        do {
            run();
            ++runs;
            elapsed =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
        } while (elapsed < 15);
        best = std::min(best, elapsed / runs);
    }
    return best;
}

}  // namespace VelmoraBench
