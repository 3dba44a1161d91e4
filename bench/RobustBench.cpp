// The robust preset beside the classic settings and OpenCV's aruco on synthetic scenes of the
// conditions real rooms bring (DICT_5X5_1000 markers, the same markers configured as designs).
// Counters: markers found, expected and false; the times are per frame.

#include <benchmark/benchmark.h>

#include <algorithm>

#include <opencv2/aruco.hpp>

#include "DetectionScoring.h"
#include "HeapCounter.h"
#include "RobustScenes.h"
#include "detection/MarkerDetector.h"

namespace {

// Arguments: scene kind, detector (0 classic, 1 robust, 2 aruco).
void BM_RobustScenes(benchmark::State& state) {
    cv::setNumThreads(1);
    const auto kind = VelmoraBench::allSceneKinds()[static_cast<std::size_t>(state.range(0))];
    const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_5X5_1000);
    const VelmoraBench::SceneFrame scene = VelmoraBench::makeScene(kind, *dictionary);
    VelmoraBench::DictionaryDetectors detectors(dictionary, scene.rgba.size());
    const int detector = static_cast<int>(state.range(1));
    state.SetLabel(std::string(VelmoraBench::sceneName(kind)) + (detector == 0   ? ", classic"
                                                                 : detector == 1 ? ", robust"
                                                                                 : ", aruco"));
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
    const double f = std::max(scene.rgba.cols, scene.rgba.rows);
    const cv::Mat camera = (cv::Mat_<double>(3, 3) << f, 0, scene.rgba.cols * 0.5, 0, f,
                            scene.rgba.rows * 0.5, 0, 0, 1);
    OpenCVVelmora::MarkerDetector detector(camera, cv::Mat::zeros(1, 4, CV_64F),
                                           VelmoraBench::designsOf(*dictionary));
    detector.settings = OpenCVVelmora::MarkerDetector::robustSettings();
    state.SetLabel(VelmoraBench::sceneName(kind));
    for (int warmUp = 0; warmUp < 5; ++warmUp) detector.processFrame(scene.rgba, 1.0f);
    const VelmoraBench::HeapCounts before = VelmoraBench::heapCounts();
    for (auto _ : state) {
        detector.processFrame(scene.rgba, 1.0f);
        benchmark::DoNotOptimize(detector.getFindMarkers().data());
    }
    const VelmoraBench::HeapCounts after = VelmoraBench::heapCounts();
    const double frames = static_cast<double>(state.iterations());
    state.counters["allocs/frame"] =
        static_cast<double>(after.allocations - before.allocations) / frames;
    state.counters["bytes/frame"] = static_cast<double>(after.bytes - before.bytes) / frames;
    state.counters["live growth/frame"] =
        static_cast<double>(after.liveBytes - before.liveBytes) / frames;
    state.counters["found"] = static_cast<double>(detector.getFindMarkers().size());
}

BENCHMARK(BM_RobustSteadyStateHeap)
    ->ArgNames({"scene"})
    ->Arg(0)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_RobustScenes)
    ->ArgNames({"scene", "detector"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
