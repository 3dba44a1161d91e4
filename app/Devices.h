#pragma once
// The camera and the gyroscope the launcher gives the engine, chosen from the command line.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/LaunchOptions.h"
#include "detection/MarkerDesign.h"
#include "platform/CameraCapture.h"
#include "platform/Gyroscope.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/sensors/SimulatedGyroscope.h"
#include "platform/sensors/VirtualDevice.h"

namespace VelmoraApp {

struct Devices {
    std::shared_ptr<Velmora::VirtualDevice> virtualDevice;
    std::unique_ptr<Velmora::CameraCapture> camera;
    std::unique_ptr<Velmora::Gyroscope> gyroscope;
    // Set when the camera is the synthetic one / the gyroscope the simulated one.
    Velmora::SyntheticCamera* synthetic = nullptr;
    Velmora::SimulatedGyroscope* simulatedGyroscope = nullptr;
    // The device the live screens should open by name (a chosen V4L2 camera), else by facing.
    std::optional<std::string> requestDeviceName;
    std::string cameraChoice;  // for the user: which camera is in use and why
    std::string description;   // for the user: which camera and gyroscope are in use
    // Where the cameras report device trouble (an unplugged webcam); the launcher points it at the
    // engine's log once the engine exists.
    std::shared_ptr<std::function<void(const std::string&)>> log;
};

// auto: the first V4L2 webcam, else the synthetic camera, which films the designs' marker pictures
// hanging in its room. Throws UsageError when the chosen camera cannot be used (no such device,
// unreadable video).
Devices CreateDevices(const LaunchOptions& options,
                      const std::vector<OpenCVVelmora::MarkerDesign>& designs, bool windowed);

}  // namespace VelmoraApp
