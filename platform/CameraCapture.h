#pragma once
// Camera capture: the device list and live feeds. Backends: V4L2 webcams, video files, the
// synthetic camera and scripted feeds (platform/capture).
//
// Frame boundaries come from the engine: at the start of every frame it calls
// CameraCapture::BeginFrame, and each open feed latches whether a new picture arrived since the
// previous engine frame (DidUpdateThisFrame) and which picture is the newest (GetPixels32).
// Everything here is called on the main thread; a backend may use its own thread internally and
// hand frames over in BeginFrame.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Texture2D.h"
#include "platform/Time.h"

namespace Velmora {

struct CameraDevice {
    std::string name;
    bool isFrontFacing = false;
    friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

class CameraFeed {
public:
    virtual ~CameraFeed() = default;

    // The feed's object name as the platform gives it (for logs).
    virtual std::string Name() const = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;  // keeps the device open, stops delivering
    virtual void Stop() = 0;   // releases the device until Play()
    virtual bool IsPlaying() const = 0;
    // A new picture arrived for the current engine frame (false while paused or stopped).
    virtual bool DidUpdateThisFrame() const = 0;
    // Size of the newest picture; 0 x 0 until the first picture arrived.
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Clockwise angle in degrees by which the picture must be turned to appear upright.
    virtual int VideoRotationAngle() const = 0;
    virtual bool VideoVerticallyMirrored() const = 0;
    // The frame rate that was requested of the device (0 when none was).
    virtual double RequestedFPS() const = 0;
    // Copies the newest picture, row 0 at the top, bytes r, g, b, a. Throws std::invalid_argument
    // (naming both sizes) when `out` does not hold exactly Width() * Height() pixels.
    virtual void GetPixels32(std::span<Color32> out) const = 0;
    // Why the device stopped delivering (unplugged, could not be opened), empty while it works.
    // A failed feed delivers no more pictures; opening it afresh is the way to try again.
    virtual std::string Failure() const { return {}; }
};

class CameraCapture {
public:
    virtual ~CameraCapture() = default;
    // The devices in the platform's order.
    virtual std::vector<CameraDevice> Devices() const = 0;
    // Creates a feed for the named device, asking for the given size (the device may deliver
    // another). The feed starts stopped. A name that matches no device gives a feed that never
    // delivers a picture (callers then time out), never an error.
    virtual std::unique_ptr<CameraFeed> Open(const std::string& deviceName, int requestedWidth,
                                             int requestedHeight) = 0;
    // Called by the engine at the start of every frame.
    virtual void BeginFrame(const FrameTime& time) = 0;
};

}  // namespace Velmora
