#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/quaternion.hpp>

namespace OpenCVVelmora {

/// A temporal low-pass filter of one marker's pose that adapts to speed: at rest it cuts off low
/// (jitter goes), and the faster the marker moves the higher its cut-off rises (lag goes). Each
/// step is an exponential smoothing whose weight follows from the cut-off frequency and the time
/// since the last step; the speed that sets the cut-off is itself smoothed at a fixed cut-off.
/// The translation is filtered as a vector; the rotation as a unit quaternion, kept on the same
/// hemisphere as the last output and blended by slerp, so it stays a rotation at every step.
///
/// Poses are `Marker::transformation`s: [R | t; 0 0 0 1], marker frame to camera frame,
/// translation in marker sides (the detector's unit, before any marker length is applied).
class PoseFilter {
public:
    struct Settings {
        /// Cut-off of the translation at rest, Hz. Lower removes more of a still marker's
        /// jitter and lags more as it starts to move. Default 0.5.
        double minCutoff = 0.5;
        /// How fast the translation's cut-off rises with speed, Hz per marker side per second.
        /// Higher follows fast motion more closely and lets more jitter through while moving.
        /// Default 10 (chosen on the bench's still and hand-held markers: see the README's
        /// "Smoothing and tracking").
        double beta = 10.0;
        /// Cut-off of the rotation at rest, Hz. Default 0.5.
        double rotationMinCutoff = 0.5;
        /// How fast the rotation's cut-off rises with angular speed, Hz per radian per second.
        /// Default 30.
        double rotationBeta = 30.0;
        /// Cut-off of the speeds that drive the two cut-offs, Hz. Lower keeps noise from opening
        /// the filter at rest and reacts later to a start. Default 1.
        double derivativeCutoff = 1.0;
    };

    PoseFilter();
    explicit PoseFilter(const Settings& settings);

    /// The filtered pose for `pose` observed at `seconds` (any clock, increasing). The first
    /// call after construction or `reset`, and a call at an earlier time than the last, start
    /// afresh and return `pose` itself; a call at the same time as the last returns the last
    /// output. Throws std::invalid_argument for a pose or time that is not finite.
    cv::Matx44f filter(const cv::Matx44f& pose, double seconds);

    /// Forgets the past: the next pose is taken as it is.
    void reset() { started_ = false; }
    bool started() const { return started_; }
    /// Time of the last filtered pose; meaningful once started.
    double lastTime() const { return lastTime_; }
    /// Translation of the last filtered pose, marker sides; meaningful once started.
    const cv::Vec3d& translation() const { return translation_; }

    /// Throws std::invalid_argument naming the field when a value is negative or not finite,
    /// or a cut-off is 0.
    static void checkSettings(const Settings& settings);

private:
    cv::Matx44f output() const;

    Settings settings_;
    bool started_ = false;
    double lastTime_ = 0;
    cv::Vec3d translation_;
    cv::Vec3d velocity_;         // smoothed, marker sides per second
    cv::Quatd rotation_;         // unit
    cv::Vec3d angularVelocity_;  // smoothed, radians per second about each axis of the marker
};

}  // namespace OpenCVVelmora
