/*
 * Renders an artificial photograph of printed markers lying on a wooden table. The table is
 * painted flat at one pixel per millimetre, the sheets are laid on it with their shadows, and one
 * perspective warp turns it into the camera's view, to which lamp light, blur and noise are added.
 * A single random generator, seeded from the settings, is passed first to the wood and then to the
 * light. Adding or reordering random draws therefore changes the picture a given seed produces.
 */
#include "SamplePicture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "detection/MarkerImage.h"

namespace VelmoraTools {

namespace {

// The table top is drawn flat first, in millimetres, then photographed by one perspective warp.
const cv::Size kTableSize(2000, 1300);

// One place for a sheet. The side counts the black square alone; the sheet laid there is larger by
// the white border around it.
struct Slot {
    cv::Point2f centre;  // on the table, mm
    float degrees;       // turn of the printed sheet, counter-clockwise
    float side;          // side of the black square, mm
};

// Far slots (small y) get larger sheets, so every marker appears at a comparable size.
const std::array<Slot, 8> kSlots{{
    {{420.f, 360.f}, 12.f, 250.f},
    {{1020.f, 300.f}, -28.f, 240.f},
    {{1600.f, 390.f}, 41.f, 250.f},
    {{700.f, 880.f}, -9.f, 200.f},
    {{1330.f, 900.f}, 67.f, 205.f},
    {{170.f, 1000.f}, 150.f, 190.f},
    {{1850.f, 1010.f}, -120.f, 190.f},
    {{1010.f, 620.f}, 95.f, 190.f},
}};

// Returns a BGR picture of the table's size and advances `rng` by two fills.
cv::Mat woodTexture(cv::RNG& rng) {
    cv::Mat coarse(40, 8, CV_32FC1);  // slow along x: the grain runs lengthwise
    rng.fill(coarse, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat swirl;
    // Stretching 8 columns over 2000 and 40 rows over 1300 makes one random value span 250 mm
    // along the grain but 32.5 mm across it.
    cv::resize(coarse, swirl, kTableSize, 0, 0, cv::INTER_CUBIC);
    // Fibres run along x: noise smeared horizontally.
    cv::Mat fibres(kTableSize, CV_32FC1);
    rng.fill(fibres, cv::RNG::UNIFORM, 0.0, 1.0);
    // Averaging 41 neighbours pulls the values towards 0.5, so the fibre term below varies around
    // zero.
    cv::blur(fibres, fibres, cv::Size(41, 1));
    cv::Mat wood(kTableSize, CV_8UC3);
    const cv::Vec3f light(110.f, 165.f, 212.f);  // BGR
    const cv::Vec3f dark(55.f, 98.f, 150.f);
    // 1300 / 325 gives four boards.
    const int plank = 325;
    for (int y = 0; y < kTableSize.height; ++y) {
        const float* s = swirl.ptr<float>(y);
        const float* fb = fibres.ptr<float>(y);
        cv::Vec3b* out = wood.ptr<cv::Vec3b>(y);
        const int plankIndex = y / plank;
        // Boards 0 to 3 get the shades 0.92, 0.97, 1.02 and 0.92, so neighbouring boards differ.
        const float plankShade = 0.92f + 0.05f * static_cast<float>((plankIndex * 7) % 3);
        for (int x = 0; x < kTableSize.width; ++x) {
            // The phase grows with y, one ring about every 57 mm; the swirl bends the rings, and
            // the sine with the board's index shifts them differently on each board.
            const float t = y * 0.11f + 9.f * s[x] + 1.5f * std::sin(x * 0.003f + plankIndex);
            // The cube narrows the dark rings: a middle value of 0.5 drops to 0.125.
            const float ring = std::pow(0.5f + 0.5f * std::sin(t), 3.f);
            // The share of the dark colour. Its lowest value is 0 + 0.5 * -0.5 + 0.25 = 0, so only
            // the upper end, which can reach 1.05, needs a limit.
            const float k = std::min(1.f, 0.55f * ring + 0.5f * (fb[x] - 0.5f) + 0.25f);
            cv::Vec3f c = (light * (1.f - k) + dark * k) * plankShade;
            if (y % plank < 3) c *= 0.55f;  // the seam between two boards
            out[x] = cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                               cv::saturate_cast<uchar>(c[2]));
        }
    }
    return wood;
}

// A printed sheet: the marker with its quiet zone and a paper margin, slightly off-white.
cv::Mat printedSheet(const OpenCVVelmora::MarkerDesign& design, float squareSide) {
    // The design's cells plus one ring cell on either side.
    const int cells = design.gridSize + 2;
    // Cells are whole pixels, so the side is met only approximately: gridSize 5 and side 250 give
    // 250 / 7, rounded to 36, and a square of 252. The minimum of 4 lets very fine grids grow
    // beyond the slot's side.
    const int cellPixels = std::max(4, static_cast<int>(std::lround(squareSide / cells)));
    const cv::Mat marker = OpenCVVelmora::drawMarkerImage(design, cellPixels, 1);
    cv::Mat sheet;
    const int margin = cellPixels / 2;
    cv::copyMakeBorder(marker, sheet, margin, margin, margin, margin, cv::BORDER_CONSTANT,
                       cv::Scalar(255));
    cv::Mat colour;
    cv::cvtColor(sheet, colour, cv::COLOR_GRAY2BGR);
    // Ink is not quite black and paper not quite white.
    colour.convertTo(colour, CV_8UC3, 215.0 / 255.0, 28.0);
    return colour;
}

// Draws the sheet into `table` in place; a sheet laid later covers earlier ones where they
// overlap.
void layOnTable(cv::Mat& table, const cv::Mat& sheet, const Slot& slot) {
    cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(sheet.cols * 0.5f, sheet.rows * 0.5f),
                                           slot.degrees, 1.0);
    // The rotation leaves the sheet's centre where it is, so adding the difference of the centres
    // moves it to the slot: a sheet 360 wide and a slot at x 420 give +240.
    turn.at<double>(0, 2) += slot.centre.x - sheet.cols * 0.5;
    turn.at<double>(1, 2) += slot.centre.y - sheet.rows * 0.5;
    // A sheet of ones warped by the same matrix yields the blending weight: 1 inside, 0 outside
    // and fractions along the edge, which smooth the outline.
    const cv::Mat solid(sheet.size(), CV_32FC1, cv::Scalar(1.0));
    cv::Mat coverage;
    cv::warpAffine(solid, coverage, turn, kTableSize, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    cv::Mat placed;
    cv::warpAffine(sheet, placed, turn, kTableSize, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    // A soft shadow below and right of the sheet.
    cv::Mat shadow;
    // Moves the coverage 14 to the right and 18 down, so the shadow has the sheet's own shape and
    // turn.
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 14, 0, 1, 18);
    cv::warpAffine(coverage, shadow, shift, kTableSize);
    cv::GaussianBlur(shadow, shadow, cv::Size(0, 0), 9.0);
    for (int y = 0; y < table.rows; ++y) {
        cv::Vec3b* t = table.ptr<cv::Vec3b>(y);
        const cv::Vec3b* p = placed.ptr<cv::Vec3b>(y);
        const float* c = coverage.ptr<float>(y);
        const float* s = shadow.ptr<float>(y);
        for (int x = 0; x < table.cols; ++x) {
            // Full shadow leaves 55 % of the table's brightness. It darkens the table term alone,
            // so the sheet is not dimmed by its own shadow.
            const float dim = 1.f - 0.45f * s[x];
            for (int ch = 0; ch < 3; ++ch)
                t[x][ch] =
                    cv::saturate_cast<uchar>(t[x][ch] * dim * (1.f - c[x]) + p[x][ch] * c[x]);
        }
    }
}

// A camera above the near edge of the table looking across it: the far edge is narrower.
cv::Mat tableToPicture(cv::Size size) {
    const float w = static_cast<float>(size.width);
    const float h = static_cast<float>(size.height);
    const std::array<cv::Point2f, 4> table{
        {{0.f, 0.f},
         {static_cast<float>(kTableSize.width), 0.f},
         {static_cast<float>(kTableSize.width), static_cast<float>(kTableSize.height)},
         {0.f, static_cast<float>(kTableSize.height)}}};
    // The corners follow the order of `table` and all lie outside the frame, so wood fills the
    // whole picture. At a width of 1000 the far edge spans 1060 pixels and the near one 1520.
    const std::array<cv::Point2f, 4> picture{{{-0.02f * w, -0.06f * h},
                                              {1.04f * w, -0.02f * h},
                                              {1.28f * w, 1.12f * h},
                                              {-0.24f * w, 1.08f * h}}};
    return cv::getPerspectiveTransform(table.data(), picture.data());
}

void light(cv::Mat& picture, cv::RNG& rng) {
    const cv::Point2f lamp(picture.cols * 0.3f, picture.rows * 0.2f);
    // Taken from the longer side, so the light falls off equally in both directions and scales
    // with the picture.
    const float reach = 0.9f * static_cast<float>(std::max(picture.cols, picture.rows));
    for (int y = 0; y < picture.rows; ++y) {
        cv::Vec3b* p = picture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < picture.cols; ++x) {
            const float dx = (x - lamp.x) / reach;
            const float dy = (y - lamp.y) / reach;
            // The gain is 1.12 at the lamp, about 0.75 one reach away, and approaches 0.72 beyond.
            const float gain = 0.72f + 0.4f * std::exp(-2.5f * (dx * dx + dy * dy));
            for (int ch = 0; ch < 3; ++ch) p[x][ch] = cv::saturate_cast<uchar>(p[x][ch] * gain);
        }
    }
    cv::GaussianBlur(picture, picture, cv::Size(0, 0), 0.6);
    // Signed 16-bit values are needed because half of the noise is negative; the conversion back
    // to 8 bits clips sums outside 0 to 255.
    cv::Mat noise(picture.size(), CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 2.5);
    cv::Mat widened;
    picture.convertTo(widened, CV_16SC3);
    widened += noise;
    widened.convertTo(picture, CV_8UC3);
}

}  // namespace

