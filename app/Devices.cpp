#include "app/Devices.h"

#include "detection/MarkerImage.h"

namespace VelmoraApp {
namespace {

// Marker pictures of the synthetic room: pixels per cell, width in scene units, spacing.
constexpr int kCellPixels = 24;
constexpr float kMarkerSize = 0.16f;
constexpr float kWallDistance = 1.0f;
constexpr float kGap = 0.06f;

std::unique_ptr<Velmora::SyntheticCamera> CreateSynthetic(
    const std::vector<OpenCVVelmora::MarkerDesign>& designs,
    const std::shared_ptr<Velmora::VirtualDevice>& device) {
    std::vector<cv::Mat> pictures;
    for (const auto& design : designs) {
        pictures.push_back(OpenCVVelmora::drawMarkerImageRGBA(design, kCellPixels));
    }
    // The first design twice, so that its pool of two objects shows both.
    if (!designs.empty()) pictures.push_back(pictures.front());
    auto camera = std::make_unique<Velmora::SyntheticCamera>(
        Velmora::HangInRow(pictures, kMarkerSize, kWallDistance, kGap), device);
    // Sway along the default path; the gyro screen switches to following the device.
    camera->followDevice = false;
    return camera;
}

}  // namespace

Devices CreateDevices(const LaunchOptions& options,
                      const std::vector<OpenCVVelmora::MarkerDesign>& designs, bool /*windowed*/) {
    Devices devices;
    devices.virtualDevice = std::make_shared<Velmora::VirtualDevice>();

    switch (options.camera.kind) {
        case CameraChoice::Kind::Auto:
        case CameraChoice::Kind::Synthetic: {
            auto synthetic = CreateSynthetic(designs, devices.virtualDevice);
            devices.synthetic = synthetic.get();
            devices.camera = std::move(synthetic);
            devices.description = "camera: synthetic";
            break;
        }
        case CameraChoice::Kind::V4L2:
        case CameraChoice::Kind::File:
            throw UsageError("--camera: this camera kind is not available in this build");
    }

    auto gyroscope = std::make_unique<Velmora::SimulatedGyroscope>(devices.virtualDevice);
    devices.simulatedGyroscope = gyroscope.get();
    devices.gyroscope = std::move(gyroscope);
    devices.description += ", gyroscope: simulated (arrow keys, WASD, Q/E, mouse drag)";
    return devices;
}

}  // namespace VelmoraApp
