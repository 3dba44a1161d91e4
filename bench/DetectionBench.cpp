// processFrame against OpenCV's aruco and AprilTag 3 on the same scenes, the cost of many designs,
// and the heap traffic of a steady stream of frames. Counters show what each detector found, so a
// fast but blind run is visible at once.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchFrames.h"
#include "HeapCounter.h"
#include "PeerDetectors.h"
#include "detection/BuiltInDesign.h"
#include "detection/MarkerDetector.h"
#include "detection/MarkerFamilies.h"

namespace {

using VelmoraBench::FrameLayout;

// Arguments: width, height, markers, threads (1: cv::setNumThreads(1); 0: OpenCV's default).
FrameLayout layoutFor(benchmark::State& state) {
    cv::setNumThreads(state.range(3) == 1 ? 1 : -1);
    return VelmoraBench::makeLayout(
        cv::Size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))),
        static_cast<int>(state.range(2)));
}

void reportFound(benchmark::State& state, int found, std::size_t expected) {
    state.counters["found"] = found;
    state.counters["expected"] = static_cast<double>(expected);
}

void BM_Velmora(benchmark::State& state) {
    const FrameLayout layout = layoutFor(state);
    const cv::Mat frame = VelmoraBench::renderDesigns(layout, {OpenCVVelmora::builtInDesign()});
    OpenCVVelmora::MarkerDetector detector(layout.camMatrix, layout.distCoeffs);
    for (auto _ : state) {
        detector.processFrame(frame, 1.0f);
        benchmark::DoNotOptimize(detector.getFindMarkers().data());
    }
    reportFound(state, static_cast<int>(detector.getFindMarkers().size()), layout.poses.size());
}

// The robust preset on the classic benchmark's frames.
void BM_VelmoraRobust(benchmark::State& state) {
    const FrameLayout layout = layoutFor(state);
    const cv::Mat frame = VelmoraBench::renderDesigns(layout, {OpenCVVelmora::builtInDesign()});
    OpenCVVelmora::MarkerDetector detector(layout.camMatrix, layout.distCoeffs);
    detector.settings = OpenCVVelmora::MarkerDetector::robustSettings();
    for (auto _ : state) {
        detector.processFrame(frame, 1.0f);
        benchmark::DoNotOptimize(detector.getFindMarkers().data());
    }
    reportFound(state, static_cast<int>(detector.getFindMarkers().size()), layout.poses.size());
}

void BM_Aruco(benchmark::State& state) {
    const FrameLayout layout = layoutFor(state);
    VelmoraBench::ArucoPeer aruco;
    std::vector<VelmoraBench::PeerMarkerPicture> pictures;
    for (std::size_t i = 0; i < layout.poses.size(); ++i)
        pictures.push_back(aruco.markerPicture(static_cast<int>(i), 12));
    const cv::Mat frame = VelmoraBench::renderPictures(layout, pictures);
    int found = 0;
    for (auto _ : state) {
        found = aruco.detect(frame, layout.camMatrix, layout.distCoeffs);
        benchmark::DoNotOptimize(found);
    }
    reportFound(state, found, layout.poses.size());
}

void BM_AprilTag(benchmark::State& state) {
    const FrameLayout layout = layoutFor(state);
    VelmoraBench::AprilTagPeer apriltag;
    std::vector<VelmoraBench::PeerMarkerPicture> pictures;
    for (std::size_t i = 0; i < layout.poses.size(); ++i)
        pictures.push_back(apriltag.markerPicture(static_cast<int>(i), 10));
    const cv::Mat frame = VelmoraBench::renderPictures(layout, pictures);
    int found = 0;
    for (auto _ : state) {
        found = apriltag.detect(frame, layout.camMatrix);
        benchmark::DoNotOptimize(found);
    }
    reportFound(state, found, layout.poses.size());
}

// Arguments: width, height, markers, threads, designs configured. The markers in the frame are
// spread over the configured designs.
void BM_VelmoraDesigns(benchmark::State& state) {
    const FrameLayout layout = layoutFor(state);
    const auto designCount = static_cast<int>(state.range(4));
    const std::vector<OpenCVVelmora::MarkerDesign> designs =
        VelmoraBench::distinctRandomDesigns(designCount, 1024u);
    std::vector<OpenCVVelmora::MarkerDesign> shown;
    for (std::size_t i = 0; i < layout.poses.size(); ++i)
        shown.push_back(designs[(i * designs.size()) / layout.poses.size()]);
    const cv::Mat frame = VelmoraBench::renderDesigns(layout, shown);
    OpenCVVelmora::MarkerDetector detector(layout.camMatrix, layout.distCoeffs, designs);
    for (auto _ : state) {
        detector.processFrame(frame, 1.0f);
        benchmark::DoNotOptimize(detector.getFindMarkers().data());
    }
    reportFound(state, static_cast<int>(detector.getFindMarkers().size()), layout.poses.size());
}