// Throws std::invalid_argument for an empty design list, more markers than slots, or a size that
// is too small, before anything is drawn.
cv::Mat renderSamplePicture(const std::vector<OpenCVVelmora::MarkerDesign>& designs,
                            const SamplePictureSettings& settings) {
    if (designs.empty()) throw std::invalid_argument("sample picture: no designs to show");
    const std::size_t repeats = static_cast<std::size_t>(std::max(1, settings.repeatFirstDesign));
    // The repeat count includes the first showing: 3 designs with a repeat of 2 make 4 markers,
    // and the fourth slot shows design 0 again. This count must not exceed the slots, since it
    // indexes kSlots.
    const std::size_t markers = designs.size() - 1 + repeats;
    if (markers > kSlots.size())
        throw std::invalid_argument("sample picture: " + std::to_string(markers) +
                                    " markers do not fit, at most " +
                                    std::to_string(kSlots.size()));
    if (settings.size.width < 320 || settings.size.height < 240)
        throw std::invalid_argument("sample picture: size below 320 x 240");

    cv::RNG rng(settings.seed);
    cv::Mat table = woodTexture(rng);
    // Every design once, then the first design's further copies, which thus land far apart.
    for (std::size_t i = 0; i < markers; ++i) {
        const std::size_t designIndex = i < designs.size() ? i : 0;
        layOnTable(table, printedSheet(designs[designIndex], kSlots[i].side), kSlots[i]);
    }
    cv::GaussianBlur(table, table, cv::Size(0, 0), 0.8);  // no aliasing when shrunk by the warp
    cv::Mat picture;
    cv::warpPerspective(table, picture, tableToPicture(settings.size), settings.size,
                        cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    // Comes after the warp so that the noise is per picture pixel, as from a sensor, and is not
    // smeared by the resampling.
    light(picture, rng);
    return picture;
}

}  // namespace VelmoraTools
