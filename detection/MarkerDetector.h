#pragma once

#include <array>
#include <memory>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "detection/Marker.h"
#include "detection/MarkerDesign.h"
#include "detection/PlanarPoseSolver.h"

namespace OpenCVVelmora {

/// Finds every marker of the configured designs in a colour image and reports each with its id,
/// its four image corners in design order and its pose.
///
/// Not thread-safe and not reentrant: every call reuses the member images and lists. Create it
/// and call it on one thread.
class MarkerDetector {
public:
    using MarkerList = std::vector<std::shared_ptr<Marker>>;
    using Contours = std::vector<std::vector<cv::Point>>;

    /// How hard the detector looks. The defaults are the classic pipeline: one fixed threshold
    /// at 127, contours longer than width / 5 points, whole cells counted, the pose solved from
    /// the integer corners. `robustSettings()` is the preset for real rooms: dim or uneven
    /// light, small or blurred markers. Identification stays an exact match unless
    /// `maxCorrectionBits` asks otherwise.
    struct Settings {
        /// Run the fixed threshold pass (grey values up to 127 become foreground). Default on.
        bool fixedThreshold = true;
        /// Adaptive threshold passes, one per entry, run after the fixed pass: a pixel is
        /// foreground when it is at least `adaptiveOffset` grey levels darker than the mean of
        /// the square window around it. Each entry is the window side as a fraction of the
        /// frame's larger side (the side is made odd and at least 3 px). Each pass costs one
        /// more threshold and contour search; candidates whose centre lies inside a marker an
        /// earlier pass identified are not tried again. Default: none.
        std::vector<float> adaptiveWindows;
        /// Grey levels a pixel must lie below its window's mean to be foreground in the
        /// adaptive passes, in [1, 255] (the fraction is dropped). Higher ignores more sensor
        /// noise and faint texture, and leaves fewer contours to trace. Default 7.
        double adaptiveOffset = 7;
        /// Contours need strictly more boundary points than this fraction of the frame's larger
        /// side. Unset (the default): more than width / 5 points (integer division). Smaller
        /// values find smaller markers and cost more polygon fitting.
        std::optional<float> minContourFraction;
        /// Frames whose larger side exceeds this many pixels are thresholded and searched for
        /// outlines at half size (or a quarter, until within); candidates' corners are then
        /// fitted, and cells read, on the full-size frame. Saves most of the search on large
        /// frames; the smallest markers found grow with the reduction. 0 (the default): always
        /// full size.
        int searchMaxSide = 0;
        /// How far, as a fraction of a contour's point count (standing for its perimeter), the
        /// four-corner polygon fitted to it may stray from the contour. Default 0.05. Lower keeps
        /// steeply tilted markers, whose short sides the default lets the fit cut off.
        double polygonTolerance = 0.05;
        /// Place each candidate's corners where straight lines fitted to the middle of its four
        /// sides, then moved onto the grey image's dark-to-light step, meet. A blurred corner is
        /// rounded and the polygon's vertex sits inside it, which shifts the cells of a small
        /// marker. Such corners are identified and reported without the cornerSubPix step the
        /// others get, which pulls a small marker's corners towards its inner cells. Default
        /// off: the polygon's vertices.
        bool fitCandidateEdges = false;
        /// Candidates need a shortest side of at least this many pixels. Unset (the default):
        /// 10 px. Lower finds smaller or more steeply tilted markers, whose cells must then be
        /// read from a few pixels each, and tries more clutter. At least 4 px.
        std::optional<float> minCandidateSide;
        /// Candidates whose cells are smaller than this many pixels (the mean side over the
        /// cells across of the largest configured grid, border ring included) are read from
        /// one sharpened sample at each cell's centre, taken through the candidate's
        /// perspective from the grey image and compared with a threshold halfway between the
        /// black border ring and the light margin around the marker. Counting the pixels of a
        /// canonical image loses such cells to blur and to the slightest corner error. 0 (the
        /// default): every candidate is warped and counted. At most 16.
        float sampledCellsBelow = 0;
        /// Grey levels by which a quadrilateral candidate's brightest data cell must stand above
        /// its border ring before its edges are fitted and its cells read: each cell sampled at
        /// its centre through the polygon's corners, against the median of the ring's samples.
        /// A marker has light cells inside a dark ring; the plain dark squares of a chessboard
        /// (which the touching search parts), windows and tiles have not, and were most of the
        /// candidates read in vain on the photo sets. Only candidates whose shortest side spans
        /// at least 3 px per cell of the largest grid are screened (smaller ones are left to the
        /// readers), and none where a design has no more light cells than `maxCorrectionBits`
        /// (a correction could read it from dark cells alone). 0 (the default): off. In
        /// [0, 255].
        float minCellContrast = 0;
        /// Of two candidates whose corners lie within 10 px (root mean square) of each other,
        /// drop the larger (default). That fixed distance spans the whole ring of a marker
        /// under about 60 px, whose outer boundary is then dropped for its inner one. Off: both
        /// are identified, and a marker found from both is reported once.
        bool removeNearCandidates = true;
        /// Also look for markers that touch others at their corners, as on chessboard-style
        /// boards, whose dark regions join into one outline: within the boxes of long outlines
        /// that pass a point where two dark squares meet corner to corner, and of outlines that
        /// are a quadrilateral and one more corner, the threshold image eroded by one pixel (of
        /// the outline search), which parts the markers at their corners, is searched again.
        /// Costs a look at the sharp turns of every long outline, and a second outline search
        /// of the boxes, per pass. Default off.
        bool separateTouchingMarkers = false;
        /// Look for a marker inside an outline whose polygon has 5 to 12 vertices: where a dark
        /// neighbour joins the marker along a side, or a light cell breaks through its border
        /// ring, four of the polygon's hull vertices are still its corners. The choice of four
        /// whose sides the outline follows furthest becomes a candidate, its corners fitted to
        /// the grey edges along those sides; its cells are sampled (as `sampledCellsBelow`
        /// does) and must match a design exactly. Only compact outer outlines more than twice
        /// the shortest searched are tried: on the photo sets and the bench's cluttered frames
        /// it took 1 to 4 % of robust time. Default off.
        bool recoverJoinedOutlines = false;
        /// Read once more the candidates that the readers above refused and whose cells are
        /// under 2 px across in their narrower direction (a marker seen edge-on or far away):
        /// one sample per cell as `sampledCellsBelow` takes them, the border ring used for the
        /// threshold only. Light ring cells count as misread cells; with the corrected ones they
        /// may come to floor((h - 1) / 2) - 2, h the least difference between two designs of the
        /// grid size, which must be at least 9 (tag36h11 and DICT_6X6_250: 11, three cells;
        /// sets whose designs lie closer are not read so). A candidate whose cells are 2 px or
        /// more along its longer sides (seen edge-on) is read at sides refitted within a pixel
        /// of the grey step, where the edge fit's wider look is pulled inwards by the data
        /// cells. Outlines so thin that their polygon cannot have four vertices become
        /// candidates from their convex hull. Cells under 1.5 px both ways are not read. On the
        /// photo sets this took 0.5 to 2 % of robust time, and about 7 % on the three photos
        /// crowded with tags seen edge-on, where it found 15 more (whose poses cost about 3 %
        /// more). Default off.
        bool readThinCandidates = false;
        /// With `recoverJoinedOutlines`: where the recovery finds four sides that an outline
        /// follows but cannot fit their corners (a dark neighbour joined along a side bends
        /// it), threshold the outline's box again with a mean window this fraction of the
        /// searched image's larger side (made odd, at least 5 px; `adaptiveOffset` as the
        /// passes), which parts a ring from its neighbour across a thin light margin, and take
        /// the outlines found there as candidates, whose cells are sampled (as
        /// `sampledCellsBelow` does) and must match a design exactly (see also
        /// `nearMissHoles`). A few boxes per frame on the photo sets, at most about 1 % of
        /// robust time. 0 (the default): off. In [0, 1].
        float nearMissWindow = 0;
        /// With `nearMissWindow`: also search, with that window, around the light holes of
        /// long outlines that are no quadrilateral, where a marker's light margin is thinner
        /// than an adaptive pass's window and its ring joins the dark shapes around it into one
        /// outline (a marker edge-on beside a dark background, or standing on a dark line).
        /// Each hole (at most 4 % of the searched side) that no marker found covers gives the
        /// part of its outline's box within once its width and height of it. On the photo
        /// sets it found three markers more, the last two that OpenCV aruco or AprilTag find
        /// and the rest of robust mode missed, for 2 to 9 % of robust time (most where many
        /// markers are seen too steeply to read). Default off; on in `robustSettings()`.
        bool nearMissHoles = false;
        /// Pixels per cell of the canonical image each candidate is warped to, for the largest
        /// configured grid size; the corners then land on the image's outer pixel edges.
        /// 0 (the default): the classic 100 x 100 image with the corners on its corner pixels.
        /// A few pixels per cell read as well with a margin and warp several times faster. In
        /// 0..32; the image's side is kept within 128 px (grids over 30 cells get fewer pixels
        /// per cell, at least one), so that no setting makes a candidate's warp costly.
        int canonicalCellPixels = 0;
        /// Divide the canonical image's whole side evenly among the cells (12.5 px for a 6 x 6
        /// design) instead of whole-pixel cells of 100 / (gridSize + 2) px from the top-left,
        /// which drift up to a few pixels off the last row and column. Default off.
        bool spreadCells = false;
        /// Fraction of a cell's side ignored on each of its four sides when its pixels are
        /// counted, in [0, 0.5). The edges of a cell blur into its neighbours under focus blur,
        /// motion and perspective; the centre does not. Default 0: whole cells.
        float cellMargin = 0;
        /// Error correction, in data cells: when no design matches a candidate exactly, accept it
        /// as the one design (in one orientation) whose cells differ in at most this many, if
        /// every other design and orientation differs in at least the design set's safe margin,
        /// floor((h - 1) / 2) + 1 cells, h being the least difference between two designs over
        /// their turns. The cells corrected are reported in `Marker::correctedBits`. Up to
        /// floor((h - 1) / 2) the answer is unique by construction (for a family, what its library
        /// corrects). Higher values read damaged or blurred markers and risk wrong designs in
        /// clutter. Grids above 8 x 8 are always matched exactly. 0 (the default): exact match.
        int maxCorrectionBits = 0;
        /// Correct at most floor((h - 1) / 2) cells whatever `maxCorrectionBits` says, h being
        /// the least difference between two designs of the grid size (see there): only
        /// corrections that are unique by construction, none for a set whose designs lie a cell
        /// or two apart. Default off.
        bool correctWithinDistance = false;
        /// Solve the pose from the refined sub-pixel corners (kept in `Marker::subPixelPoints`)
        /// instead of the truncated integer ones; `Marker::points` is reported as always.
        /// Default off.
        bool subPixelPose = false;
        /// The pose solver: cv::SOLVEPNP_ITERATIVE (the default; solved by our own fixed-size
        /// replica of it, handing only unusual cases to cv::solvePnP), cv::SOLVEPNP_IPPE or
        /// cv::SOLVEPNP_SQPNP. IPPE does not reach ITERATIVE's minimum: on the bench's
        /// synthetic scenes its rotations are as far or further from the true ones (see the
        /// README's "Speed").
        int solvePnPMethod = cv::SOLVEPNP_ITERATIVE;
    };

