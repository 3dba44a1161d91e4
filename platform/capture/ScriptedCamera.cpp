/*
 * Plays back scripted camera behaviour frame by frame. Open creates a state shared by the camera
 * and the feed it returns: the feed writes its play state and call counts there, and BeginFrame
 * reads the play state, asks the script's arrival rule and picture source, and latches the result.
 * Scripts are held by shared pointer and read at use, so edits reach feeds that already use them.
 * The camera keeps the states after their feeds are gone, which lets Openings() still report on
 * them.
 */
#include "platform/capture/ScriptedCamera.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/capture/FeedBase.h"

namespace Velmora {

// `sincePlay` restarts when a halted feed plays again, while `playingFrames` keeps counting over
// pauses and stops. Play for 3 frames, pause, play for 1: sincePlay is 1 and playingFrames is 4.
struct ScriptedCamera::FeedState : Velmora::FeedState {
    ScriptedFeedRecord record;           // its `destroyed` is filled in by Openings()
    std::shared_ptr<FeedScript> script;  // null: the feed never delivers
    std::int64_t sincePlay = 0;
    std::int64_t playingFrames = 0;
};

namespace {

using ScriptedState = ScriptedCamera::FeedState;

class ScriptedFeed : public FeedBase<ScriptedState> {
public:
    using FeedBase::FeedBase;

    std::string Name() const override {
        if (state_->script && !state_->script->objectName.empty()) {
            return state_->script->objectName;
        }
        return state_->name;
    }
    // Every call is recorded, also those that change nothing.
    void Play() override {
        ++state_->record.playCount;
        FeedBase::Play();
    }
    void Pause() override {
        ++state_->record.pauseCount;
        FeedBase::Pause();
    }
    void Stop() override {
        ++state_->record.stopCount;
        FeedBase::Stop();
    }
    int VideoRotationAngle() const override {
        return state_->script ? state_->script->rotationAngle : 0;
    }
    bool VideoVerticallyMirrored() const override {
        return state_->script && state_->script->verticallyMirrored;
    }
    double RequestedFPS() const override {
        return state_->script ? state_->script->requestedFPS : 0.0;
    }
    std::string Failure() const override {
        return state_->script ? state_->script->failure : std::string();
    }

private:
    // Reached only when a feed that was not playing starts, so a repeated Play does not restart
    // the script's count.
    void OnPlay() override { state_->sincePlay = 0; }
};

}  // namespace

ArrivalRule ArriveEveryFrame() {
    return [](const ScriptedFrameContext&) { return true; };
}

ArrivalRule ArriveNever() {
    return [](const ScriptedFrameContext&) { return false; };
}

ArrivalRule ArriveFrom(std::int64_t n) {
    return [n](const ScriptedFrameContext& c) { return c.sincePlay >= n; };
}

ArrivalRule ArriveAt(std::vector<std::int64_t> sincePlayFrames) {
    return [frames = std::move(sincePlayFrames)](const ScriptedFrameContext& c) {
        // The list needs no order, duplicates change nothing, and an empty list means no arrival.
        return std::find(frames.begin(), frames.end(), c.sincePlay) != frames.end();
    };
}

ArrivalRule ArriveEvery(std::int64_t period) {
    if (period <= 0) {
        throw std::invalid_argument("ArriveEvery: the period must be positive, got " +
                                    std::to_string(period));
    }
    // sincePlay is 1 in the first frame, so period 3 delivers in frames 3, 6 and 9, not at once.
    return [period](const ScriptedFrameContext& c) { return c.sincePlay % period == 0; };
}

PictureSource FixedPicture(cv::Mat picture) {
    return [picture = std::move(picture)](const ScriptedFrameContext&) { return picture; };
}

PictureSource PictureSequence(std::vector<cv::Mat> pictures) {
    if (pictures.empty()) throw std::invalid_argument("PictureSequence: no pictures given");
    return [pictures = std::move(pictures)](const ScriptedFrameContext& c) {
        const auto last = static_cast<std::int64_t>(pictures.size()) - 1;
        // With three pictures, deliveries 0 to 4 get pictures 0, 1, 2, 2, 2.
        return pictures[static_cast<std::size_t>(std::min(c.delivery, last))];
    };
}

cv::Mat PatternPicture(int width, int height, std::int64_t index) {
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("PatternPicture: size must be positive, got " +
                                    std::to_string(width) + " x " + std::to_string(height));
    }
    cv::Mat picture(height, width, CV_8UC4);
    // The double modulo keeps negative indices in range: -1 gives 255, and 256 wraps to 0.
    const auto blue = static_cast<std::uint8_t>(((index % 256) + 256) % 256);
    for (int y = 0; y < height; ++y) {
        auto* row = picture.ptr<cv::Vec4b>(y);
        // Five rows give 0, 63, 127, 191, 255; a single row gives 0 instead of dividing by zero.
        const auto green = static_cast<std::uint8_t>(height > 1 ? y * 255 / (height - 1) : 0);
        for (int x = 0; x < width; ++x) {
            const auto red = static_cast<std::uint8_t>(width > 1 ? x * 255 / (width - 1) : 0);
            row[x] = cv::Vec4b(red, green, blue, 255);
        }
    }
    return picture;
}

