// The robust preset beside the classic settings and OpenCV's aruco on synthetic scenes of the
// conditions real rooms bring (DICT_5X5_1000 markers, the same markers configured as designs).
// Counters: markers found, expected and false; the times are per frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include <opencv2/calib3d.hpp>

#include <opencv2/aruco.hpp>

#include "DetectionScoring.h"
#include "HeapCounter.h"
#include "RobustScenes.h"
#include "detection/MarkerDetector.h"
#include "detection/MarkerFamilies.h"
#include "detection/PinholeModel.h"

namespace {

// Arguments: scene kind, detector (0 classic, 1 robust, 2 aruco).
void BM_RobustScenes(benchmark::State& state) {
    // OpenCV's own parallel loops stay on one thread, so the detectors compare by work done, not
    // by cores used.
    cv::setNumThreads(1);
    const auto kind = VelmoraBench::allSceneKinds()[static_cast<std::size_t>(state.range(0))];
    const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_5X5_1000);
    const VelmoraBench::SceneFrame scene = VelmoraBench::makeScene(kind, *dictionary);
    VelmoraBench::DictionaryDetectors detectors(VelmoraBench::arucoFamily("aruco:DICT_5X5_1000"),
                                                scene.rgba.size());
    const int detector = static_cast<int>(state.range(1));
    // A detector value other than 0 or 1 counts as aruco, both here and in the choice of score
    // below; the two must stay in step.
    state.SetLabel(std::string(VelmoraBench::sceneName(kind)) + (detector == 0   ? ", classic"
                                                                 : detector == 1 ? ", robust"
                                                                                 : ", aruco"));
    // Drawing the scene comes before the loop and scoring after it, so neither enters the time per
    // frame.
    for (auto _ : state) detectors.runOne(detector, scene.rgba);
    VelmoraBench::SetScore score;
    detectors.evaluate(scene.rgba, scene.truth, false, score);
    const VelmoraBench::ModeScore& mine = detector == 0   ? score.classic
                                          : detector == 1 ? score.robust
                                                          : score.aruco;
    state.counters["found"] = mine.found;
    state.counters["expected"] = score.truth;
    state.counters["false"] = mine.falsePositives;
}

// Heap traffic per frame of the robust preset once it has seen a few frames of the scene.
void BM_RobustSteadyStateHeap(benchmark::State& state) {
    cv::setNumThreads(1);
    const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_5X5_1000);
    const auto kind = VelmoraBench::allSceneKinds()[static_cast<std::size_t>(state.range(0))];
    const VelmoraBench::SceneFrame scene = VelmoraBench::makeScene(kind, *dictionary);
    // The default camera for the frame size is enough here: the results read are heap counts and a
    // number of markers, not poses.
    const cv::Mat camera(OpenCVVelmora::defaultCameraMatrix(scene.rgba.size()));
    OpenCVVelmora::MarkerDetector detector(camera, cv::Mat::zeros(1, 4, CV_64F),
                                           OpenCVVelmora::familyDesigns("aruco:DICT_5X5_1000"));
    detector.settings = OpenCVVelmora::MarkerDetector::robustSettings();
    state.SetLabel(VelmoraBench::sceneName(kind));
    // The warm-up must use the same detector object as the counted frames, and the heap snapshot
    // must follow it, or first-frame allocations would be spread over the per-frame figures.
    for (int warmUp = 0; warmUp < 5; ++warmUp) detector.processFrame(scene.rgba, 1.0f);
    const VelmoraBench::HeapCounts before = VelmoraBench::heapCounts();
    for (auto _ : state) {
        detector.processFrame(scene.rgba, 1.0f);
        benchmark::DoNotOptimize(detector.getFindMarkers().data());
    }
    const VelmoraBench::HeapCounts after = VelmoraBench::heapCounts();
    // Read after the loop, when it holds the frames run: 3000 allocations over 1000 frames give 3
    // per frame.
    const double frames = static_cast<double>(state.iterations());
    state.counters["allocs/frame"] =
        static_cast<double>(after.allocations - before.allocations) / frames;
    state.counters["bytes/frame"] = static_cast<double>(after.bytes - before.bytes) / frames;
    state.counters["live growth/frame"] =
        static_cast<double>(after.liveBytes - before.liveBytes) / frames;
    state.counters["found"] = static_cast<double>(detector.getFindMarkers().size());
}