// A 1,000-design family whose markers each show one flipped cell: with correction off nothing is
// found; with it on every candidate that passes the border check is compared with every design.
void BM_VelmoraFamilyCorrection(benchmark::State& state) {
    const FrameLayout layout = layoutFor(state);
    const auto designs = OpenCVVelmora::familyDesigns("aruco:DICT_6X6_1000");
    std::vector<OpenCVVelmora::MarkerDesign> shown;
    for (std::size_t i = 0; i < layout.poses.size(); ++i) {
        shown.push_back(designs[(i * designs.size()) / layout.poses.size()]);
        shown.back().data[i % shown.back().data.size()].flip();
    }
    const cv::Mat frame = VelmoraBench::renderDesigns(layout, shown);
    OpenCVVelmora::MarkerDetector detector(layout.camMatrix, layout.distCoeffs, designs);
    detector.settings.maxCorrectionBits = static_cast<int>(state.range(4));
    detector.processFrame(frame, 1.0f);  // builds the corrector once, outside the timing
    for (auto _ : state) {
        detector.processFrame(frame, 1.0f);
        benchmark::DoNotOptimize(detector.getFindMarkers().data());
    }
    reportFound(state, static_cast<int>(detector.getFindMarkers().size()), layout.poses.size());
}

// Heap traffic per frame once the detector has seen a few frames of the same size. No
// judgement here: "allocs/frame", "bytes/frame" and "live growth/frame" are for a reader.
void BM_VelmoraSteadyStateHeap(benchmark::State& state) {
    const FrameLayout layout = layoutFor(state);
    const cv::Mat frame = VelmoraBench::renderDesigns(layout, {OpenCVVelmora::builtInDesign()});
    OpenCVVelmora::MarkerDetector detector(layout.camMatrix, layout.distCoeffs);
    for (int warmUp = 0; warmUp < 5; ++warmUp) detector.processFrame(frame, 1.0f);
    const VelmoraBench::HeapCounts before = VelmoraBench::heapCounts();
    for (auto _ : state) {
        detector.processFrame(frame, 1.0f);
        benchmark::DoNotOptimize(detector.getFindMarkers().data());
    }
    const VelmoraBench::HeapCounts after = VelmoraBench::heapCounts();
    const double frames = static_cast<double>(state.iterations());
    state.counters["allocs/frame"] =
        static_cast<double>(after.allocations - before.allocations) / frames;
    state.counters["new/frame"] =
        static_cast<double>(after.newAllocations - before.newAllocations) / frames;
    state.counters["bytes/frame"] = static_cast<double>(after.bytes - before.bytes) / frames;
    state.counters["live growth/frame"] =
        static_cast<double>(after.liveBytes - before.liveBytes) / frames;
    reportFound(state, static_cast<int>(detector.getFindMarkers().size()), layout.poses.size());
}

// One pipeline stage alone, on the inputs the earlier stages produce for the frame, so that a
// change can be traced to the stage it speeds up. Arguments: width, height, markers, threads,
// stage (0 contours, 1 candidates, 2 identification and refinement, 3 pose).
void BM_VelmoraStage(benchmark::State& state) {
    using Detector = OpenCVVelmora::MarkerDetector;
    const FrameLayout layout = layoutFor(state);
    const cv::Mat frame = VelmoraBench::renderDesigns(layout, {OpenCVVelmora::builtInDesign()});
    Detector detector(layout.camMatrix, layout.distCoeffs);
    cv::Mat grey;
    cv::Mat threshold;
    cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
    cv::threshold(grey, threshold, 127, 255, cv::THRESH_BINARY_INV);
    const int minContourPoints = grey.cols / 5;
    Detector::Contours contours;
    detector.findContours(threshold, contours, minContourPoints);
    Detector::MarkerList candidates;
    detector.findCandidates(contours, candidates);
    const auto copyOf = [](const Detector::MarkerList& markers) {
        Detector::MarkerList copy;
        for (const auto& m : markers) copy.push_back(std::make_shared<OpenCVVelmora::Marker>(*m));
        return copy;
    };
    Detector::MarkerList identified = copyOf(candidates);
    detector.recognizeMarkers(grey, identified);

    Detector::Contours scratchContours;
    Detector::MarkerList scratch;
    for (auto _ : state) {
        switch (state.range(4)) {
            case 0:
                detector.findContours(threshold, scratchContours, minContourPoints);
                break;
            case 1:
                detector.findCandidates(contours, scratch);
                break;
            case 2:
                state.PauseTiming();
                scratch = copyOf(candidates);
                state.ResumeTiming();
                detector.recognizeMarkers(grey, scratch);
                break;
            default:
                detector.estimatePosition(identified);
                break;
        }
        benchmark::ClobberMemory();
    }
    std::vector<std::vector<cv::Point>> allContours;
    cv::findContours(threshold, allContours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    state.counters["all contours"] = static_cast<double>(allContours.size());
    state.counters["contours"] = static_cast<double>(contours.size());
    state.counters["candidates"] = static_cast<double>(candidates.size());
    reportFound(state, static_cast<int>(identified.size()), layout.poses.size());
}

void frameSets(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "markers", "threads"});
    for (const int threads : {1, 0})
        for (const auto& [w, h] : {std::pair{640, 480}, {1280, 720}, {1920, 1080}})
            for (const int markers : {1, 4, 16}) b->Args({w, h, markers, threads});
    b->Unit(benchmark::kMicrosecond);
}

