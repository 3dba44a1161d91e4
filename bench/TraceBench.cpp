// The outline search alone, beside cv::findContours, on the images the detector traces: the
// fixed threshold of the classic settings and the adaptive one of the robust preset, of the
// cluttered benchmark frames. Counters: the contours kept and the points they hold.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "BenchFrames.h"
#include "detection/BuiltInDesign.h"
#include "detection/ContourTrace.h"
#include "detection/MarkerDetector.h"
#include "detection/MeanThreshold.h"

namespace {

struct TraceInput {
    cv::Mat binary;
    long long minPoints = 0;
};

// Arguments: width, height, threshold (0 fixed, as the classic settings; 1 adaptive, as the
// robust preset, on the image reduced to its search size).
TraceInput traceInput(benchmark::State& state) {
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const VelmoraBench::FrameLayout layout = VelmoraBench::makeLayout(size, 1);
    const cv::Mat frame = VelmoraBench::renderDesigns(layout, {OpenCVVelmora::builtInDesign()});
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
    TraceInput input;
    if (state.range(2) == 0) {
        cv::threshold(grey, input.binary, 127, 255, cv::THRESH_BINARY_INV);
        input.minPoints = size.width / 5;
        return input;
    }
    const OpenCVVelmora::MarkerDetector::Settings robust =
        OpenCVVelmora::MarkerDetector::robustSettings();
    int reduction = 1;
    while (std::max(size.width, size.height) / reduction > robust.searchMaxSide) reduction *= 2;
    cv::Mat search = grey;
    if (reduction > 1) {
        cv::resize(grey, search, size / reduction, 0, 0, cv::INTER_AREA);
    }
    const int side = std::max(search.cols, search.rows);
    const int block =
        std::max(3, static_cast<int>(std::lround(robust.adaptiveWindows.front() * side)) | 1);
    OpenCVVelmora::meanThresholdInverted(
        search, block, static_cast<int>(std::floor(robust.adaptiveOffset)), input.binary);
    input.minPoints = static_cast<long long>(*robust.minContourFraction * side);
    return input;
}

void reportContours(benchmark::State& state, const std::vector<std::vector<cv::Point>>& kept) {
    size_t points = 0;
    for (const auto& contour : kept) points += contour.size();
    state.counters["contours"] = static_cast<double>(kept.size());
    state.counters["points"] = static_cast<double>(points);
}

void BM_ContourTracer(benchmark::State& state) {
    const TraceInput input = traceInput(state);
    OpenCVVelmora::ContourTracer tracer;
    OpenCVVelmora::ContourTracer::Contours contours;
    for (auto _ : state) {
        tracer.trace(input.binary, contours, input.minPoints);
        benchmark::DoNotOptimize(contours.data());
    }
    reportContours(state, contours);
}

// What the tracer replaces: the whole list, then the short contours dropped.
void BM_FindContours(benchmark::State& state) {
    cv::setNumThreads(1);
    const TraceInput input = traceInput(state);
    std::vector<std::vector<cv::Point>> all;
    std::vector<std::vector<cv::Point>> kept;
    for (auto _ : state) {
        cv::findContours(input.binary, all, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
        kept.clear();
        for (auto& contour : all)
            if (static_cast<long long>(contour.size()) > input.minPoints)
                kept.push_back(std::move(contour));
        benchmark::DoNotOptimize(kept.data());
    }
    reportContours(state, kept);
}

void traceSets(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "adaptive"});
    for (const auto& [w, h] : {std::pair{640, 480}, {1280, 720}, {1920, 1080}})
        for (const int adaptive : {0, 1}) b->Args({w, h, adaptive});
}

}  // namespace

BENCHMARK(BM_ContourTracer)->Apply(traceSets);
BENCHMARK(BM_FindContours)->Apply(traceSets);