// The numbers index allSceneKinds(): 0 is Clean, 640 x 480 with 16 markers, and 3 is Small, 1280 x
// 720 with 64, so the runs differ in both frame size and marker count.
BENCHMARK(BM_RobustSteadyStateHeap)
    ->ArgNames({"scene"})
    ->Arg(0)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);

// Five scenes by three detectors give 15 runs. The scene numbers must stay below the size of
// allSceneKinds(), and a kind added there runs only once its number is added here.
BENCHMARK(BM_RobustScenes)
    ->ArgNames({"scene", "detector"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// Rotation error of the robust preset's poses against the true ones, for each pose solver it can
// use: the mean and the largest angle, degrees, of R_found^T R_true over the markers found.
// Arguments: scene kind, solver (0 SOLVEPNP_IPPE, 1 SOLVEPNP_ITERATIVE).
void BM_RobustPoseError(benchmark::State& state) {
    cv::setNumThreads(1);
    const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_5X5_1000);
    const auto kind = VelmoraBench::allSceneKinds()[static_cast<std::size_t>(state.range(0))];
    const VelmoraBench::SceneFrame scene = VelmoraBench::makeScene(kind, *dictionary);
    // This must be the camera the scene was laid out with, not the default one: a different matrix
    // would add a pose error that is not the solver's.
    OpenCVVelmora::MarkerDetector detector(scene.camMatrix, cv::Mat::zeros(1, 4, CV_64F),
                                           OpenCVVelmora::familyDesigns("aruco:DICT_5X5_1000"));
    detector.settings = OpenCVVelmora::MarkerDetector::robustSettings();
    // Set after the preset, because assigning the whole settings object would overwrite an earlier
    // choice.
    detector.settings.solvePnPMethod =
        state.range(1) == 0 ? cv::SOLVEPNP_IPPE : cv::SOLVEPNP_ITERATIVE;
    state.SetLabel(std::string(VelmoraBench::sceneName(kind)) +
                   (state.range(1) == 0 ? ", IPPE" : ", ITERATIVE"));
    for (auto _ : state) {
        detector.processFrame(scene.rgba, 1.0f);
        benchmark::DoNotOptimize(detector.getFindMarkers().data());
    }
    double sum = 0;
    double worst = 0;
    int posed = 0;
    for (const auto& marker : detector.getFindMarkers()) {
        // The design number doubles as the index of the true pose, since makeScene draws
        // dictionary marker i at poses[i]. A false detection beyond the scene's markers has no
        // truth to compare with: with 16 poses, design 40 is skipped.
        if (!marker->hasPose || marker->design < 0 ||
            static_cast<std::size_t>(marker->design) >= scene.poses.size()) {
            continue;
        }
        cv::Matx33d found;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) found(r, c) = marker->transformation(r, c);
        cv::Matx33d truth;
        cv::Rodrigues(scene.poses[static_cast<std::size_t>(marker->design)].rvec, truth);
        cv::Vec3d difference;
        // Equal rotations multiply to the identity, whose rotation vector is zero. Otherwise the
        // vector's length is the angle between them in radians, so a length of 0.0349 becomes
        // about 2 degrees.
        cv::Rodrigues(found.t() * truth, difference);
        const double degrees = cv::norm(difference) * 180 / CV_PI;
        sum += degrees;
        worst = std::max(worst, degrees);
        ++posed;
    }
    state.counters["posed"] = posed;
    // With no marker posed, both the mean and the largest error read 0, so they mean something
    // only beside a nonzero posed count.
    state.counters["mean deg"] = posed > 0 ? sum / posed : 0;
    state.counters["max deg"] = worst;
}

BENCHMARK(BM_RobustPoseError)
    ->ArgNames({"scene", "solver"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
