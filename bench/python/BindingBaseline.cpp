// The C++ side of the Python binding's overhead: MarkerDetector::processFrame on pictures given on
// the command line, read as velmora-detect reads them (BGR file, handed over as r, g, b, a).
// binding_overhead.py runs it beside velmora.Detector.detect on the same pictures. OpenCV runs on
// one thread.
//
//   velmora_bench_binding_baseline [--robust] [google benchmark flags] PICTURE...

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/CameraModel.h"
#include "detection/MarkerDetector.h"

namespace {

void processFrame(benchmark::State& state, const cv::Mat& rgba, bool robust) {
    const auto model = VelmoraCalibration::defaultCameraModel(rgba.size());
    OpenCVVelmora::MarkerDetector detector(model.camMatrix, model.distCoeffs);
    if (robust) detector.settings = OpenCVVelmora::MarkerDetector::robustSettings();
    for (auto _ : state) {
        detector.processFrame(rgba, 1.0f);
        benchmark::DoNotOptimize(detector.getFindMarkers().data());
    }
    state.counters["found"] = static_cast<double>(detector.getFindMarkers().size());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // One thread, as the Python side runs: OpenCV's pool on a loaded machine is mostly noise.
    cv::setNumThreads(1);
    bool robust = false;
    std::vector<std::string> pictures;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--robust") == 0) {
            robust = true;
        } else {
            pictures.emplace_back(argv[i]);
        }
    }
    if (pictures.empty()) {
        std::cerr << "usage: velmora_bench_binding_baseline [--robust] PICTURE...\n";
        return 2;
    }
    for (const std::string& path : pictures) {
        const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
        if (bgr.empty()) {
            std::cerr << "velmora_bench_binding_baseline: cannot read " << path << "\n";
            return 2;
        }
        cv::Mat rgba;
        cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
        benchmark::RegisterBenchmark(path.c_str(), [rgba, robust](benchmark::State& state) {
            processFrame(state, rgba, robust);
        })->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