    /// The preset for real cameras in ordinary rooms, chosen by measurement on photos and
    /// synthetic scenes (see the README's "Robust detection").
    static Settings robustSettings();

    /// Throws std::invalid_argument naming the field when a value of `s` is out of range, as
    /// every `processFrame` does before it starts; lets a caller reject settings up front.
    static void checkSettings(const Settings& s);

    /// `camMatrix`: 3 x 3 pinhole camera matrix in pixels (`CV_64FC1`; `CV_32FC1` is converted).
    /// `distCoeff`: distortion coefficients, a vector of 0, 4, 5, 8, 12 or 14 values (the screens
    /// pass four zeros). Both are deep-copied.
    /// `markerDesigns`: the designs to recognise, tried in this order on every candidate; absent:
    /// only the built-in 5 x 5 design (id 89). An empty list recognises nothing.
    /// Throws std::out_of_range for a design whose data is shorter than gridSize^2, and
    /// std::invalid_argument for a grid size outside 1..98 (cells of the 100 x 100 canonical
    /// image must be at least one pixel) or a malformed camera model; messages name the design.
    MarkerDetector(const cv::Mat& camMatrix, const cv::Mat& distCoeff,
                   std::optional<std::vector<MarkerDesign>> markerDesigns = std::nullopt);
    ~MarkerDetector();
    MarkerDetector(MarkerDetector&&) noexcept;
    MarkerDetector& operator=(MarkerDetector&&) noexcept;

