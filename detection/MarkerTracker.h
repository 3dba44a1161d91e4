#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/MarkerDesign.h"
#include "detection/MarkerDetector.h"

namespace OpenCVVelmora {

/// Holds markers across the frames of a video. A marker that one frame reported and the
/// detector misses in the next (blurred by motion, half in shadow) is looked for where its
/// corners went: they are followed from the last frame into this one by pyramidal optical flow,
/// and followed back again as a check. The marker is reported again only when the cells inside
/// the corners so found read as the same design at the same turn, exactly; a marker covered,
/// turned away or gone from the picture reads as something else and is dropped, so nothing is
/// reported that the picture does not show. A marker held so is followed on from frame to frame
/// while its cells keep reading, for at most `Settings::maxHeldFrames` frames in a row.
///
/// Not thread-safe: one tracker per stream of frames, called in frame order.
class MarkerTracker {
public:
    struct Settings {
        /// Side of the window each corner is followed with, pixels (odd, at least 5). Larger
        /// follows blurred corners and textured surroundings better, smaller keeps nearer the
        /// corner itself. Default 21.
        int flowWindow = 21;
        /// Pyramid levels above the frame that the flow also searches, in 0..6: each doubles
        /// the motion between two frames it can follow. Default 3.
        int pyramidLevels = 3;
        /// Farthest a corner followed into this frame and back again may land from where it
        /// started, pixels. Lower drops markers whose corners the flow is unsure of. Default 1.
        float maxRoundTrip = 1.0f;
        /// Fraction of a cell's side left out on each of its sides when the cells are read, in
        /// [0, 0.5): motion blur spreads each cell into its neighbours. Default 0.2.
        float cellMargin = 0.2f;
        /// Most frames in a row a marker is held without the detector finding it, frames; any
        /// frame in which the detector finds it again starts the count afresh. 0 = no limit. A
        /// longer hold bridges longer shadows and smears; a shorter one lets go sooner of a
        /// marker whose cells still read but that the detector no longer finds (moved on, or
        /// turned too far to read by the detector's rule). Default 30: about a second of video.
        int maxHeldFrames = 30;
    };

    /// `camMatrix`, `distCoeff` and `markerDesigns` as the detector they follow was given them
    /// (the markers' `design` indices refer to these designs). Throws std::invalid_argument, or
    /// std::out_of_range, as MarkerDetector's constructor does, and std::invalid_argument for
    /// settings out of range (naming the field).
    MarkerTracker(const cv::Mat& camMatrix, const cv::Mat& distCoeff,
                  std::optional<std::vector<MarkerDesign>> markerDesigns = std::nullopt);
    MarkerTracker(const cv::Mat& camMatrix, const cv::Mat& distCoeff,
                  std::optional<std::vector<MarkerDesign>> markerDesigns, const Settings& settings);
    ~MarkerTracker();
    MarkerTracker(MarkerTracker&&) noexcept;
    MarkerTracker& operator=(MarkerTracker&&) noexcept;

    /// The markers of this frame: `found` (the detector's `getFindMarkers()` for `bgraFrame`,
    /// in its order), followed by the markers of the last call that `found` lacks and that were
    /// held in this frame, each with its corners (sub-pixel and truncated, in design order),
    /// design, id and pose in this frame. `bgraFrame` is what was given to `processFrame`
    /// (`CV_8UC4`); a frame of another size than the last starts afresh. Valid until the next
    /// call. Throws std::invalid_argument for an empty frame or one of another type.
    const MarkerDetector::MarkerList& track(const cv::Mat& bgraFrame,
                                            const MarkerDetector::MarkerList& found);
    /// How many markers at the end of the last `track`'s list were held rather than found.
    size_t heldCount() const { return heldCount_; }
    /// Forgets the last frame (a new video).
    void reset();

private:
    struct State;
    std::unique_ptr<State> state_;
    size_t heldCount_ = 0;
};

}  // namespace OpenCVVelmora
