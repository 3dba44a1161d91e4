#include "detection/EdgeFit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace OpenCVVelmora {

bool fitQuadEdges(const std::vector<cv::Point>& contour, const std::vector<cv::Point2f>& polygon,
                  const cv::Mat& grey, int reduction, std::array<cv::Point2f, 4>& corners,
                  EdgeFitScratch& scratch) {
    if (polygon.size() != 4) return false;
    // The polygon's vertices are contour points, one per corner, in contour order.
    const size_t n = contour.size();
    std::array<size_t, 4> vertex{};
    for (size_t k = 0; k < 4; ++k) {
        const cv::Point v(static_cast<int>(polygon[k].x), static_cast<int>(polygon[k].y));
        const auto it = std::find(contour.begin(), contour.end(), v);
        if (it == contour.end()) return false;
        vertex[k] = static_cast<size_t>(it - contour.begin());
    }
    cv::Point2f centre(0, 0);
    for (const cv::Point2f& v : polygon) centre += v;
    centre *= 0.25f;

    // Side k runs from vertex k to vertex k + 1; its middle, away from the rounded corners, is
    // fitted with a line, then moved onto the grey image's dark-to-light step across it.
    std::array<cv::Vec3f, 4> lines;  // a x + b y = c, (a, b) the outward unit normal
    std::vector<cv::Point2f>& sidePoints = scratch.sidePoints;
    for (size_t k = 0; k < 4; ++k) {
        const size_t from = vertex[k];
        const size_t length = (vertex[(k + 1) % 4] + n - from) % n;
        const size_t trim = length / 6;
        if (length < 2 * trim + 3) return false;
        sidePoints.clear();
        for (size_t i = from + trim; i <= from + length - trim; ++i) {
            sidePoints.emplace_back(contour[i % n]);
        }
        if (!fitSideLine(sidePoints, centre, lines[k])) return false;
        if (!grey.empty()) {
            // An outline traced on a reduced image may lie a few pixels off: a coarse look
            // first, then the fine one around it.
            if (reduction > 1) {
                moveOntoEdge(grey, lines[k], sidePoints, 0.5f * reduction, scratch.edgePoints);
            }
            moveOntoEdge(grey, lines[k], sidePoints, 0.5f, scratch.edgePoints);
        }
    }
    // Corner k is where side k - 1 meets side k.
    for (size_t k = 0; k < 4; ++k) {
        const cv::Vec3f& a = lines[(k + 3) % 4];
        const cv::Vec3f& b = lines[k];
        const float det = a[0] * b[1] - a[1] * b[0];
        if (std::abs(det) < 1e-3f) return false;
        corners[k] =
            cv::Point2f((a[2] * b[1] - a[1] * b[2]) / det, (a[0] * b[2] - a[2] * b[0]) / det);
    }
    // A corner the outline does not pass near means a side is not straight: keep the polygon.
    // The outline, not the polygon's vertex, is the measure: where a dark neighbour joins the
    // outline at a corner, the vertex follows the spur while the sides still meet at the corner.
    const double tolerance = 0.1 * static_cast<double>(n) / 4 + 2;
    for (size_t k = 0; k < 4; ++k) {
        const cv::Point2f& corner = corners[k];
        // Near its vertex, a contour point, is near the outline: the whole outline is scanned
        // only for the few corners that are not.
        if (cv::norm(corner - polygon[k]) <= tolerance) continue;
        double nearest = std::numeric_limits<double>::max();
        for (const cv::Point& p : contour) {
            const double dx = p.x - corner.x;
            const double dy = p.y - corner.y;
            nearest = std::min(nearest, dx * dx + dy * dy);
        }
        if (nearest > tolerance * tolerance) return false;
    }
    return true;
}

bool fitSideLine(const std::vector<cv::Point2f>& points, cv::Point2f inside, cv::Vec3f& line) {
    // Total least squares: the line through the centroid along the points' principal axis.
    if (points.size() < 2) return false;
    double mx = 0;
    double my = 0;
    for (const cv::Point2f& p : points) {
        mx += p.x;
        my += p.y;
    }
    const double count = static_cast<double>(points.size());
    mx /= count;
    my /= count;
    double sxx = 0;
    double sxy = 0;
    double syy = 0;
    for (const cv::Point2f& p : points) {
        const double dx = p.x - mx;
        const double dy = p.y - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    if (sxx + syy <= 0) return false;
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    cv::Point2f normal(static_cast<float>(-std::sin(angle)), static_cast<float>(std::cos(angle)));
    const cv::Point2f onLine(static_cast<float>(mx), static_cast<float>(my));
    if (normal.dot(onLine - inside) < 0) normal = -normal;
    line = cv::Vec3f(normal.x, normal.y, normal.dot(onLine));
    return true;
}

void moveOntoEdge(const cv::Mat& grey, cv::Vec3f& line, const std::vector<cv::Point2f>& sidePoints,
                  float step, std::vector<cv::Point2f>& edgePoints) {
    // Along the normal through each boundary point, the edge lies at the centroid of the rising
    // grey steps within four steps, each weighted by its square: sensor noise rises a little
    // all along the flat grey either side, and with plain weights pulled the edge towards the
    // middle of the samples, where the line started. A side with too few clear steps keeps its
    // line.
    const cv::Point2f normal(line[0], line[1]);
    constexpr int kSteps = 8;          // samples at -4, -3, .. 4 steps
    constexpr float kMinContrast = 8;  // grey levels across the edge
    // Noise moves each point. Eight fix a short side; a long one gets up to sixteen, one per
    // four boundary points, which steady a still marker's pose about a fifth more, while the
    // many short outlines of clutter cost no more samples.
    const size_t count = std::clamp<size_t>(sidePoints.size() / 4, 8, 16);
    const size_t stride = std::max<size_t>(1, sidePoints.size() / count);
    edgePoints.clear();
    for (size_t i = 0; i < sidePoints.size(); i += stride) {
        const cv::Point2f& p = sidePoints[i];
        const cv::Point2f onLine = p - normal * (normal.dot(p) - line[2]);
        float previous = 0;
        float weight = 0;
        float moment = 0;
        float contrast = 0;
        bool inImage = true;
        for (int s = 0; s <= kSteps && inImage; ++s) {
            const float offset = (s - kSteps / 2) * step;
            const cv::Point2f q = onLine + normal * offset;
            float value = 0;
            inImage = sampleGrey(grey, q, value);
            if (s > 0 && value > previous) {
                const float rise = (value - previous) * (value - previous);
                contrast += value - previous;
                weight += rise;
                moment += rise * (offset - step / 2);
            }
            previous = value;
        }
        if (inImage && contrast >= kMinContrast) {
            edgePoints.push_back(onLine + normal * (moment / weight));
        }
    }
    if (edgePoints.size() < 3) return;
    cv::Vec3f moved;
    const cv::Point2f farInside = edgePoints[0] - normal * 1000.0f;
    if (fitSideLine(edgePoints, farInside, moved)) line = moved;
}

}  // namespace OpenCVVelmora
