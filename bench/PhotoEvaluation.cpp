// velmora_eval_photos [PHOTO_SETS_DIR]: the classic and the robust detector beside OpenCV's aruco
// (default parameters, the same markers configured) on the shared real photo sets, on synthetic
// scenes of hard conditions, and on pictures without markers. Prints markdown tables: markers
// found, false positives and milliseconds per frame (single thread, the fastest of several runs).
// The photo sets live outside the project; without them only the synthetic tables are printed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/aruco.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "DetectionScoring.h"
#include "RobustScenes.h"
#include "VideoEvaluation.h"

namespace fs = std::filesystem;
using VelmoraBench::DictionaryDetectors;
using VelmoraBench::SetScore;
using VelmoraBench::TruthMarker;

namespace {

struct PhotoSet {
    const char* name;
    const char* folder;
    // The photos of the folder this set takes: those whose printed family mentions this.
    const char* family;
    VelmoraBench::MarkerFamily markers;
};

// Real markers in the photos that no reference lists (each missed by every reference detector),
// checked by eye on the annotated pictures: they count as found, not as false positives.
struct UnlistedMarker {
    const char* photo;
    int index;
    cv::Point2f centre;
    float side;
};
const UnlistedMarker kUnlisted[] = {
    {"34085369442_304b6bafd9_c.jpg", 0, {36.3f, 346.8f}, 16},   // left face of the left cube
    {"34139872896_defdb2f8d9_c.jpg", 0, {481.0f, 413.8f}, 30},  // tilted face below the rover
    {"img_02.jpg", 0, {269.5f, 91.0f}, 22},                     // the board's top marker
    {"diamondmarkers.png", 10, {330.3f, 335.5f}, 25},           // third diamond, left
    {"diamondmarkers.png", 11, {386.3f, 320.3f}, 25},           // third diamond, right
    {"34085369442_304b6bafd9_c.jpg", 0, {703.0f, 302.0f}, 17},  // side face, right cubes
    {"34085369442_304b6bafd9_c.jpg", 0, {748.2f, 113.8f}, 12},  // far cube, lowest face
    {"34085369442_304b6bafd9_c.jpg", 0, {654.0f, 110.2f}, 12},  // far cube, front face, left
    {"34085369442_304b6bafd9_c.jpg", 0, {698.5f, 94.2f}, 11},   // far cube, above the lowest
    {"34085369442_304b6bafd9_c.jpg", 0, {771.0f, 79.2f}, 11},   // farthest cube, front face
    {"33369213973_9d9bb4cc96_c.jpg", 0, {643.8f, 348.3f}, 21},  // top face, right, edge-on
    {"34085369442_304b6bafd9_c.jpg", 0, {476.1f, 332.3f}, 16},  // middle cube, front face
    {"34139872896_defdb2f8d9_c.jpg", 0, {301.2f, 385.4f}, 27},  // front cube, top face
    {"34139872896_defdb2f8d9_c.jpg", 0, {752.1f, 366.6f}, 31},  // right cube, top face
    {"33369213973_9d9bb4cc96_c.jpg", 0, {687.7f, 441.4f}, 26},  // right cube, left side face
    {"33369213973_9d9bb4cc96_c.jpg", 0, {737.2f, 366.3f}, 23},  // top faces on the right,
    {"33369213973_9d9bb4cc96_c.jpg", 0, {675.6f, 353.9f}, 22},  // edge-on
    {"33369213973_9d9bb4cc96_c.jpg", 0, {677.8f, 341.1f}, 22},
    {"33369213973_9d9bb4cc96_c.jpg", 0, {732.3f, 336.8f}, 21},
    {"33369213973_9d9bb4cc96_c.jpg", 0, {703.0f, 330.7f}, 21},
    {"34139872896_defdb2f8d9_c.jpg", 0, {702.3f, 378.5f}, 31},  // right cube, top face, front
    {"34139872896_defdb2f8d9_c.jpg", 0, {313.7f, 370.2f}, 30},  // top face behind the front cube
    {"34139872896_defdb2f8d9_c.jpg", 0, {600.5f, 347.5f}, 29},  // top face, middle
    {"33369213973_9d9bb4cc96_c.jpg", 0, {427.1f, 327.5f}, 19},  // top face, middle, edge-on
    {"34139872896_defdb2f8d9_c.jpg", 0, {463.4f, 382.7f}, 31},  // top face, left of the rover
    {"test_image_multiple_08.png", 58, {377.5f, 207.0f}, 20},   // the sign's tag, far side
};

void addTruth(std::vector<TruthMarker>& truth, int index, const std::vector<cv::Point2f>& c) {
    const cv::Point2f centre = (c[0] + c[1] + c[2] + c[3]) * 0.25f;
    float side = 0;
    for (int k = 0; k < 4; ++k) side += static_cast<float>(cv::norm(c[k] - c[(k + 1) % 4])) / 4;
    for (const TruthMarker& t : truth)
        if (t.index == index && cv::norm(t.centre - centre) < 0.3 * side) return;
    truth.push_back({index, centre, side});
}

// Every marker that the photo's references (ground truth, AprilTag, aruco) list, once.
std::vector<TruthMarker> truthOf(const nlohmann::json& reference, const std::string& photo) {
    std::vector<TruthMarker> truth;
    const auto addList = [&](const nlohmann::json& list) {
        for (const auto& m : list) {
            if (!m.contains("corners") || !m.contains("id")) continue;
            std::vector<cv::Point2f> corners;
            for (const auto& p : m["corners"])
                corners.emplace_back(p[0].get<float>(), p[1].get<float>());
            if (corners.size() == 4) addTruth(truth, m["id"].get<int>(), corners);
        }
    };
    for (const auto& [name, list] : reference["reference_detections"].items()) addList(list);
    if (reference.contains("source_ground_truth") &&
        reference["source_ground_truth"].contains("markers"))
        addList(reference["source_ground_truth"]["markers"]);
    for (const UnlistedMarker& u : kUnlisted)
        if (photo == u.photo) truth.push_back({u.index, u.centre, u.side});
    return truth;
}

cv::Mat readRgba(const fs::path& path) {
    const cv::Mat bgr = cv::imread(path.string(), cv::IMREAD_COLOR);
    if (bgr.empty()) throw std::runtime_error("cannot read " + path.string());
    cv::Mat rgba;
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    return rgba;
}

// The photo with every known marker painted over in the picture's median grey: what is left
// holds no marker, so whatever is detected there is false.
cv::Mat withoutMarkers(const cv::Mat& rgba, const std::vector<TruthMarker>& truth) {
    cv::Mat grey;
    cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
    std::vector<uchar> values(grey.datastart, grey.dataend);
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    const int median = values[values.size() / 2];
    cv::Mat out = rgba.clone();
    for (const TruthMarker& t : truth)
        cv::circle(out, t.centre, static_cast<int>(std::ceil(t.side * 1.1f)),
                   cv::Scalar(median, median, median, 255), cv::FILLED);
    return out;
}

void printHeader(const char* what) {
    std::printf(
        "\n| %s | pictures | markers | classic | robust | aruco | AprilTag | false (classic / "
        "robust / aruco / AprilTag) | ms classic | ms robust | ms aruco | ms AprilTag | robust / "
        "classic |\n",
        what);
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
}

void printRow(const std::string& name, const SetScore& s) {
    const double n = std::max(1, s.pictures);
    // AprilTag reads only its own tag36h11 markers.
    const std::string tagFound = s.apriltagRan ? std::to_string(s.apriltag.found) : "-";
    const std::string tagFalse = s.apriltagRan ? std::to_string(s.apriltag.falsePositives) : "-";
    char tagMs[32] = "-";
    if (s.apriltagRan && s.apriltag.ms > 0)
        std::snprintf(tagMs, sizeof tagMs, "%.2f", s.apriltag.ms / n);
    std::printf(
        "| %s | %d | %d | %d | %d | %d | %s | %d / %d / %d / %s | %.2f | %.2f | %.2f | %s | %.2f "
        "|\n",
        name.c_str(), s.pictures, s.truth, s.classic.found, s.robust.found, s.aruco.found,
        tagFound.c_str(), s.classic.falsePositives, s.robust.falsePositives, s.aruco.falsePositives,
        tagFalse.c_str(), s.classic.ms / n, s.robust.ms / n, s.aruco.ms / n, tagMs,
        s.classic.ms > 0 ? s.robust.ms / s.classic.ms : 0.0);
}

void accumulate(SetScore& total, const SetScore& s) {
    total.pictures += s.pictures;
    total.truth += s.truth;
    total.apriltagRan = total.apriltagRan || s.apriltagRan;
    for (auto [t, x] : {std::pair{&total.classic, &s.classic},
                        {&total.robust, &s.robust},
                        {&total.aruco, &s.aruco},
                        {&total.apriltag, &s.apriltag}}) {
        t->found += x->found;
        t->falsePositives += x->falsePositives;
        t->ms += x->ms;
    }
}

// Our two modes' time per frame with the set's photos taken one after another, as a camera
// delivers frames (the photo tables replay each photo on its own, whose data and branches the
// machine then learns): every photo's fastest over several rounds, ms, classic then robust.
struct InTurn {
    std::string set;
    double classic = 0;
    double robust = 0;
};

InTurn timeInTurn(const std::string& set,
                  const std::vector<std::unique_ptr<DictionaryDetectors>>& detectors,
                  const std::vector<cv::Mat>& frames) {
    InTurn out{set};
    for (int mode = 0; mode < 2; ++mode) {
        std::vector<double> fastest(frames.size(), 1e300);
        for (int round = 0; round < 20; ++round) {
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const auto start = std::chrono::steady_clock::now();
                detectors[i]->runOne(mode, frames[i]);
                fastest[i] = std::min(fastest[i], std::chrono::duration<double, std::milli>(
                                                      std::chrono::steady_clock::now() - start)
                                                      .count());
            }
        }
        double sum = 0;
        for (double ms : fastest) sum += ms;
        (mode == 0 ? out.classic : out.robust) = sum / std::max<std::size_t>(1, frames.size());
    }
    return out;
}

