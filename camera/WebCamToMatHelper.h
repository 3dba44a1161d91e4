#pragma once
// WebCamToMatHelper: opens a device camera through the platform's camera capture service, waits
// frame by frame (up to timeoutFrameCount frames) for its first picture, and from then on hands
// out each new picture as an upright CV_8UC4 matrix (bytes r, g, b, a; row 0 at the top).
//
// Upright means: a quarter turn clockwise when the screen was in portrait (either way up) at the
// end of the start-up, then a flip chosen from the camera's facing, its reported rotation angle
// and the flipVertical / flipHorizontal switches. A change of screen orientation while open
// restarts the camera; the restart is reported through OnDisposedEvent then OnInitedEvent. So
// does a camera that starts delivering pictures of another size (a webcam that renegotiated): the
// matrices are made again for the new size, the feed stays open. A camera that fails while open
// (unplugged) is released and reported as CAMERA_DEVICE_LOST.
//
// Ownership and lifetime: the helper owns the camera feed, both frame matrices and the colour
// buffer and only lends them. A matrix returned by GetMat() stays valid (and is overwritten by
// every later GetMat()) until the next release: Dispose(), a new start-up or the helper's end.
// The buffer from GetBufferColors() stays valid until Dispose() or a start-up that replaces it.
// Everything runs on the engine's main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/CameraCapture.h"
#include "platform/Component.h"
#include "platform/Event.h"
#include "platform/Screen.h"
#include "platform/Task.h"
#include "platform/Texture2D.h"

namespace VelmoraSample {

class WebCamToMatHelper : public Velmora::ComponentOf<WebCamToMatHelper> {
public:
    enum class ErrorCode : std::int32_t {
        CAMERA_DEVICE_NOT_EXIST = 0,  // no camera is listed
        TIMEOUT = 1,                  // no first picture within timeoutFrameCount frames
        CAMERA_DEVICE_LOST = 2,       // the camera failed: could not be opened, or unplugged
    };
    using ErrorEvent = Velmora::Event<ErrorCode>;

    // Camera to open by name; absent or empty: the first listed device of the requested facing.
    std::optional<std::string> requestDeviceName;
    // Requested frame size in pixels; the device may deliver another size.
    std::int32_t requestWidth = 640;
    std::int32_t requestHeight = 480;
    // Facing to look for when no name is given; falls back to the first device.
    bool requestIsFrontFacing = false;
    // Added to the automatic flip: an upside-down flip, a left-right mirror.
    bool flipVertical = false;
    bool flipHorizontal = false;
    // Number of later engine frames to wait for the first camera picture; < 0 times out at once.
    std::int32_t timeoutFrameCount = 300;

    // Absent until Init() creates them empty, unless the scene wired them before.
    std::optional<Velmora::Event<>> OnInitedEvent;    // a start-up completed
    std::optional<Velmora::Event<>> OnDisposedEvent;  // the open camera was released
    std::optional<ErrorEvent> OnErrorOccurredEvent;   // a start-up failed, or the camera was lost

    WebCamToMatHelper() = default;
    // A copy takes the settings and events, not the camera or the matrices: it starts idle.
    WebCamToMatHelper(const WebCamToMatHelper& other);

    // Opens (or reopens) the camera with the current settings; ignored while a start-up runs.
    void Init();
    // Stores the four arguments into the settings, then Init(); ignored (arguments dropped)
    // while a start-up runs.
    void Init(std::optional<std::string> deviceName, std::int32_t requestWidth,
              std::int32_t requestHeight, bool requestIsFrontFacing);

    bool IsInited() const { return initDone; }
    // Forwarded to the feed when open; nothing otherwise.
    void Play();
    void Pause();
    void Stop();
    bool IsPlaying() const;
    // A new camera picture that GetMat() can hand out arrived in the current engine frame (false
    // unless open, and for a picture of another size until the restart for that size).
    bool DidUpdateThisFrame() const;
    // The feed when open, nullptr otherwise. Owned by the helper.
    Velmora::CameraFeed* GetCameraTexture() const;
    // The device opened last (chosen by facing, or by name: then the listed device of that name,
    // or a record of just the name, not front-facing); empty until a start-up chooses one.
    Velmora::CameraDevice GetCameraDevice() const { return cameraDevice; }
    // The staging buffer of the frame copy (width * height pixels), or nullptr. Owned by the
    // helper; a borrower must not change its length.
    std::vector<Velmora::Color32>* GetBufferColors() const { return colors.get(); }
    // The current frame, upright, or nullptr before the first start-up and after a release.
    // While open but not playing, the last frame returned, unchanged. Throws
    // std::invalid_argument naming both sizes when the camera's frame size no longer matches
    // the matrices; the helper's state is then unchanged.
    cv::Mat* GetMat();
    // Releases the camera and the matrices when open; drops the colour buffer in every state.
    // A start-up in progress goes on.
    void Dispose();

    // The orientation check, then the checks for a lost camera and a new frame size.
    void Update() override;

private:
    void init();
    Velmora::Task startUp();
    void flipMat(cv::Mat& mat) const;
    void dispose();
    void openCamera();
    void complete();
    void fail(ErrorCode code);
    void restartAtFrameSize();
    bool frameFits() const;
    void allocateFrame(int width, int height);
    void releaseFrame();
    void abandonStartUp();

    std::unique_ptr<Velmora::CameraFeed> cameraTexture;
    Velmora::CameraDevice cameraDevice;
    std::optional<cv::Mat> rgbaMat;
    std::optional<cv::Mat> rotatedRgbaMat;
    // Held by pointer so that a replacement is a new object, told apart from a kept one.
    std::unique_ptr<std::vector<Velmora::Color32>> colors;
    bool initWaiting = false;
    bool initDone = false;
    Velmora::ScreenOrientation screenOrientation = Velmora::ScreenOrientation::LandscapeLeft;
    Velmora::TaskHandle startUpTask;
};

}  // namespace VelmoraSample
