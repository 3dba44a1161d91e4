/*
 * Tests printed markers by reading the produced files back, with no look at how they were drawn.
 * PNG pages are decoded, measured and sampled cell by cell, then given to the marker detector,
 * which must return the design's id. PDF and SVG output is searched as text for page counts, page
 * sizes and the marker's outline. The last test pins the largest marker that fits an A4 page.
 * Expected pixel sizes come from millimetres / 25.4 * dpi.
 */
#include "MarkerPrinter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "DesignFixtures.h"
#include "DesignRows.h"
#include "detection/DesignCheck.h"
#include "detection/MarkerDetector.h"
#include "detection/MarkerImage.h"
#include "detection/PinholeModel.h"

namespace {

using OpenCVVelmora::MarkerDesign;
using VelmoraMarkerTest::builtIn;
using VelmoraTest::designOf;
using VelmoraTools::PrintFormat;
using VelmoraTools::printMarkers;
using VelmoraTools::PrintSettings;

// imdecode wants an array of bytes, so the string is copied into one. Data it cannot decode gives
// an empty Mat, which the caller has to check.
cv::Mat decodeGrey(const std::string& png) {
    const std::vector<uchar> bytes(png.begin(), png.end());
    return cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
}

// The bounding box of the largest dark component: the black ring with the cells touching it.
// Cut marks and text are far smaller.
cv::Rect ringBox(const cv::Mat& grey) {
    // The comparison gives 255 where the page is darker than mid-grey and 0 elsewhere, the
    // non-zero foreground that the component search expects.
    cv::Mat dark = grey < 128;
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(dark, labels, stats, centroids, 8);
    // Label 0 is the background, so the search starts at 1. The page must hold some dark pixels,
    // or row 1 of the statistics does not exist.
    int best = 1;
    for (int i = 2; i < n; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = i;
    }
    return {stats.at<int>(best, cv::CC_STAT_LEFT), stats.at<int>(best, cv::CC_STAT_TOP),
            stats.at<int>(best, cv::CC_STAT_WIDTH), stats.at<int>(best, cv::CC_STAT_HEIGHT)};
}

struct Printed {
    double sizeMm;
    double dpi;
    int quietZone;
    MarkerDesign design;
};

void PrintTo(const Printed& p, std::ostream* os) {
    *os << p.sizeMm << " mm at " << p.dpi << " dpi, grid " << p.design.gridSize;
}

class PrintedPng : public testing::TestWithParam<Printed> {};

// Measures the ring first and then uses its position as the origin for the cell samples, so the
// test does not depend on where the layout puts the marker on the page.
TEST_P(PrintedPng, HasTheSizeTheCellsAndTheIdOfTheDesign) {
    const Printed& p = GetParam();
    PrintSettings settings;
    settings.format = PrintFormat::Png;
    settings.dpi = p.dpi;
    settings.layout.sideMm = p.sizeMm;
    settings.layout.quietZoneCells = p.quietZone;
    const auto files = printMarkers({p.design}, settings);
    ASSERT_EQ(files.size(), 1u);
    const cv::Mat page = decodeGrey(files[0]);
    ASSERT_FALSE(page.empty());
    // A4 at the requested resolution.
    EXPECT_NEAR(page.cols, 210 / 25.4 * p.dpi, 1);
    EXPECT_NEAR(page.rows, 297 / 25.4 * p.dpi, 1);

    // The ring's outer edge is the printed size.
    const cv::Rect ring = ringBox(page);
    // For 50 mm at 150 dpi this is 50 / 25.4 * 150 = 295.3 px; the box may be one pixel off
    // because edges fall between pixels.
    const double expected = p.sizeMm / 25.4 * p.dpi;
    EXPECT_NEAR(ring.width, expected, 1.0);
    EXPECT_NEAR(ring.height, expected, 1.0);

    // Cell by cell, quiet zone included, the shared marker drawing's picture.
    const cv::Mat cells = OpenCVVelmora::drawMarkerImage(p.design, 1, p.quietZone);
    // The side spans the grid plus one ring cell at either end. 37 mm at 200 dpi is 291.3 px, and
    // a 4 x 4 grid makes that 291.3 / 6 = 48.6 px a cell.
    const double cell = expected / (p.design.gridSize + 2);
    for (int r = 0; r < cells.rows; ++r) {
        for (int c = 0; c < cells.cols; ++c) {
            // The 0.5 samples the middle of a cell, far from blurred or rounded edges. Quiet zone
            // cells lie outside the ring: with a zone of 1, column 0 is sampled half a cell left
            // of it and column 1 half a cell inside.
            const int x = static_cast<int>(ring.x + (c - p.quietZone + 0.5) * cell);
            const int y = static_cast<int>(ring.y + (r - p.quietZone + 0.5) * cell);
            EXPECT_EQ(page.at<uchar>(y, x) < 128, cells.at<uchar>(r, c) == 0)
                << "cell row " << r << " column " << c;
        }
    }

    // The velmora detector reads the printed page as the design's id.
    cv::Mat bgra;
    cv::cvtColor(page, bgra, cv::COLOR_GRAY2BGRA);
    const cv::Mat camera(OpenCVVelmora::defaultCameraMatrix(page.size()));
    OpenCVVelmora::MarkerDetector detector(camera, cv::Mat::zeros(4, 1, CV_64F),
                                           std::vector<MarkerDesign>{p.design});
    detector.processFrame(bgra, 1);
    ASSERT_EQ(detector.getFindMarkers().size(), 1u);
    EXPECT_EQ(detector.getFindMarkers()[0]->id, OpenCVVelmora::designId(p.design));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrintedPng,
    testing::Values(Printed{50, 150, 1, builtIn()},
                    // A cell size that falls between pixels, another grid, a wider quiet zone.
                    Printed{37, 200, 2, designOf({"1001", "0110", "0011", "1010"})},
                    Printed{
                        80, 96, 1,
                        designOf({"110000", "101010", "000111", "010101", "111000", "001101"})}));

TEST(MarkerPrinter, PdfHasOnePagePerMarkerOrOneSheetOfA4Pages) {
    const std::vector<MarkerDesign> designs{builtIn(), builtIn(), builtIn()};
    PrintSettings settings;
    // Counts matches in the raw bytes of the file, so it relies on the page dictionaries being
    // stored as plain text.
    const auto count = [](const std::string& pdf, const std::regex& pattern) {
        return std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), pattern),
                             std::sregex_iterator());
    };
    // The word boundary keeps the page tree's "/Type /Pages" out of the count.
    const std::regex page("/Type /Page\\b");
    // A4 in points: 210 / 25.4 * 72 = 595.276 and 297 / 25.4 * 72 = 841.890. The open digits at
    // the end allow for different output precision.
    const std::regex a4("/MediaBox \\[ 0 0 595\\.27\\d* 841\\.88\\d* \\]");
    const auto single = printMarkers(designs, settings);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].rfind("%PDF-", 0), 0u);
    EXPECT_EQ(count(single[0], page), 3);
    EXPECT_EQ(count(single[0], a4), 3);
    // The same three markers now share one page, where the default gave each its own.
    settings.layout.sheet = true;
    EXPECT_EQ(count(printMarkers(designs, settings)[0], page), 1);
}