void evaluatePhotos(const fs::path& root) {
    const PhotoSet sets[] = {
        {"apriltag-testdata (tag36h11)", "apriltag-testdata", "tag36h11",
         VelmoraBench::arucoFamily("aruco:DICT_APRILTAG_36h11")},
        {"duckietown-dt-apriltags (tag36h11)", "duckietown-dt-apriltags", "tag36h11",
         VelmoraBench::arucoFamily("aruco:DICT_APRILTAG_36h11")},
        {"opencv-contrib-aruco-tutorial (DICT_6X6_250)", "opencv-contrib-aruco-tutorial",
         "DICT_6X6_250", VelmoraBench::arucoFamily("aruco:DICT_6X6_250")},
        {"opencv-contrib-aruco-tutorial (tutorial_dict.yml)", "opencv-contrib-aruco-tutorial",
         "custom",
         VelmoraBench::dictionaryFamily(VelmoraBench::readDictionaryFile(
             (root / "opencv-contrib-aruco-tutorial" / "tutorial_dict.yml").string()))},
        {"ubiquity-fiducials (DICT_5X5_1000)", "ubiquity-fiducials", "DICT_5X5_1000",
         VelmoraBench::arucoFamily("aruco:DICT_5X5_1000")},
    };
    printHeader("photo set");
    const VelmoraBench::MarkerFamily largest =
        VelmoraBench::arucoFamily("aruco:DICT_ARUCO_ORIGINAL");
    SetScore total;
    SetScore freeTotal;
    SetScore largeFree;
    std::vector<std::pair<std::string, SetScore>> markerFree;
    std::vector<InTurn> inTurn;
    for (const PhotoSet& set : sets) {
        std::vector<fs::path> references;
        for (const auto& entry : fs::directory_iterator(root / set.folder))
            if (entry.path().string().ends_with(".reference.json"))
                references.push_back(entry.path());
        std::sort(references.begin(), references.end());
        SetScore score;
        SetScore free;
        std::vector<std::unique_ptr<DictionaryDetectors>> setDetectors;
        std::vector<cv::Mat> frames;
        for (const fs::path& referencePath : references) {
            std::ifstream in(referencePath);
            const nlohmann::json reference = nlohmann::json::parse(in);
            if (reference["printed_family"].get<std::string>().find(set.family) ==
                std::string::npos)
                continue;
            const std::string photo = reference["image"].get<std::string>();
            const cv::Mat rgba = readRgba(root / set.folder / photo);
            const std::vector<TruthMarker> truth = truthOf(reference, photo);
            const bool tags = std::string(set.family) == "tag36h11";
            auto& detectors = *setDetectors.emplace_back(
                std::make_unique<DictionaryDetectors>(set.markers, rgba.size(), tags));
            detectors.evaluate(rgba, truth, true, score);
            frames.push_back(rgba);
            const cv::Mat painted = withoutMarkers(rgba, truth);
            detectors.evaluate(painted, {}, false, free);
            // The largest family there is, 1,024 designs: a chance match is as likely as it gets.
            DictionaryDetectors large(largest, rgba.size());
            large.evaluate(painted, {}, false, largeFree);
        }
        printRow(set.name, score);
        accumulate(total, score);
        markerFree.emplace_back(set.name, free);
        inTurn.push_back(timeInTurn(set.name, setDetectors, frames));
    }
    printRow("all photos", total);

    std::printf(
        "\n| photo set, its photos in turn (each photo's fastest of 20 rounds) | ms classic | ms "
        "robust | robust / classic |\n|---|---|---|---|\n");
    for (const InTurn& t : inTurn) {
        std::printf("| %s | %.2f | %.2f | %.2f |\n", t.set.c_str(), t.classic, t.robust,
                    t.classic > 0 ? t.robust / t.classic : 0.0);
    }

    printHeader("photos, markers painted out");
    for (const auto& [name, free] : markerFree) {
        printRow(name, free);
        accumulate(freeTotal, free);
    }
    printRow("all photos", freeTotal);
    printRow("all photos, DICT_ARUCO_ORIGINAL (1,024 designs)", largeFree);
}