    /// How the next `processFrame` looks for markers; may be changed between frames. Checked at
    /// every frame: an out-of-range value throws std::invalid_argument naming the field.
    Settings settings;

    /// Detects, identifies and poses every marker in `bgraMat` (`CV_8UC4`, not modified; any
    /// size) and replaces the contents of the list `getFindMarkers` returns. Channel 0 is weighted
    /// as blue in the grey conversion whatever the caller's byte order. `scale` has no effect.
    /// Throws std::invalid_argument for an empty frame or one of another type; the previous
    /// result is then kept.
    void processFrame(const cv::Mat& bgraMat, float scale);

    /// The markers of the last `processFrame`, in the order their contours were found. The list
    /// object itself lives as long as the detector; its contents change with every
    /// `processFrame`. The markers are shared: holding a pointer keeps a marker alive.
    MarkerList& getFindMarkers() { return m_findMarkers; }
    const MarkerList& getFindMarkers() const { return m_findMarkers; }

    // The pipeline stages, in the order findMarkers runs them. Public so that each can be
    // exercised on its own.

    /// Grey conversion, then per threshold pass of `settings` (classically one, the inverted
    /// threshold at 127) the contour, candidate and recognition stages below, with the pose of
    /// every marker found (what estimatePosition gives), into `detectedMarkers`.
    void findMarkers(const cv::Mat& bgraMat, MarkerList& detectedMarkers);
    /// All contours of `thresholdImg` (`CV_8UC1`) with strictly more than
    /// `minContourPointsAllowed` points, in OpenCV's order, into `contours` (cleared first).
    void findContours(const cv::Mat& thresholdImg, Contours& contours, int minContourPointsAllowed);
    /// Convex quadrilaterals of `contours` with a squared shortest side of at least 100 px^2,
    /// corners clockwise on screen, near duplicates removed; replaces `detectedMarkers`.
    void findCandidates(const Contours& contours, MarkerList& detectedMarkers);
    /// Identifies each candidate on `grayscale` against every design, one new marker per matching
    /// design with its corners in design order, then refines the corners to sub-pixel accuracy
    /// (truncated toward zero); replaces `detectedMarkers` with the identified markers.
    void recognizeMarkers(const cv::Mat& grayscale, MarkerList& detectedMarkers);
    /// Writes the pose of every marker in `detectedMarkers` into its `transformation`.
    void estimatePosition(MarkerList& detectedMarkers);
    /// Length of the closed polygon `a`, in single precision.
    static float perimeter(const std::vector<cv::Point>& a);

private:
    // One threshold pass over m_thresholdImg: contours, candidates, recognition; appends what
    // it identifies to `found`, skipping candidates that lie on a marker already there.
    void findPassMarkers(int minContourPointsAllowed, int reduction, MarkerList& found);
    // findCandidates, with `recover` looking for markers in outlines of 5 to 12 vertices.
    void findCandidates(const Contours& contours, MarkerList& detectedMarkers, bool recover);
    // recognizeMarkers, and with `withPoses` the pose of every marker as estimatePosition
    // would give it, in the same parallel loop.
    void recognizeMarkers(const cv::Mat& grayscale, MarkerList& detectedMarkers, bool withPoses);
    // Candidates from the threshold image eroded within the boxes of the outlines that
    // findCandidates found may hold touching markers; appended to m_passMarkers.
    void findTouchingCandidates(int minContourPointsAllowed, int reduction);
    // Candidates from a narrow-window threshold within the boxes of the pass's outlines whose
    // recovered corners did not fit; what they identify is added to `found`.
    void findNearMissMarkers(int minContourPointsAllowed, int reduction, MarkerList& found);
    // Identifies `candidates` (emptied) and adds the markers to `found`, one per design and
    // place, skipping candidates that lie on a marker already there.
    void identifyInto(MarkerList& candidates, MarkerList& found);
    // Inverted mean threshold of `grey` over a `blockSize` window into m_thresholdImg.
    void adaptiveThreshold(const cv::Mat& grey, int blockSize);
    // A contour traced on an image reduced `factor` times, in full-size coordinates.
    void enlargeContour(std::vector<cv::Point>& contour, int factor);