ScriptedCamera::ScriptedCamera() : ScriptedCamera({CameraDevice{"Scripted Camera", false}}) {}

ScriptedCamera::ScriptedCamera(std::vector<CameraDevice> deviceList)
    : devices(std::move(deviceList)), defaultScript_(std::make_shared<FeedScript>()) {}

// Feeds share ownership of their state and hold no pointer back to the camera, so nothing has to
// be detached here.
ScriptedCamera::~ScriptedCamera() = default;

FeedScript& ScriptedCamera::Script(const std::string& deviceName) {
    auto& script = scripts_[deviceName];
    // A copy of the default as it is now; later edits to DefaultScript() do not reach it.
    if (!script) script = std::make_shared<FeedScript>(*defaultScript_);
    return *script;
}

std::unique_ptr<CameraFeed> ScriptedCamera::Open(const std::string& deviceName, int requestedWidth,
                                                 int requestedHeight) {
    auto state = std::make_shared<ScriptedState>();
    state->name = deviceName;
    state->record.deviceName = deviceName;
    state->record.requestedWidth = requestedWidth;
    state->record.requestedHeight = requestedHeight;
    // A name's own script wins over the default, listed or not. An unlisted name without one
    // leaves `script` null.
    if (auto it = scripts_.find(deviceName); it != scripts_.end()) {
        state->script = it->second;
    } else if (std::any_of(devices.begin(), devices.end(),
                           [&](const CameraDevice& d) { return d.name == deviceName; })) {
        state->script = defaultScript_;
    }
    feeds_.push_back(state);
    return std::make_unique<ScriptedFeed>(std::move(state));
}

void ScriptedCamera::BeginFrame(const FrameTime& time) {
    ++beginFrames_;
    for (const auto& feed : feeds_) {
        feed->latched = false;
        if (feed->destroyed || !feed->playing) continue;
        // Counted before the script is consulted, so frames without a picture and frames after a
        // failure also advance sincePlay.
        ++feed->sincePlay;
        ++feed->playingFrames;
        const FeedScript* script = feed->script.get();
        if (!script || !script->arrives || !script->failure.empty()) continue;

        ScriptedFrameContext context;
        context.sincePlay = feed->sincePlay;
        context.playingFrames = feed->playingFrames;
        context.delivery = feed->record.deliveries;
        context.time = time;
        context.requestedWidth = feed->record.requestedWidth;
        context.requestedHeight = feed->record.requestedHeight;
        if (!script->arrives(context)) continue;

        cv::Mat picture;
        if (script->picture) {
            picture = script->picture(context);
        } else {
            // Each side falls back on its own: a delivered size of 0 x 200 with a request of 640 x
            // 480 gives 640 x 200.
            const int w = script->deliveredSize.width > 0 ? script->deliveredSize.width
                                                          : context.requestedWidth;
            const int h = script->deliveredSize.height > 0 ? script->deliveredSize.height
                                                           : context.requestedHeight;
            picture = PatternPicture(w, h, context.delivery);
        }
        if (picture.empty() || picture.type() != CV_8UC4) {
            throw std::invalid_argument(
                "ScriptedCamera: picture " + std::to_string(context.delivery) + " for device '" +
                feed->record.deviceName + "' must be a non-empty CV_8UC4 matrix");
        }
        // A copy, so the feed's picture never changes behind its back.
        feed->picture = picture.clone();
        feed->latched = true;
        // Raised after the picture is accepted, so context.delivery is the zero-based index of the
        // picture being made.
        ++feed->record.deliveries;
    }
}

std::vector<ScriptedFeedRecord> ScriptedCamera::Openings() const {
    std::vector<ScriptedFeedRecord> records;
    records.reserve(feeds_.size());
    for (const auto& feed : feeds_) {
        records.push_back(feed->record);
        // The base state holds the live flag, set by the feed's destructor; the record's own copy
        // is filled only here.
        records.back().destroyed = feed->destroyed;
    }
    return records;
}

}  // namespace Velmora
