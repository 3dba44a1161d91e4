#pragma once

#include <vector>

#include "detection/MarkerDetector.h"
#include "detection/PoseFilter.h"

namespace OpenCVVelmora {

/// Steadies the poses of a stream of detections: one PoseFilter per marker, kept from frame to
/// frame. A marker is the same as one of the last frames when it shows the same design (or, for
/// markers without a design index, the same id) and lies within `matchDistance` of where that
/// one was; two markers of one design are told apart by where they are.
class MarkerSmoother {
public:
    struct Settings {
        /// The filter of every marker's pose.
        PoseFilter::Settings filter;
        /// Seconds a marker may go unseen and still be filtered on from its last pose. One
        /// unseen longer starts afresh where it is found, so that nothing glides across the gap
        /// from where it was lost. Default 0.2 (six frames at 30 per second).
        double forgetAfterSeconds = 0.2;
        /// Farthest a marker may move between two frames and stay the same one, marker sides.
        /// A jump further starts a new filter: it is taken as it is. Default 1.
        double matchDistance = 1.0;
    };

    MarkerSmoother();
    explicit MarkerSmoother(const Settings& settings);

    /// Copies of `markers`, in the same order, each with its pose filtered as seen at `seconds`
    /// (any increasing clock); a marker without a pose is copied as it is. A time earlier than
    /// the last starts every marker afresh. The markers given are not changed.
    MarkerDetector::MarkerList smooth(const MarkerDetector::MarkerList& markers, double seconds);

    /// Forgets every marker (a new camera or frame size).
    void reset() { tracks_.clear(); }

private:
    struct Track {
        int design;
        int id;
        PoseFilter filter;
        bool matched = false;  // this frame
    };
    Track* nearestTrack(const Marker& marker);

    Settings settings_;
    std::vector<Track> tracks_;
    double lastTime_ = 0;
};

}  // namespace OpenCVVelmora
