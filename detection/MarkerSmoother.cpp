/*
 * Smooths marker poses across frames by pairing each posed marker with a track that holds its
 * filter. Each call first drops stale tracks and clears their matched flags, then takes the
 * markers in input order, each claiming the nearest free track or starting a new one. Tracks
 * persist between calls, so frames must be passed in time order.
 */
#include "detection/MarkerSmoother.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace OpenCVVelmora {

MarkerSmoother::MarkerSmoother() = default;

MarkerSmoother::MarkerSmoother(const Settings& settings) : settings_(settings) {
    PoseFilter::checkSettings(settings.filter);
    if (!std::isfinite(settings.forgetAfterSeconds) || settings.forgetAfterSeconds < 0) {
        throw std::invalid_argument(
            "MarkerSmoother::Settings::forgetAfterSeconds: expected a finite time of at least 0");
    }
    if (!std::isfinite(settings.matchDistance) || settings.matchDistance < 0) {
        throw std::invalid_argument(
            "MarkerSmoother::Settings::matchDistance: expected a finite distance of at least 0");
    }
}

MarkerSmoother::Track* MarkerSmoother::nearestTrack(const Marker& marker) {
    const cv::Vec3d t(marker.transformation(0, 3), marker.transformation(1, 3),
                      marker.transformation(2, 3));
    Track* nearest = nullptr;
    double best = settings_.matchDistance;
    for (Track& track : tracks_) {
        if (track.matched || track.design != marker.design || track.id != marker.id) continue;
        const double distance = cv::norm(track.filter.translation() - t);
        // Equality counts, so an unmoved marker still matches when matchDistance is 0. Between
        // equally near tracks the later one wins.
        if (distance <= best) {
            best = distance;
            nearest = &track;
        }
    }
    return nearest;
}

MarkerDetector::MarkerList MarkerSmoother::smooth(const MarkerDetector::MarkerList& markers,
                                                  double seconds) {
    if (!std::isfinite(seconds)) {
        throw std::invalid_argument("MarkerSmoother::smooth: the time must be finite");
    }
    // An earlier time would give the kept filters a negative time step, so they are dropped.
    if (seconds < lastTime_) tracks_.clear();
    lastTime_ = seconds;
    // With a limit of 0.2, a track last filtered at 1.0 s is gone at 1.3 s; a gap equal to the
    // limit is kept.
    std::erase_if(tracks_, [&](const Track& track) {
        return seconds - track.filter.lastTime() > settings_.forgetAfterSeconds;
    });
    for (Track& track : tracks_) track.matched = false;

    MarkerDetector::MarkerList smoothed;
    smoothed.reserve(markers.size());
    for (const auto& marker : markers) {
        auto copy = std::make_shared<Marker>(*marker);
        if (marker->hasPose) {
            Track* track = nearestTrack(*marker);
            if (track == nullptr) {
                tracks_.push_back({marker->design, marker->id, PoseFilter(settings_.filter)});
                // Taken after push_back, which may move the tracks and invalidate older pointers.
                track = &tracks_.back();
            }
            // Keeps a second marker of the same design in this frame from sharing the filter.
            track->matched = true;
            copy->transformation = track->filter.filter(marker->transformation, seconds);
        }
        smoothed.push_back(std::move(copy));
    }
    return smoothed;
}

}  // namespace OpenCVVelmora
