#include "detection/MarkerFamilies.h"

#include <apriltag/apriltag.h>
#include <apriltag/tag16h5.h>
#include <apriltag/tag25h9.h>
#include <apriltag/tag36h10.h>
#include <apriltag/tag36h11.h>

#include <cstdlib>
#include <memory>
#include <opencv2/aruco.hpp>
#include <stdexcept>
#include <string_view>

namespace OpenCVVelmora {

namespace {

constexpr std::string_view kArucoPrefix = "aruco:";
constexpr std::string_view kAprilTagPrefix = "apriltag:";

struct ArucoDictionary {
    const char* name;
    cv::aruco::PREDEFINED_DICTIONARY_NAME id;
};

// The library's enum names; the codes themselves are read from the library.
constexpr ArucoDictionary kArucoDictionaries[] = {
    {"DICT_4X4_50", cv::aruco::DICT_4X4_50},
    {"DICT_4X4_100", cv::aruco::DICT_4X4_100},
    {"DICT_4X4_250", cv::aruco::DICT_4X4_250},
    {"DICT_4X4_1000", cv::aruco::DICT_4X4_1000},
    {"DICT_5X5_50", cv::aruco::DICT_5X5_50},
    {"DICT_5X5_100", cv::aruco::DICT_5X5_100},
    {"DICT_5X5_250", cv::aruco::DICT_5X5_250},
    {"DICT_5X5_1000", cv::aruco::DICT_5X5_1000},
    {"DICT_6X6_50", cv::aruco::DICT_6X6_50},
    {"DICT_6X6_100", cv::aruco::DICT_6X6_100},
    {"DICT_6X6_250", cv::aruco::DICT_6X6_250},
    {"DICT_6X6_1000", cv::aruco::DICT_6X6_1000},
    {"DICT_7X7_50", cv::aruco::DICT_7X7_50},
    {"DICT_7X7_100", cv::aruco::DICT_7X7_100},
    {"DICT_7X7_250", cv::aruco::DICT_7X7_250},
    {"DICT_7X7_1000", cv::aruco::DICT_7X7_1000},
    {"DICT_ARUCO_ORIGINAL", cv::aruco::DICT_ARUCO_ORIGINAL},
    {"DICT_APRILTAG_16h5", cv::aruco::DICT_APRILTAG_16h5},
    {"DICT_APRILTAG_25h9", cv::aruco::DICT_APRILTAG_25h9},
    {"DICT_APRILTAG_36h10", cv::aruco::DICT_APRILTAG_36h10},
    {"DICT_APRILTAG_36h11", cv::aruco::DICT_APRILTAG_36h11},
};

struct AprilTagFamily {
    const char* name;
    apriltag_family_t* (*create)();
    void (*destroy)(apriltag_family_t*);
};

// Only the classic layouts: a black ring around a square data grid. The newer families put
// data bits outside their ring and cannot be drawn as our designs.
constexpr AprilTagFamily kAprilTagFamilies[] = {
    {"tag16h5", tag16h5_create, tag16h5_destroy},
    {"tag25h9", tag25h9_create, tag25h9_destroy},
    {"tag36h10", tag36h10_create, tag36h10_destroy},
    {"tag36h11", tag36h11_create, tag36h11_destroy},
};

// The shared library exports only its apriltag_ functions, not image_u8_destroy, which frees
// the picture's pixels and then the picture, both from malloc.
void freeTagPicture(image_u8_t* picture) {
    if (picture == nullptr) return;
    std::free(picture->buf);
    std::free(picture);
}

// Reads the data grid from a picture drawn at one pixel per cell, black ring at (ring, ring).
MarkerDesign designFromPicture(const uchar* pixels, size_t stride, int ring, int gridSize) {
    MarkerDesign design;
    design.gridSize = gridSize;
    design.data.assign(static_cast<size_t>(gridSize) * gridSize, false);
    for (int r = 0; r < gridSize; ++r) {
        const uchar* row = pixels + static_cast<size_t>(ring + 1 + r) * stride + ring + 1;
        for (int c = 0; c < gridSize; ++c) {
            design.data[static_cast<size_t>(r) * gridSize + c] = row[c] < 128;
        }
    }
    return design;
}

std::vector<MarkerDesign> arucoDesigns(cv::aruco::PREDEFINED_DICTIONARY_NAME id) {
    const cv::Ptr<cv::aruco::Dictionary> dictionary = cv::aruco::getPredefinedDictionary(id);
    const int g = dictionary->markerSize;
    std::vector<MarkerDesign> designs;
    designs.reserve(static_cast<size_t>(dictionary->bytesList.rows));
    cv::Mat picture;
    for (int marker = 0; marker < dictionary->bytesList.rows; ++marker) {
        // The library's own drawing, one pixel per cell, ring included.
        cv::aruco::drawMarker(dictionary, marker, g + 2, picture, 1);
        designs.push_back(designFromPicture(picture.ptr(), picture.step, 0, g));
    }
    return designs;
}

std::vector<MarkerDesign> aprilTagDesigns(const AprilTagFamily& entry) {
    const std::unique_ptr<apriltag_family_t, void (*)(apriltag_family_t*)> family(entry.create(),
                                                                                  entry.destroy);
    if (!family || family->reversed_border || family->width_at_border < 3) {
        throw std::logic_error(std::string("apriltag:") + entry.name +
                               " is not a family with a black ring around its data");
    }
    const int g = family->width_at_border - 2;
    const int ring = (family->total_width - family->width_at_border) / 2;
    std::vector<MarkerDesign> designs;
    designs.reserve(family->ncodes);
    for (uint32_t marker = 0; marker < family->ncodes; ++marker) {
        // The library's own drawing: its white ring, black ring and data, one pixel per cell.
        const std::unique_ptr<image_u8_t, void (*)(image_u8_t*)> picture(
            apriltag_to_image(family.get(), static_cast<int>(marker)), freeTagPicture);
        designs.push_back(
            designFromPicture(picture->buf, static_cast<size_t>(picture->stride), ring, g));
    }
    return designs;
}

}  // namespace

std::vector<std::string> familyNames() {
    std::vector<std::string> names;
    for (const ArucoDictionary& d : kArucoDictionaries) {
        names.push_back(std::string(kArucoPrefix) + d.name);
    }
    for (const AprilTagFamily& f : kAprilTagFamilies) {
        names.push_back(std::string(kAprilTagPrefix) + f.name);
    }
    return names;
}

std::optional<int> arucoDictionaryId(const std::string& name) {
    const std::string_view view(name);
    if (view.substr(0, kArucoPrefix.size()) != kArucoPrefix) return std::nullopt;
    for (const ArucoDictionary& d : kArucoDictionaries) {
        if (view.substr(kArucoPrefix.size()) == d.name) return static_cast<int>(d.id);
    }
    return std::nullopt;
}

std::vector<MarkerDesign> familyDesigns(const std::string& name) {
    const std::string_view view(name);
    if (const std::optional<int> aruco = arucoDictionaryId(name)) {
        return arucoDesigns(static_cast<cv::aruco::PREDEFINED_DICTIONARY_NAME>(*aruco));
    }
    if (view.substr(0, kAprilTagPrefix.size()) == kAprilTagPrefix) {
        const std::string_view rest = view.substr(kAprilTagPrefix.size());
        for (const AprilTagFamily& f : kAprilTagFamilies) {
            if (rest == f.name) return aprilTagDesigns(f);
        }
    }
    std::string known;
    for (const std::string& family : familyNames()) known += (known.empty() ? "" : ", ") + family;
    // The name is the user's: control characters in it must not break the message's one line.
    std::string shown = name;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    throw std::invalid_argument("unknown marker family '" + shown + "' (known: " + known + ")");
}

}  // namespace OpenCVVelmora
