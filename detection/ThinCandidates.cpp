#include "detection/ThinCandidates.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace OpenCVVelmora {

float narrowCellPixels(const std::array<cv::Point2f, 4>& corners, int cells) {
    double area = 0;
    std::array<double, 4> side{};
    for (size_t k = 0; k < 4; ++k) {
        const cv::Point2f& a = corners[k];
        const cv::Point2f& b = corners[(k + 1) % 4];
        area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
        side[k] = cv::norm(b - a);
    }
    const double longer = 0.5 * std::max(side[0] + side[2], side[1] + side[3]);
    if (!(longer > 0) || cells <= 0) return 0;
    return static_cast<float>(0.5 * std::abs(area) / longer / cells);
}

void matchThinCandidate(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners,
                        float sharpening, DesignMatcher& matcher, CellSamples& samples,
                        std::vector<DesignMatcher::Match>& matches,
                        std::vector<DesignMatcher::Match>& sizeMatches) {
    matches.clear();
    bool answered = false;
    for (const int gridSize : matcher.gridSizes()) {
        const int distance = matcher.minimumDistance(gridSize);
        if (distance < kThinMinimumDistance) continue;
        // Misread cells the reading may have, the ring's light ones among them.
        const int budget = (distance - 1) / 2 - 2;
        int spare = -1;
        const auto read = [&](int size, uchar* cells) {
            if (size != gridSize) return false;
            const std::optional<int> lightRing =
                sampleCellsCountingRing(grey, corners, size, sharpening, samples, cells);
            if (!lightRing || *lightRing > budget) return false;
            spare = budget - *lightRing;
            return true;
        };
        matcher.match(read, sizeMatches, budget, true);
        std::erase_if(sizeMatches,
                      [&](const DesignMatcher::Match& m) { return m.correctedBits > spare; });
        if (sizeMatches.empty()) continue;
        // Two grid sizes that both read: neither is safe.
        if (answered) {
            matches.clear();
            return;
        }
        answered = true;
        matches.insert(matches.end(), sizeMatches.begin(), sizeMatches.end());
    }
}

}  // namespace OpenCVVelmora