void evaluateScenes() {
    const VelmoraBench::MarkerFamily family = VelmoraBench::arucoFamily("aruco:DICT_5X5_1000");
    printHeader("synthetic scene (DICT_5X5_1000)");
    for (const VelmoraBench::SceneKind kind : VelmoraBench::allSceneKinds()) {
        const VelmoraBench::SceneFrame scene = VelmoraBench::makeScene(kind, *family.dictionary);
        DictionaryDetectors detectors(family, scene.rgba.size());
        SetScore score;
        detectors.evaluate(scene.rgba, scene.truth, true, score);
        printRow(VelmoraBench::sceneName(kind), score);
    }

    printHeader("pictures without markers");
    const std::pair<const char*, const char*> dictionaries[] = {
        {"DICT_5X5_1000", "aruco:DICT_5X5_1000"},
        {"DICT_6X6_250", "aruco:DICT_6X6_250"},
        {"tag36h11", "aruco:DICT_APRILTAG_36h11"},
        {"DICT_4X4_1000", "aruco:DICT_4X4_1000"},
        {"DICT_ARUCO_ORIGINAL (1,024)", "aruco:DICT_ARUCO_ORIGINAL"}};
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(1280, 720)}) {
        const auto pictures = VelmoraBench::markerFreePictures(size);
        for (const auto& [name, familyName] : dictionaries) {
            DictionaryDetectors detectors(VelmoraBench::arucoFamily(familyName), size);
            SetScore score;
            for (const auto& picture : pictures)
                detectors.evaluate(picture.second, {}, false, score);
            printRow(std::string(name) + ", " + std::to_string(size.width) + " x " +
                         std::to_string(size.height),
                     score);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path(VELMORA_PHOTO_SETS_DIR);
    std::printf(
        "Detectors: classic (the default settings), robust (robustSettings()), OpenCV %s "
        "aruco (default parameters), AprilTag 3 (tag36h11 sets only, quad_decimate 1); single "
        "thread.\n",
        CV_VERSION);
    try {
        if (fs::is_directory(root)) {
            evaluatePhotos(root);
        } else {
            std::printf("\nPhoto sets not found at %s: skipped.\n", root.string().c_str());
        }
        evaluateScenes();
        VelmoraBench::evaluateVideo();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora_eval_photos: %s\n", e.what());
        return 2;
    }
    return 0;
}
