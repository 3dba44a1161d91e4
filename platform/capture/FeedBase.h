#pragma once
// The feed state machine the capture backends share: play, pause, stop and the per-frame latch.
//
// A backend keeps one state per opened feed, a struct derived from FeedState, shared by its
// camera (which latches pictures in BeginFrame) and the FeedBase it hands out (which reports
// them). Play starts a stopped or paused feed (a Play while playing changes nothing); Pause and
// Stop end delivery at once, so DidUpdateThisFrame stays false until a later frame latches a
// picture while playing. What starting and stopping mean for a device a backend adds through
// OnPlay and OnStop; the rest of CameraFeed it overrides where it reports more than the newest
// picture. Main thread only.
#include <memory>
#include <span>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "platform/CameraCapture.h"
#include "platform/capture/FeedPixels.h"

namespace Velmora {

struct FeedState {
    std::string name;  // reported by Name()
    bool playing = false;
    bool latched = false;    // a picture was latched in the current engine frame
    bool destroyed = false;  // the feed object is gone
    cv::Mat picture;         // the newest one, CV_8UC4 (r, g, b, a); empty until the first

    // No picture counts as new until the feed plays and latches again.
    void Halt() { playing = latched = false; }
};

template <class State>
class FeedBase : public CameraFeed {
public:
    explicit FeedBase(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~FeedBase() override { state_->destroyed = true; }
    FeedBase(const FeedBase&) = delete;
    FeedBase& operator=(const FeedBase&) = delete;

    std::string Name() const override { return state_->name; }
    void Play() override {
        if (state_->playing) return;
        state_->playing = true;
        OnPlay();
    }
    void Pause() override { state_->Halt(); }
    void Stop() override {
        state_->Halt();
        OnStop();
    }
    bool IsPlaying() const override { return state_->playing; }
    bool DidUpdateThisFrame() const override { return state_->playing && state_->latched; }
    int Width() const override { return state_->picture.cols; }
    int Height() const override { return state_->picture.rows; }
    int VideoRotationAngle() const override { return 0; }
    bool VideoVerticallyMirrored() const override { return false; }
    double RequestedFPS() const override { return 0.0; }
    void GetPixels32(std::span<Color32> out) const override {
        CopyRgbaPixels(state_->picture, out);
    }

protected:
    // After a stopped or paused feed started playing.
    virtual void OnPlay() {}
    // After Stop ended delivery.
    virtual void OnStop() {}

    const std::shared_ptr<State> state_;
};

}  // namespace Velmora
