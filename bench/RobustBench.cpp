// The robust preset beside the classic settings and OpenCV's aruco on synthetic scenes of the
// conditions real rooms bring (DICT_5X5_1000 markers, the same markers configured as designs).
// Counters: markers found, expected and false; the times are per frame.

#include <benchmark/benchmark.h>

#include <opencv2/aruco.hpp>

#include "DetectionScoring.h"
#include "RobustScenes.h"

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

BENCHMARK(BM_RobustScenes)
    ->ArgNames({"scene", "detector"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
