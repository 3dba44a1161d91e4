#include "app/Devices.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "detection/MarkerImage.h"
#include "platform/capture/V4L2Camera.h"
#include "platform/capture/VideoFileCamera.h"

namespace VelmoraApp {
namespace {

// Marker pictures of the synthetic room: pixels per cell; rows of up to five on a wall ahead,
// each turned a little, so that the objects show their sides in perspective.
constexpr int kCellPixels = 24;
constexpr Velmora::WallLayout kWall{.size = 0.16f,
                                    .gap = 0.06f,
                                    .distance = 1.0f,
                                    .perRow = 5,
                                    .tiltDegrees = 25.0f,
                                    .rollDegrees = 12.0f};
// Designs hung in the synthetic room at most: twenty rows of five already reach beyond its view,
// and each picture costs memory, so a list of thousands of designs would only fill the memory.
constexpr std::size_t kMaxWallDesigns = 100;

std::unique_ptr<Velmora::SyntheticCamera> CreateSynthetic(
    const std::vector<OpenCVVelmora::MarkerDesign>& designs,
    const std::shared_ptr<Velmora::VirtualDevice>& device) {
    std::vector<cv::Mat> pictures;
    const std::size_t hung = std::min(designs.size(), kMaxWallDesigns);
    for (std::size_t i = 0; i < hung; ++i) {
        pictures.push_back(OpenCVVelmora::drawMarkerImageRGBA(designs[i], kCellPixels));
    }
    // The first design twice, so that its pool of two objects shows both.
    if (!designs.empty()) pictures.push_back(pictures.front());
    auto markers = Velmora::HangOnWall(pictures, kWall);
    auto camera = std::make_unique<Velmora::SyntheticCamera>(std::move(markers), device);
    // Sway along the default path; the gyro screen switches to following the device.
    camera->followDevice = false;
    return camera;
}

// The V4L2 device that `wanted` names (a /dev path or a device name); empty: the first.
const Velmora::CameraDevice* FindV4L2Device(const std::vector<Velmora::CameraDevice>& devices,
                                            const std::vector<Velmora::V4L2Node>& nodes,
                                            const std::string& wanted) {
    if (devices.empty()) return nullptr;
    if (wanted.empty()) return &devices.front();
    for (const auto& device : devices) {
        if (device.name == wanted) return &device;
    }
    for (std::size_t i = 0; i < nodes.size() && i < devices.size(); ++i) {
        if (nodes[i].path == wanted) return &devices[i];
    }
    return nullptr;
}

}  // namespace

Devices CreateDevices(const LaunchOptions& options,
                      const std::vector<OpenCVVelmora::MarkerDesign>& designs, bool /*windowed*/) {
    Devices devices;
    devices.virtualDevice = std::make_shared<Velmora::VirtualDevice>();
    devices.log = std::make_shared<std::function<void(const std::string&)>>(
        [](const std::string& line) { std::cerr << "velmora: " << line << '\n'; });
    auto log = devices.log;
    auto logger = [log](const std::string& line) { (*log)(line); };

    CameraChoice::Kind kind = options.camera.kind;
    std::unique_ptr<Velmora::V4L2Camera> v4l2;
    if (kind == CameraChoice::Kind::Auto || kind == CameraChoice::Kind::V4L2) {
        const std::set<std::string> front(options.frontFacing.begin(), options.frontFacing.end());
        v4l2 = std::make_unique<Velmora::V4L2Camera>(front, logger);
        const auto listed = v4l2->Devices();
        const auto* device =
            FindV4L2Device(listed, Velmora::ListV4L2Nodes(), options.camera.argument);
        if (device != nullptr) {
            kind = CameraChoice::Kind::V4L2;
            if (!options.camera.argument.empty()) devices.requestDeviceName = device->name;
            devices.cameraChoice = "camera: V4L2 '" + device->name + "'" +
                                   (options.camera.kind == CameraChoice::Kind::Auto
                                        ? " (--camera auto: the first V4L2 webcam)"
                                        : "");
        } else if (kind == CameraChoice::Kind::V4L2) {
            throw UsageError(options.camera.argument.empty()
                                 ? "--camera v4l2: no V4L2 camera found"
                                 : "--camera v4l2:" + options.camera.argument +
                                       ": no such V4L2 camera");
        } else {
            kind = CameraChoice::Kind::Synthetic;  // auto, and no webcam
        }
    }

    switch (kind) {
        case CameraChoice::Kind::V4L2:
            devices.camera = std::move(v4l2);
            break;
        case CameraChoice::Kind::File:
            try {
                devices.camera = std::make_unique<Velmora::VideoFileCamera>(
                    options.camera.argument, Velmora::VideoPacing::SceneTime, logger);
            } catch (const std::exception& e) {
                throw UsageError(std::string("--camera file:") + options.camera.argument + ": " +
                                 e.what());
            }
            devices.cameraChoice = "camera: video file '" + options.camera.argument + "'";
            break;
        case CameraChoice::Kind::Auto:
        case CameraChoice::Kind::Synthetic: {
            auto synthetic = CreateSynthetic(designs, devices.virtualDevice);
            devices.synthetic = synthetic.get();
            devices.camera = std::move(synthetic);
            devices.cameraChoice = options.camera.kind == CameraChoice::Kind::Auto
                                       ? "camera: synthetic (--camera auto: no V4L2 webcam found)"
                                       : "camera: synthetic";
            if (designs.size() > kMaxWallDesigns) {
                devices.cameraChoice += " (its room shows the first " +
                                        std::to_string(kMaxWallDesigns) + " of " +
                                        std::to_string(designs.size()) + " designs)";
            }
            break;
        }
    }

    auto gyroscope = std::make_unique<Velmora::SimulatedGyroscope>(devices.virtualDevice);
    devices.simulatedGyroscope = gyroscope.get();
    devices.gyroscope = std::move(gyroscope);
    devices.description =
        devices.cameraChoice + ", gyroscope: simulated (arrow keys, WASD, Q/E, mouse drag)";
    return devices;
}

}  // namespace VelmoraApp
