#include "DetectionJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "detection/MarkerPose.h"

namespace VelmoraTools {

namespace {

using Json = nlohmann::ordered_json;

// Widening a float to double directly would print 0.9999999403953552 for 0.99999994f; going
// through the float's shortest decimal form keeps the output as short as the value is precise.
Json shortestNumber(float value) {
    if (!std::isfinite(value)) return nullptr;
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    *result.ptr = '\0';
    return std::strtod(buffer, nullptr);
}

Json vectorJson(const cv::Vec3d& v) {
    Json values = Json::array();
    for (int k = 0; k < 3; ++k) values.push_back(std::isfinite(v[k]) ? Json(v[k]) : Json(nullptr));
    return values;
}

Json markerJson(const OpenCVVelmora::Marker& marker, double markerLength, bool held) {
    Json corners = Json::array();
    for (const cv::Point& p : marker.points) corners.push_back(Json::array({p.x, p.y}));
    const cv::Matx44f transformation = OpenCVVelmora::scaledTransformation(marker, markerLength);
    Json rows = Json::array();
    for (int r = 0; r < 4; ++r) {
        Json row = Json::array();
        for (int c = 0; c < 4; ++c) row.push_back(shortestNumber(transformation(r, c)));
        rows.push_back(std::move(row));
    }
    Json entry;
    entry["id"] = marker.id;
    entry["design"] = marker.design;
    entry["correctedBits"] = marker.correctedBits;
    entry["corners"] = std::move(corners);
    // The refined corners the integer ones were truncated from (the pose's own, in robust mode).
    if (marker.subPixelPoints.size() == 4) {
        Json refined = Json::array();
        for (const cv::Point2f& p : marker.subPixelPoints)
            refined.push_back(Json::array({shortestNumber(p.x), shortestNumber(p.y)}));
        entry["subpixelCorners"] = std::move(refined);
    } else {
        entry["subpixelCorners"] = nullptr;
    }
    // Without a pose the transformation is the detector's all-zero matrix: say so, so that no
    // reader takes it for one.
    entry["hasPose"] = marker.hasPose;
    entry["transformation"] = std::move(rows);
    if (marker.hasPose) {
        const OpenCVVelmora::PoseVectors pose = OpenCVVelmora::poseVectors(marker, markerLength);
        entry["rvec"] = vectorJson(pose.rvec);
        entry["tvec"] = vectorJson(pose.tvec);
    } else {
        entry["rvec"] = nullptr;
        entry["tvec"] = nullptr;
    }
    // Last and on held markers only, so that readers of the fields above see them unchanged.
    if (held) entry["held"] = true;
    return entry;
}

}  // namespace

std::string detectionJsonLine(const std::string& input, int frame, cv::Size size,
                              const OpenCVVelmora::MarkerDetector::MarkerList& markers,
                              double markerLength, std::size_t heldCount) {
    Json line;
    line["input"] = input;
    line["frame"] = frame;
    line["width"] = size.width;
    line["height"] = size.height;
    Json list = Json::array();
    const std::size_t firstHeld = markers.size() - std::min(heldCount, markers.size());
    for (std::size_t i = 0; i < markers.size(); ++i)
        list.push_back(markerJson(*markers[i], markerLength, i >= firstHeld));
    line["markers"] = std::move(list);
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace VelmoraTools