TEST(MarkerPrinter, SvgIsInMillimetresWithTheRingExactlyTheSide) {
    PrintSettings settings;
    settings.format = PrintFormat::Svg;
    settings.layout.sideMm = 42.5;
    settings.layout.paper = VelmoraTools::paperLetter();
    const auto files = printMarkers({builtIn(), builtIn()}, settings);
    ASSERT_EQ(files.size(), 2u);  // one page each
    const std::string& svg = files[0];
    EXPECT_THAT(svg, testing::HasSubstr("width=\"215.9mm\" height=\"279.4mm\""));
    // The black filled path drawn outside the font definitions is the marker.
    const std::size_t start = svg.find(
        "<path style=\" stroke:none;fill-rule:nonzero;fill:rgb(0%,0%,0%)", svg.find("</defs>"));
    ASSERT_NE(start, std::string::npos);
    // Takes the text between the quotes of the path's d attribute; the 3 skips d=" itself.
    const std::size_t d = svg.find("d=\"", start);
    const std::string path = svg.substr(d + 3, svg.find('"', d + 3) - d - 3);
    std::vector<double> xs, ys;
    // Blanking the move, line and close commands leaves bare x y pairs. Reading stops at the first
    // text that is not a number, so this works for outlines of straight lines, not curves.
    std::istringstream in(std::regex_replace(path, std::regex("[MLZ]"), " "));
    for (double x, y; in >> x >> y;) {
        xs.push_back(x);
        ys.push_back(y);
    }
    ASSERT_FALSE(xs.empty());
    // The extent is compared in the file's own units, so it also proves that one unit is one
    // millimetre. The white quiet zone is not part of the black path.
    EXPECT_NEAR(*std::max_element(xs.begin(), xs.end()) - *std::min_element(xs.begin(), xs.end()),
                42.5, 0.01);
    EXPECT_NEAR(*std::max_element(ys.begin(), ys.end()) - *std::min_element(ys.begin(), ys.end()),
                42.5, 0.01);
}

TEST(MarkerPrinter, RejectsAMarkerLargerThanThePage) {
    PrintSettings settings;
    // Side * 9/7 for the quiet zone plus 12 mm of cut marks within A4's 190 mm: at most 138.4 mm.
    settings.layout.sideMm = 139;
    // 139 * 9/7 + 12 = 190.7 mm is over the 190 mm available, while 138 * 9/7 + 12 = 189.4 mm
    // fits.
    EXPECT_THROW(printMarkers({builtIn()}, settings), VelmoraTools::LayoutError);
    settings.layout.sideMm = 138;
    EXPECT_NO_THROW(printMarkers({builtIn()}, settings));
}

}  // namespace
