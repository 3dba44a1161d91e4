/*
 * Checks marker families against the libraries that define them, aruco and AprilTag. Each
 * FamilyCase drives the parameterised tests: the peer library draws four markers, familyFrame lays
 * them out at known places, and MarkerDetector has to report the right designs and corners. The
 * peer's own detector then reads the same picture, so a fault in the drawing shows up apart from
 * one in our detector. A second pass paints a few data cells the other colour to test error
 * correction. Two plain tests at the end cover the list of known names and the error for unknown
 * ones.
 */
#include "detection/MarkerFamilies.h"

#include <gtest/gtest.h>

#include <apriltag/apriltag.h>
#include <apriltag/tag16h5.h>
#include <apriltag/tag25h9.h>
#include <apriltag/tag36h10.h>
#include <apriltag/tag36h11.h>

#include <cstdlib>
#include <memory>
#include <opencv2/aruco.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "MarkerScene.h"
#include "detection/MarkerDetector.h"

using OpenCVVelmora::MarkerDetector;

namespace {

// A family as its own library knows it: how it draws a marker and how its detector reports one.
struct FamilyCase {
    // Passed to familyDesigns as it stands, and also the source of the test's printed name.
    const char* name;
    int count;
    int gridSize;
    // When set, aruco draws and detects the markers, even if the AprilTag functions below are set
    // too. A case without it must supply both functions, as the helpers then call them unchecked.
    std::optional<cv::aruco::PREDEFINED_DICTIONARY_NAME> aruco;
    // When set, librarySafeBits takes the correction limit from this family instead of from aruco.
    // The DICT_APRILTAG_36h11 case sets both sources for that reason.
    apriltag_family_t* (*aprilTagCreate)() = nullptr;
    void (*aprilTagDestroy)(apriltag_family_t*) = nullptr;
};

// Lets GoogleTest print a case by its name in failure messages rather than as raw bytes. It has to
// stay in the namespace of FamilyCase to be found by argument lookup.
std::ostream& operator<<(std::ostream& out, const FamilyCase& c) { return out << c.name; }

// Pixels per marker cell in the enlarged picture; familyFrame derives the marker sizes and
// expected corners from it.
constexpr int kCellPixels = 24;

// Cells the family's own library corrects: AprilTag's (h - 1) / 2, or aruco's maxCorrectionBits
// (which aruco leaves at 0 for its copies of AprilTag's families; their case names the original).
int librarySafeBits(const FamilyCase& family) {
    if (!family.aprilTagCreate) {
        return cv::aruco::getPredefinedDictionary(*family.aruco)->maxCorrectionBits;
    }
    std::unique_ptr<apriltag_family_t, void (*)(apriltag_family_t*)> tf(family.aprilTagCreate(),
                                                                        family.aprilTagDestroy);
    // h is the family's smallest Hamming distance, and up to (h - 1) / 2 wrong bits still leave
    // the right code nearest. With h = 11 this gives 5, with h = 5 it gives 2.
    return (static_cast<int>(tf->h) - 1) / 2;
}

// The peer library's own picture of marker `id`: its black ring inside two white cells, grey
// (aruco's detector misses 6 x 6 markers with less). The first `flips` of a few spread data
// cells are painted the other colour.
cv::Mat libraryPicture(const FamilyCase& family, int id, int flips = 0) {
    cv::Mat tiny;
    if (family.aruco) {
        // A side of gridSize + 2 pixels gives one pixel per cell, black ring included. For a 4 x 4
        // family that is 6 x 6, and the two white cells on every side make it 10 x 10.
        cv::aruco::drawMarker(cv::aruco::getPredefinedDictionary(*family.aruco), id,
                              family.gridSize + 2, tiny, 1);
        cv::copyMakeBorder(tiny, tiny, 2, 2, 2, 2, cv::BORDER_CONSTANT, cv::Scalar(255));
    } else {
        std::unique_ptr<apriltag_family_t, void (*)(apriltag_family_t*)> tf(family.aprilTagCreate(),
                                                                            family.aprilTagDestroy);
        // The library exports no image_u8_destroy; the picture and its pixels are malloc'd.
        std::unique_ptr<image_u8_t, void (*)(image_u8_t*)> image(apriltag_to_image(tf.get(), id),
                                                                 [](image_u8_t* im) {
                                                                     std::free(im->buf);
                                                                     std::free(im);
                                                                 });
        // Its picture already has one white ring.
        const cv::Mat view(image->height, image->width, CV_8UC1, image->buf,
                           static_cast<size_t>(image->stride));
        // Copies the pixels into tiny, which matters because view only borrows the buffer that
        // image frees at the end of this block. The added ring brings the white margin to two
        // cells, the same as in the aruco branch.
        cv::copyMakeBorder(view, tiny, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    }
    // Two white cells and the black ring lie before the data cells in both pictures.
    const int g = family.gridSize;
    // Data cells as x, y. For g = 4 they are (0,0), (3,2) and (2,3), which the offset below moves
    // to (3,3), (6,5) and (5,6) in tiny. The table bounds flips at 3.
    const cv::Point flipped[] = {{0, 0}, {g - 1, g / 2}, {g / 2, g - 1}};
    for (int f = 0; f < flips; ++f) {
        uchar& cell = tiny.at<uchar>(flipped[f] + cv::Point(3, 3));
        cell = 255 - cell;
    }
    cv::Mat picture;
    // Nearest-neighbour scaling by a whole factor keeps every cell a solid 24 x 24 block with hard
    // edges.
    cv::resize(tiny, picture, {}, kCellPixels, kCellPixels, cv::INTER_NEAREST);
    return picture;
}

// Where the peer's detector puts the corners, in our order (design's top-left, then clockwise).
std::vector<std::pair<int, VelmoraTest::Quad>> peerDetections(const FamilyCase& family,
                                                              const cv::Mat& rgba) {
    cv::Mat grey;
    cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
    std::vector<std::pair<int, VelmoraTest::Quad>> found;
    if (family.aruco) {
        std::vector<std::vector<cv::Point2f>> corners;
        std::vector<int> ids;
        cv::aruco::detectMarkers(grey, cv::aruco::getPredefinedDictionary(*family.aruco), corners,
                                 ids);
        // aruco's order is ours.
        for (size_t i = 0; i < ids.size(); ++i) {
            found.push_back({ids[i], {corners[i][0], corners[i][1], corners[i][2], corners[i][3]}});
        }
        return found;
    }
    std::unique_ptr<apriltag_family_t, void (*)(apriltag_family_t*)> tf(family.aprilTagCreate(),
                                                                        family.aprilTagDestroy);
    // Declared after tf, so it is destroyed first, while the family registered with it still
    // exists.
    std::unique_ptr<apriltag_detector_t, void (*)(apriltag_detector_t*)> detector(
        apriltag_detector_create(), apriltag_detector_destroy);
    apriltag_detector_add_family(detector.get(), tf.get());
    detector->nthreads = 1;
    // Wraps grey's pixels without copying them, so grey has to outlive the detection. The stride
    // is passed on because rows may be padded.
    image_u8_t image{grey.cols, grey.rows, static_cast<int32_t>(grey.step), grey.data};
    zarray_t* detections = apriltag_detector_detect(detector.get(), &image);
    for (int i = 0; i < zarray_size(detections); ++i) {
        apriltag_detection_t* d = nullptr;
        zarray_get(detections, i, &d);
        // AprilTag starts at the bottom-left corner and runs the other way round.
        const auto p = [&](int k) {
            return cv::Point2f(static_cast<float>(d->p[k][0]), static_cast<float>(d->p[k][1]));
        };
        found.push_back({d->id, {p(3), p(2), p(1), p(0)}});
    }
    // Frees the detections as well as the array, so the corners have to be copied into found
    // before this.
    apriltag_detections_destroy(detections);
    return found;
}

// Four markers of the family, 0, 1, the middle one and the last, each turned a quarter turn more.
struct FamilyFrame {
    cv::Mat rgba;
    // Parallel to corners: entry m of both describes the same marker. The ids are in ascending
    // order, which the comparison with sorted designs relies on.
    std::vector<int> ids;
    std::vector<VelmoraTest::Quad> corners;  // of each marker's black ring, design order
};

FamilyFrame familyFrame(const FamilyCase& family, int flips = 0) {
    FamilyFrame frame;
    frame.ids = {0, 1, family.count / 2, family.count - 1};
    // The data cells plus, on each side, one black and two white cells. For a 4 x 4 family this is
    // 10 cells, so side is 240, slot is 280 and the frame is 560 x 560.
    const int pictureCells = family.gridSize + 6;
    const float side = static_cast<float>(pictureCells * kCellPixels);
    const float slot = side + 40;
    frame.rgba = VelmoraTest::plainBackground(
        cv::Size(static_cast<int>(2 * slot), static_cast<int>(2 * slot)), 160);
    for (int m = 0; m < 4; ++m) {
        // Fills a 2 x 2 layout row by row. The margin is 20 pixels at the frame's edge and 40
        // between pictures, so with a slot of 280 the second marker starts at (300, 20).
        const cv::Point2f topLeft(20 + slot * static_cast<float>(m % 2),
                                  20 + slot * static_cast<float>(m / 2));
        VelmoraTest::drawPictureAt(frame.rgba, libraryPicture(family, frame.ids[m], flips),
                                   VelmoraTest::squareCorners(topLeft, side, m));
        // Steps in over the two white cells to reach the black ring's outer edge. For a 4 x 4
        // family the first ring starts at (68, 68) and is 240 - 96 = 144 pixels wide. Passing the
        // same m as for the drawing keeps the corner order tied to the turned design.
        frame.corners.push_back(VelmoraTest::squareCorners(
            topLeft + cv::Point2f(2 * kCellPixels, 2 * kCellPixels), side - 4 * kCellPixels, m));
    }
    return frame;
}

// Compares corner k with corner k, so the order counts: a quad that starts at the wrong corner
// misses by about a whole marker side, far beyond the tolerance.
void expectCornersNear(const VelmoraTest::Quad& expected, const VelmoraTest::Quad& actual,
                       float tolerance, const std::string& what) {
    for (int k = 0; k < 4; ++k) {
        EXPECT_LE(cv::norm(expected[k] - actual[k]), tolerance)
            << what << " corner " << k << ": expected " << expected[k] << ", got " << actual[k];
    }
}

class MarkerFamiliesTest : public ::testing::TestWithParam<FamilyCase> {};

}  // namespace

TEST_P(MarkerFamiliesTest, DesignsAreTheLibrarysMarkers) {
    const FamilyCase& family = GetParam();
    const auto designs = OpenCVVelmora::familyDesigns(family.name);
    ASSERT_EQ(designs.size(), static_cast<size_t>(family.count));
    for (const auto& design : designs) {
        ASSERT_EQ(design.gridSize, family.gridSize);
        ASSERT_EQ(design.data.size(), static_cast<size_t>(family.gridSize * family.gridSize));
    }
}

TEST_P(MarkerFamiliesTest, PrintedMarkersAreReportedWithTheLibrarysIdsAndCorners) {
    const FamilyCase& family = GetParam();
    const FamilyFrame frame = familyFrame(family);
    const double f = frame.rgba.cols;
    MarkerDetector detector(VelmoraTest::cameraMatrix(f, frame.rgba.size()),
                            VelmoraTest::zeroDistortion(),
                            OpenCVVelmora::familyDesigns(family.name));
    detector.processFrame(frame.rgba, 1);
    const auto peers = peerDetections(family, frame.rgba);

    // Together with the search for each of the four different ids below, this also rules out extra
    // and duplicate reports.
    ASSERT_EQ(detector.getFindMarkers().size(), 4u);
    for (size_t m = 0; m < frame.ids.size(); ++m) {
        const std::string what =
            std::string(family.name) + " marker " + std::to_string(frame.ids[m]);
        // Looks for the index into the design list, which matches the library's id only if
        // familyDesigns lists the markers in id order. A family in another order fails here.
        const auto ours =
            std::find_if(detector.getFindMarkers().begin(), detector.getFindMarkers().end(),
                         [&](const auto& marker) { return marker->design == frame.ids[m]; });
        ASSERT_NE(ours, detector.getFindMarkers().end()) << what << " not found";
        const auto& points = (*ours)->subPixelPoints;
        const VelmoraTest::Quad oursQuad{points[0], points[1], points[2], points[3]};
        expectCornersNear(frame.corners[m], oursQuad, 2.0f, what);

        // The peer finds the same marker with the same corners in our order.
        const auto peer = std::find_if(peers.begin(), peers.end(),
                                       [&](const auto& p) { return p.first == frame.ids[m]; });
        ASSERT_NE(peer, peers.end()) << what << " not found by its own library";
        expectCornersNear(peer->second, oursQuad, 2.0f, what + " (beside its library's)");
    }
}

TEST_P(MarkerFamiliesTest, FlippedCellsAreCorrectedOnlyWhenAskedFor) {
    const FamilyCase& family = GetParam();
    const int safe = librarySafeBits(family);
    if (safe < 1) GTEST_SKIP() << family.name << " corrects nothing";
    // Stays within what the family can tell apart and within the limit of 2 set on the detector
    // below. A family with 5 safe bits runs with 1 and 2 flips, one with a single safe bit runs
    // only once.
    for (int flips = 1; flips <= std::min(2, safe); ++flips) {
        SCOPED_TRACE(std::to_string(flips) + " flipped cell(s)");
        const FamilyFrame frame = familyFrame(family, flips);
        MarkerDetector detector(VelmoraTest::cameraMatrix(frame.rgba.cols, frame.rgba.size()),
                                VelmoraTest::zeroDistortion(),
                                OpenCVVelmora::familyDesigns(family.name));
        detector.processFrame(frame.rgba, 1);
        EXPECT_TRUE(detector.getFindMarkers().empty()) << "exact match by default";

        // The same detector and frame are used again, so the setting is the only thing that
        // differs from the empty result above.
        detector.settings.maxCorrectionBits = 2;
        detector.processFrame(frame.rgba, 1);
        std::vector<int> designs;
        for (const auto& marker : detector.getFindMarkers()) {
            designs.push_back(marker->design);
            // The limit stays at 2, so with one flip this tells the number of cells really
            // corrected from the number allowed.
            EXPECT_EQ(marker->correctedBits, flips) << "design " << marker->design;
            const auto m = std::find(frame.ids.begin(), frame.ids.end(), marker->design);
            // Has to be fatal, since m is used as an index into corners and dereferenced just
            // below.
            ASSERT_NE(m, frame.ids.end()) << "design " << marker->design;
            const auto& p = marker->subPixelPoints;
            expectCornersNear(frame.corners[static_cast<size_t>(m - frame.ids.begin())],
                              {p[0], p[1], p[2], p[3]}, 2.0f, "design " + std::to_string(*m));
        }
        // The detector's order is not part of the check. Comparing whole lists catches a missing
        // marker as well as one reported twice.
        std::sort(designs.begin(), designs.end());
        EXPECT_EQ(designs, frame.ids);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Families, MarkerFamiliesTest,
    ::testing::Values(
        FamilyCase{"aruco:DICT_4X4_50", 50, 4, cv::aruco::DICT_4X4_50},
        FamilyCase{"aruco:DICT_5X5_100", 100, 5, cv::aruco::DICT_5X5_100},
        FamilyCase{"aruco:DICT_6X6_250", 250, 6, cv::aruco::DICT_6X6_250},
        FamilyCase{"aruco:DICT_7X7_1000", 1000, 7, cv::aruco::DICT_7X7_1000},
        FamilyCase{"aruco:DICT_ARUCO_ORIGINAL", 1024, 5, cv::aruco::DICT_ARUCO_ORIGINAL},
        FamilyCase{"aruco:DICT_APRILTAG_36h11", 587, 6, cv::aruco::DICT_APRILTAG_36h11,
                   tag36h11_create, tag36h11_destroy},
        FamilyCase{"apriltag:tag16h5", 30, 4, std::nullopt, tag16h5_create, tag16h5_destroy},
        FamilyCase{"apriltag:tag25h9", 35, 5, std::nullopt, tag25h9_create, tag25h9_destroy},
        FamilyCase{"apriltag:tag36h10", 2320, 6, std::nullopt, tag36h10_create, tag36h10_destroy},
        FamilyCase{"apriltag:tag36h11", 587, 6, std::nullopt, tag36h11_create, tag36h11_destroy}),
    [](const auto& caseInfo) {
        // GoogleTest accepts only letters, digits and underscores in these names, so
        // "apriltag:tag16h5" becomes "apriltag_tag16h5". Names must also stay distinct after the
        // replacement.
        std::string name = caseInfo.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST(MarkerFamilies, EveryKnownNameGivesDesigns) {
    for (const std::string& name : OpenCVVelmora::familyNames()) {
        EXPECT_FALSE(OpenCVVelmora::familyDesigns(name).empty()) << name;
    }
}

TEST(MarkerFamilies, UnknownNameIsAnErrorNamingIt) {
    for (const char* name :
         {"aruco:DICT_6X6_251", "apriltag:tagStandard41h12", "DICT_6X6_250", "", "aruco:"}) {
        // Both checks are non-fatal, so one bad name does not hide the others. An exception of
        // another type is not caught here and fails the test.
        try {
            OpenCVVelmora::familyDesigns(name);
            ADD_FAILURE() << "no error for '" << name << "'";
        } catch (const std::invalid_argument& e) {
            // The name has to appear whole between single quotes: for "aruco:DICT_6X6_251", a
            // message quoting just 'DICT_6X6_251' does not pass.
            EXPECT_NE(std::string(e.what()).find(std::string("'") + name + "'"), std::string::npos)
                << e.what();
        }
    }
}