    cv::Mat m_markerDesign;                // built-in 5 x 5 bit grid, used when no list is given
    std::vector<cv::Mat> m_markerDesigns;  // bit grids (1 = white), tried in this order
    float m_minContourLengthAllowed;       // lower bound of a candidate's squared shortest side
    cv::Size markerSize;                   // canonical marker image, 100 x 100
    cv::Mat camMatrix;                     // own copy, 3 x 3 CV_64FC1
    cv::Mat distCoeff;                     // own copy, CV_64FC1
    MarkerList m_findMarkers;
    cv::Mat m_grayscaleImage;
    cv::Mat m_thresholdImg;
    cv::Mat m_searchImage;  // the grey image the thresholds see: itself or reduced
    Contours m_contours;
    std::vector<cv::Point3f> m_markerCorners3d;
    std::vector<cv::Point2f> m_markerCorners2d;
    PlanarPoseSolver m_poseSolver;  // SOLVEPNP_ITERATIVE for m_markerCorners3d and the camera

    // One thread's share of the per-candidate work and its scratch.
    struct Worker;
    // A candidate from the outline `contour`, whose polygon (in `worker`) is no quadrilateral,
    // into the contour's slot `slot` of findCandidates, if recoverJoinedQuad finds one.
    void recoverCandidate(Worker& worker, const std::vector<cv::Point>& contour, size_t slot);
    // Runs body(worker, i) for every i below `count`, on OpenCV's threads when it has several.
    template <class Body>
    void inParallel(size_t count, Body&& body);
    // The team sized to OpenCV's thread count, and one worker per member.
    const std::vector<std::unique_ptr<Worker>>& workers();
    // The pose of one marker from its corners into its transformation and hasPose.
    void solvePose(Marker& marker) const;
    // Per-frame lists and images kept between frames so that a steady stream allocates nothing
    // new; internal to the detector.
    struct Scratch;
    std::unique_ptr<Scratch> m_scratch;
    int m_maxGridSize = 0;           // of the configured designs
    int m_minLightCells = 0;         // the fewest light cells of a configured design
    int m_reduction = 1;             // of the current frame's outline search
    size_t m_minTouchingPoints = 0;  // of the current pass's outlines, full size
};

}  // namespace OpenCVVelmora
