#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <vector>

#include "detection/DesignCorrector.h"
#include "detection/MarkerCells.h"

namespace OpenCVVelmora {

/// Identifies one canonical candidate image against a whole design list at once.
///
/// The result is exactly what calling `Marker::getMarkerId` for every design in turn would give
/// (same ids, same `nRotations`, same designs matched), but the cells are read, rotated and
/// turned into ids once per grid size instead of once per design, and exact matches are found by
/// binary search over the designs sorted by their cells. This keeps the cost per candidate nearly
/// flat in the number of designs.
class DesignMatcher {
public:
    /// One design that the candidate shows exactly (or, with correction, nearly).
    struct Match {
        int designIndex;        ///< index into the design list given at construction
        int id;                 ///< the design's id (`Marker::mat2id`)
        int nRotations;         ///< clockwise quarter turns from the read grid to the design (0..3)
        int correctedBits = 0;  ///< cells that differed from the design; 0 for an exact match
    };

    /// The correctors of matchers built from the same designs (a detector's workers): the first
    /// matcher to correct a grid size builds its corrector, whose distances cost the square of
    /// the designs, and the others take it. Thread-safe.
    class SharedCorrectors {
    public:
        SharedCorrectors() = default;
        SharedCorrectors(const SharedCorrectors&) = delete;
        SharedCorrectors& operator=(const SharedCorrectors&) = delete;

    private:
        friend class DesignMatcher;
        std::mutex m_mutex;
        std::vector<std::shared_ptr<const DesignCorrector>> m_byGroup;  // per grid size group
    };

    /// `designs`: square `CV_8UC1` bit grids (1 = white), in the order results are reported.
    /// The grids are copied. `shared`: correctors shared with other matchers of exactly these
    /// designs; null: this matcher builds its own. Throws std::invalid_argument for a grid that
    /// is empty, not square or not `CV_8UC1`.
    explicit DesignMatcher(const std::vector<cv::Mat>& designs,
                           std::shared_ptr<SharedCorrectors> shared = nullptr);

    /// How the cells of the canonical image are read. The defaults read them exactly as
    /// `Marker::getMarkerId` does.
    struct CellReading {
        /// Fraction of a cell's side, in [0, 0.5), left out along each of its sides.
        float cellMargin = 0;
        /// Divide the image's whole side among the cells instead of whole-pixel cells of
        /// side / (gridSize + 2) from the top-left (which leave the last pixels unread).
        bool spreadCells = false;
    };

    /// Binarises `markerImage` (square `CV_8UC1`) in place as `Marker::getMarkerId` does and
    /// replaces the contents of `matches` with every matching design, in design order.
    /// Nothing is allocated once `matches` and the internal buffers have grown to their size.
    /// Throws std::invalid_argument when the image is too small for a design's grid size, not
    /// square while cells are spread, or the margin is outside [0, 0.5).
    ///
    /// `maxCorrectionBits` > 0: when no design matches exactly, a candidate whose cells differ
    /// in at most that many from exactly one design of a grid size up to
    /// DesignCorrector::kMaxGridSize (in one orientation), and in at least that size's safe
    /// margin from every other design and orientation (see DesignCorrector), is reported as that
    /// design with the number of corrected cells. Designs of larger grids match exactly only.
    /// `withinDistance`: correct at most floor((h - 1) / 2) cells of a grid size whose designs
    /// lie at least h apart (DesignCorrector::minimumDistance), whatever `maxCorrectionBits`.
    void match(cv::Mat& markerImage, std::vector<Match>& matches, const CellReading& reading,
               int maxCorrectionBits = 0, bool withinDistance = false);
    void match(cv::Mat& markerImage, std::vector<Match>& matches) {
        match(markerImage, matches, CellReading{});
    }

    /// Reads the cells of one grid size some other way: writes the gridSize^2 data cells
    /// (row-major, 1 = white) into `cells` and returns true, or returns false when the border
    /// ring is not black.
    using CellReader = std::function<bool(int gridSize, uchar* cells)>;

    /// As `match`, from the cells `read` gives for each configured grid size instead of from a
    /// canonical image.
    void match(const CellReader& read, std::vector<Match>& matches, int maxCorrectionBits = 0,
               bool withinDistance = false);

    /// The least number of cells in which two designs of `gridSize` differ over their quarter
    /// turns (DesignCorrector::minimumDistance); 0 when no design has that size or it is above
    /// DesignCorrector::kMaxGridSize.
    int minimumDistance(int gridSize);
    /// The configured grid sizes, in order of each one's first design.
    const std::vector<int>& gridSizes() const { return m_gridSizes; }

private:
    // Designs of one grid size, sorted by their cells so that exact matches are a binary search.
    struct SizeGroup {
        int gridSize = 0;
        std::vector<uchar> sortedCells;   // gridSize^2 bytes per design, in sorted order
        std::vector<int> designIndices;   // design index of each sorted entry
        std::vector<uchar> orientations;  // scratch: the read grid and its 3 quarter turns
        MarkerCells::CellLayout layout;   // scratch: where the cells of this size lie
        bool read = false;                // scratch: the border passed, orientations hold cells
        std::shared_ptr<const DesignCorrector> corrector;  // built on first use
    };

    // The group's corrector, built on first use (its distances cost the square of the designs)
    // or taken from the shared ones.
    const DesignCorrector& correctorOf(SizeGroup& group);
    void matchGroup(const cv::Mat& binary, SizeGroup& group, const CellReading& reading,
                    std::vector<Match>& matches) const;
    // The designs the read cells of `group` (orientation 0) show, in any orientation.
    void findInGroup(SizeGroup& group, std::vector<Match>& matches) const;
    void finish(int maxCorrectionBits, bool withinDistance, std::vector<Match>& matches);
    // The one correction over all grid sizes read, if exactly one size offers one.
    void correct(int maxCorrectionBits, bool withinDistance, std::vector<Match>& matches);

    std::shared_ptr<SharedCorrectors> m_shared;  // null: correctors of its own
    std::vector<SizeGroup> m_groups;             // in order of each grid size's first design
    std::vector<int> m_gridSizes;                // of m_groups, in their order
    cv::Mat m_integral;  // integral image of the binarised candidate (reused)
};

}  // namespace OpenCVVelmora
