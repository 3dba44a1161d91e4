#include "camera/WebCamToMatHelper.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>

#include <opencv2/core.hpp>

#include "platform/Engine.h"
#include "platform/Log.h"

namespace VelmoraSample {

namespace {

std::string FlagText(bool flag) { return flag ? "True" : "False"; }

// Shortest text that reads back as the same value, never in exponent notation.
std::string DecimalText(double value) {
    char buffer[400];  // fixed notation of the largest double has 309 digits
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
    if (result.ec != std::errc()) return std::to_string(value);
    return std::string(buffer, result.ptr);
}

std::string SizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

WebCamToMatHelper::WebCamToMatHelper(const WebCamToMatHelper& other)
    : ComponentOf(other),
      requestDeviceName(other.requestDeviceName),
      requestWidth(other.requestWidth),
      requestHeight(other.requestHeight),
      requestIsFrontFacing(other.requestIsFrontFacing),
      flipVertical(other.flipVertical),
      flipHorizontal(other.flipHorizontal),
      timeoutFrameCount(other.timeoutFrameCount),
      OnInitedEvent(other.OnInitedEvent),
      OnDisposedEvent(other.OnDisposedEvent),
      OnErrorOccurredEvent(other.OnErrorOccurredEvent) {}

void WebCamToMatHelper::Init() {
    if (initWaiting) return;
    if (!OnInitedEvent) OnInitedEvent.emplace();
    if (!OnDisposedEvent) OnDisposedEvent.emplace();
    if (!OnErrorOccurredEvent) OnErrorOccurredEvent.emplace();
    init();
}

void WebCamToMatHelper::Init(std::optional<std::string> deviceName, std::int32_t width,
                             std::int32_t height, bool isFrontFacing) {
    if (initWaiting) return;
    requestDeviceName = std::move(deviceName);
    requestWidth = width;
    requestHeight = height;
    requestIsFrontFacing = isFrontFacing;
    Init();
}

void WebCamToMatHelper::Play() {
    if (initDone) cameraTexture->Play();
}

void WebCamToMatHelper::Pause() {
    if (initDone) cameraTexture->Pause();
}

void WebCamToMatHelper::Stop() {
    if (initDone) cameraTexture->Stop();
}

bool WebCamToMatHelper::IsPlaying() const { return initDone && cameraTexture->IsPlaying(); }

bool WebCamToMatHelper::DidUpdateThisFrame() const {
    return initDone && cameraTexture->DidUpdateThisFrame() && frameFits();
}

Velmora::CameraFeed* WebCamToMatHelper::GetCameraTexture() const {
    return initDone ? cameraTexture.get() : nullptr;
}

cv::Mat* WebCamToMatHelper::GetMat() {
    cv::Mat* current = rotatedRgbaMat ? &*rotatedRgbaMat : (rgbaMat ? &*rgbaMat : nullptr);
    if (!initDone || !cameraTexture->IsPlaying()) return current;

    const int width = cameraTexture->Width();
    const int height = cameraTexture->Height();
    if (rgbaMat->cols != width || rgbaMat->rows != height) {
        throw std::invalid_argument("WebCamToMatHelper.GetMat: the camera frame is " +
                                    SizeText(width, height) + " but the frame matrix is " +
                                    SizeText(rgbaMat->cols, rgbaMat->rows));
    }
    // The buffer is lent out; put its length right if a borrower changed it.
    const std::size_t pixelCount = static_cast<std::size_t>(width) * height;
    if (!colors) colors = std::make_unique<std::vector<Velmora::Color32>>(pixelCount);
    if (colors->size() != pixelCount) colors->resize(pixelCount);

    cameraTexture->GetPixels32(std::span<Velmora::Color32>(*colors));
    // rgbaMat is continuous and Color32 is exactly the four bytes r, g, b, a.
    std::memcpy(rgbaMat->data, colors->data(), pixelCount * sizeof(Velmora::Color32));

    if (!rotatedRgbaMat) {
        flipMat(*rgbaMat);
        return &*rgbaMat;
    }
    {
        // Transpose then mirror is the clockwise quarter turn; the temporary dies in this block.
        cv::Mat transposed;
        cv::transpose(*rgbaMat, transposed);
        cv::flip(transposed, *rotatedRgbaMat, 1);
    }
    flipMat(*rotatedRgbaMat);
    return &*rotatedRgbaMat;
}

void WebCamToMatHelper::Dispose() {
    if (initDone) dispose();
    colors.reset();
}

void WebCamToMatHelper::Update() {
    if (!initDone) return;
    if (engine().screen().orientation != screenOrientation) {
        init();
    } else if (!cameraTexture->Failure().empty()) {
        dispose();
        if (OnErrorOccurredEvent) OnErrorOccurredEvent->Invoke(ErrorCode::CAMERA_DEVICE_LOST);
    } else if (cameraTexture->DidUpdateThisFrame() && !frameFits()) {
        restartAtFrameSize();
    }
}

void WebCamToMatHelper::init() { startUpTask = StartTask(startUp()); }

Velmora::Task WebCamToMatHelper::startUp() {
    if (initDone) dispose();
    initWaiting = true;
    try {
        openCamera();
        if (!cameraTexture) {
            initWaiting = false;
            if (OnErrorOccurredEvent)
                OnErrorOccurredEvent->Invoke(ErrorCode::CAMERA_DEVICE_NOT_EXIST);
            co_return;
        }

        cameraTexture->Play();
        // Wider than the limit so that counting past the largest limit cannot overflow.
        std::int64_t initCount = 0;
        while (true) {
            if (initCount > timeoutFrameCount) {
                fail(ErrorCode::TIMEOUT);
                co_return;
            }
            if (cameraTexture->DidUpdateThisFrame()) break;
            // A device that cannot be opened will not deliver: no need to wait out the limit.
            if (!cameraTexture->Failure().empty()) {
                fail(ErrorCode::CAMERA_DEVICE_LOST);
                co_return;
            }
            ++initCount;
            co_await Velmora::NextFrame{};
        }
        complete();
    } catch (...) {
        abandonStartUp();
        throw;
    }
    if (OnInitedEvent) OnInitedEvent->Invoke();
}

void WebCamToMatHelper::openCamera() {
    Velmora::CameraCapture* capture = engine().services().cameraCapture;
    // Without a capture service there is no camera at all.
    const std::vector<Velmora::CameraDevice> devices =
        capture ? capture->Devices() : std::vector<Velmora::CameraDevice>{};

    if (requestDeviceName && !requestDeviceName->empty()) {
        // Passed on unchecked: an unknown name gives a feed that never delivers.
        if (capture) cameraTexture = capture->Open(*requestDeviceName, requestWidth, requestHeight);
        // The record is that of the device opened now, so the flip and the log describe it.
        const std::string feedName = cameraTexture ? cameraTexture->Name() : std::string();
        const auto listed =
            std::find_if(devices.begin(), devices.end(), [&](const Velmora::CameraDevice& d) {
                return d.name == *requestDeviceName || d.name == feedName;
            });
        cameraDevice =
            listed != devices.end() ? *listed : Velmora::CameraDevice{*requestDeviceName, false};
    } else {
        for (const Velmora::CameraDevice& device : devices) {
            if (device.isFrontFacing == requestIsFrontFacing) {
                cameraDevice = device;
                cameraTexture = capture->Open(device.name, requestWidth, requestHeight);
                break;
            }
        }
    }
    if (!cameraTexture && !devices.empty()) {
        cameraDevice = devices.front();
        cameraTexture = capture->Open(devices.front().name, requestWidth, requestHeight);
    }
}

// The end of a start-up once the first picture is in: the two log lines and the matrices.
void WebCamToMatHelper::complete() {
    const int width = cameraTexture->Width();
    const int height = cameraTexture->Height();
    Velmora::Log& log = engine().log();
    log.Write("name " + cameraTexture->Name() + " width " + std::to_string(width) + " height " +
              std::to_string(height) + " fps " + DecimalText(cameraTexture->RequestedFPS()));
    log.Write("videoRotationAngle " + std::to_string(cameraTexture->VideoRotationAngle()) +
              " videoVerticallyMirrored " + FlagText(cameraTexture->VideoVerticallyMirrored()) +
              " isFrongFacing " + FlagText(cameraDevice.isFrontFacing));

    allocateFrame(width, height);
    initWaiting = false;
    initDone = true;
}

// A start-up that got a feed but no picture: nothing was allocated.
void WebCamToMatHelper::fail(ErrorCode code) {
    cameraTexture->Stop();
    cameraTexture.reset();
    initWaiting = false;
    if (OnErrorOccurredEvent) OnErrorOccurredEvent->Invoke(code);
}

// The camera now delivers another size: the matrices are made again for it, as a restart would,
// but the feed stays open so that no picture is lost.
void WebCamToMatHelper::restartAtFrameSize() {
    engine().log().Write("camera frame size changed from " +
                         SizeText(rgbaMat->cols, rgbaMat->rows) + " to " +
                         SizeText(cameraTexture->Width(), cameraTexture->Height()));
    initDone = false;
    releaseFrame();
    if (OnDisposedEvent) OnDisposedEvent->Invoke();
    try {
        complete();
    } catch (...) {
        abandonStartUp();
        throw;
    }
    if (OnInitedEvent) OnInitedEvent->Invoke();
}

bool WebCamToMatHelper::frameFits() const {
    return rgbaMat && rgbaMat->cols == cameraTexture->Width() &&
           rgbaMat->rows == cameraTexture->Height();
}

void WebCamToMatHelper::allocateFrame(int width, int height) {
    if (width <= 0 || height <= 0) {
        throw std::runtime_error("WebCamToMatHelper: the camera reported a frame of " +
                                 SizeText(width, height));
    }
    const std::size_t pixelCount = static_cast<std::size_t>(width) * height;
    if (!colors || colors->size() != pixelCount) {
        colors = std::make_unique<std::vector<Velmora::Color32>>(pixelCount);
    }
    rgbaMat.emplace(height, width, CV_8UC4);
    screenOrientation = engine().screen().orientation;
    if (Velmora::IsPortrait(screenOrientation)) rotatedRgbaMat.emplace(width, height, CV_8UC4);
}

// Released explicitly: the frame memory goes now, not when the next start-up reallocates.
void WebCamToMatHelper::releaseFrame() {
    if (rgbaMat) {
        rgbaMat->release();
        rgbaMat.reset();
    }
    if (rotatedRgbaMat) {
        rotatedRgbaMat->release();
        rotatedRgbaMat.reset();
    }
}

// A start-up that failed part way must not leave Init blocked or a camera running.
void WebCamToMatHelper::abandonStartUp() {
    if (initDone) return;
    initWaiting = false;
    if (cameraTexture) {
        cameraTexture->Stop();
        cameraTexture.reset();
    }
    releaseFrame();
}

void WebCamToMatHelper::flipMat(cv::Mat& mat) const {
    const int angle = cameraTexture->VideoRotationAngle();
    bool reverseRows = false;
    bool reverseColumns = false;
    if (cameraDevice.isFrontFacing) {
        if (angle == 0 || angle == 90) reverseColumns = true;
        if (angle == 180 || angle == 270) reverseRows = true;
    } else if (angle == 180 || angle == 270) {
        reverseRows = true;
        reverseColumns = true;
    }
    if (flipVertical) reverseRows = !reverseRows;
    if (flipHorizontal) reverseColumns = !reverseColumns;

    if (reverseRows && reverseColumns) {
        cv::flip(mat, mat, -1);
    } else if (reverseRows) {
        cv::flip(mat, mat, 0);
    } else if (reverseColumns) {
        cv::flip(mat, mat, 1);
    }
}

void WebCamToMatHelper::dispose() {
    initWaiting = false;
    initDone = false;
    if (cameraTexture) {
        cameraTexture->Stop();
        cameraTexture.reset();
    }
    releaseFrame();
    if (OnDisposedEvent) OnDisposedEvent->Invoke();
}

}  // namespace VelmoraSample