void designSets(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "markers", "threads", "designs"});
    for (const auto& [w, h] : {std::pair{640, 480}, {1280, 720}, {1920, 1080}})
        for (const int designs : {1, 16, 1024}) b->Args({w, h, 16, 1, designs});
    b->Unit(benchmark::kMicrosecond);
}

// The costliest valid settings on a frame of many candidates: three adaptive passes with
// offset 1, no outline bound, every candidate kept, 29 px per cell for a 32-cell design. The
// canonical image's bounded side keeps this within a few times the default's cost (it took
// seconds with a 986 px canonical image).
void BM_VelmoraCostliestSettings(benchmark::State& state) {
    cv::setNumThreads(1);
    const int cell = 16;
    cv::Mat frame(416, 379, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    for (int y = 0; y < frame.rows; y += cell)
        for (int x = 0; x < frame.cols; x += cell)
            if ((x / cell + y / cell) % 2)
                cv::rectangle(frame, cv::Rect(x + 2, y + 2, cell - 4, cell - 4),
                              cv::Scalar(0, 0, 0, 255), cv::FILLED);
    OpenCVVelmora::MarkerDesign design;
    design.gridSize = 32;
    for (int i = 0; i < 32 * 32; ++i) design.data.push_back((i * 7919) % 3 == 0);
    const cv::Mat cam = (cv::Mat_<double>(3, 3) << 416, 0, 190, 0, 416, 208, 0, 0, 1);
    OpenCVVelmora::MarkerDetector detector(cam, cv::Mat::zeros(4, 1, CV_64F),
                                           std::vector<OpenCVVelmora::MarkerDesign>{design});
    if (state.range(0)) {
        detector.settings.adaptiveWindows = {0.01f, 0.03f, 0.1f};
        detector.settings.adaptiveOffset = 1;
        detector.settings.minContourFraction = 0.0f;
        detector.settings.removeNearCandidates = false;
        detector.settings.canonicalCellPixels = 29;
    }
    for (auto _ : state) detector.processFrame(frame, 1);
    state.SetLabel(state.range(0) ? "costliest settings" : "default settings");
}

BENCHMARK(BM_Velmora)->Apply(frameSets);
BENCHMARK(BM_VelmoraRobust)->Apply(frameSets);
BENCHMARK(BM_Aruco)->Apply(frameSets);
BENCHMARK(BM_AprilTag)->Apply(frameSets);
BENCHMARK(BM_VelmoraDesigns)->Apply(designSets);
BENCHMARK(BM_VelmoraCostliestSettings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VelmoraFamilyCorrection)->Apply([](benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "markers", "threads", "correction"});
    for (const int bits : {0, 2}) b->Args({1280, 720, 16, 1, bits});
    b->Unit(benchmark::kMicrosecond);
});
BENCHMARK(BM_VelmoraStage)
    ->ArgNames({"w", "h", "markers", "threads", "stage"})
    ->ArgsProduct({{640}, {480}, {16}, {1}, {0, 1, 2, 3}})
    ->ArgsProduct({{1920}, {1080}, {16}, {1}, {0, 1, 2, 3}})
    ->ArgsProduct({{640}, {480}, {1}, {1}, {0}})
    ->ArgsProduct({{1920}, {1080}, {1}, {1}, {0}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VelmoraSteadyStateHeap)
    ->ArgNames({"w", "h", "markers", "threads"})
    ->Args({1280, 720, 16, 1})
    ->Args({1280, 720, 16, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
