#include "detection/DesignMatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "DesignRows.h"
#include "MarkerScene.h"
#include "detection/DesignCorrector.h"
#include "detection/Marker.h"
#include "detection/MarkerFamilies.h"
#include "detection/MarkerImage.h"

using OpenCVVelmora::DesignMatcher;
using OpenCVVelmora::Marker;
using OpenCVVelmora::MarkerDesign;

namespace {

// What identifying against each design in turn gives: every design with an id, in order.
std::vector<DesignMatcher::Match> oneByOne(cv::Mat& image, const std::vector<cv::Mat>& designs) {
    std::vector<DesignMatcher::Match> matches;
    for (size_t d = 0; d < designs.size(); ++d) {
        std::vector<int> nRotations{0};
        const int id = Marker::getMarkerId(image, nRotations, designs[d]);
        if (id != -1) matches.push_back({static_cast<int>(d), id, nRotations[0]});
    }
    return matches;
}

std::string describe(const std::vector<DesignMatcher::Match>& matches) {
    std::string s;
    for (const auto& m : matches) {
        s += "(" + std::to_string(m.designIndex) + " id " + std::to_string(m.id) + " r " +
             std::to_string(m.nRotations) + ") ";
    }
    return s;
}

// A canonical image as a camera would give it: grey levels, contrast and noise vary.
cv::Mat noisyCanonical(const MarkerDesign& shown, cv::RNG& rng) {
    cv::Mat image = VelmoraTest::canonicalImage(shown);
    const double dark = rng.uniform(0.0, 120.0);
    const double bright = rng.uniform(dark + 40.0, 255.0);
    image.convertTo(image, CV_8UC1, (bright - dark) / 255.0, dark);
    cv::Mat noise(image.size(), CV_16SC1);
    cv::randn(noise, 0, rng.uniform(0.0, 25.0));
    cv::Mat noisy;
    image.convertTo(noisy, CV_16SC1);
    noisy += noise;
    noisy.convertTo(image, CV_8UC1);
    return image;
}

}  // namespace

TEST(DesignMatcherTest, EqualsIdentifyingAgainstEachDesignInTurn) {
    cv::RNG rng(20261222);
    int matchedCandidates = 0;
    for (int trial = 0; trial < 400; ++trial) {
        // The candidate shows a design of some grid size, or nothing in particular.
        const int shownSize = rng.uniform(3, 9);
        const MarkerDesign shown = VelmoraTest::randomDesign(shownSize, rng.next());
        const cv::Mat shownGrid = VelmoraTest::bitGrid(shown);

        // A design list mixing sizes, turns of the shown grid, near misses and duplicates.
        std::vector<cv::Mat> designs;
        const int count = rng.uniform(1, 40);
        for (int d = 0; d < count; ++d) {
            switch (rng.uniform(0, 5)) {
                case 0:
                    designs.push_back(VelmoraTest::bitGrid(
                        VelmoraTest::randomDesign(rng.uniform(3, 9), rng.next())));
                    break;
                case 1: {
                    cv::Mat g = shownGrid.clone();
                    for (int k = rng.uniform(0, 4); k > 0; --k) g = Marker::rotate(g);
                    designs.push_back(g);
                    break;
                }
                case 2: {
                    cv::Mat g = shownGrid.clone();
                    g.data[rng.uniform(0, static_cast<int>(g.total()))] ^= 1;
                    designs.push_back(g);
                    break;
                }
                case 3:  // symmetric under every turn
                    designs.push_back(rng.uniform(0, 2)
                                          ? cv::Mat::ones(shownSize, shownSize, CV_8UC1)
                                          : cv::Mat::zeros(shownSize, shownSize, CV_8UC1));
                    break;
                default:
                    if (!designs.empty()) {
                        designs.push_back(
                            designs[rng.uniform(0, static_cast<int>(designs.size()))]);
                    } else {
                        designs.push_back(shownGrid.clone());
                    }
                    break;
            }
        }

        cv::Mat image = noisyCanonical(shown, rng);
        if (rng.uniform(0, 25) == 0) {  // a flat image: Otsu has nothing to separate
            image.setTo(rng.uniform(0, 3) * 127);
        } else if (rng.uniform(0, 6) == 0) {  // a white blot on the border
            cv::rectangle(image, cv::Rect(rng.uniform(0, 90), 0, 12, 12), cv::Scalar(255),
                          cv::FILLED);
        }
        cv::Mat reference = image.clone();
        const auto expected = oneByOne(reference, designs);

        DesignMatcher matcher(designs);
        std::vector<DesignMatcher::Match> matches;
        matcher.match(image, matches);
        ASSERT_EQ(describe(matches), describe(expected)) << "trial " << trial;
        ASSERT_EQ(cv::countNonZero(image != reference), 0) << "trial " << trial;
        if (!expected.empty()) ++matchedCandidates;
    }
    // The random mix must actually exercise matches, not only rejections.
    EXPECT_GT(matchedCandidates, 100);
}

TEST(DesignMatcherTest, ACellExactlyHalfWhiteReadsBlackAsInGetMarkerId) {
    // The two designs differ only in the first data cell, 14 x 14 px in the 100 px image.
    const MarkerDesign black = VelmoraTest::designOf({"11111", "10001", "01000", "01000", "01000"});
    const MarkerDesign white = VelmoraTest::designOf({"01111", "10001", "01000", "01000", "01000"});
    const std::vector<cv::Mat> designs{VelmoraTest::bitGrid(black), VelmoraTest::bitGrid(white)};
    const int cell = 100 / 7;
    const struct {
        int whitePixels;  // of the cell's 196
        int matched;      // design index
    } cases[] = {{97, 0}, {98, 0}, {99, 1}};
    for (const auto& c : cases) {
        cv::Mat image = VelmoraTest::canonicalImage(black);
        for (int i = 0; i < c.whitePixels; ++i) {
            image.at<uchar>(cell + i / cell, cell + i % cell) = 255;
        }
        cv::Mat reference = image.clone();
        const auto expected = oneByOne(reference, designs);
        ASSERT_EQ(expected.size(), 1u) << c.whitePixels;
        EXPECT_EQ(expected[0].designIndex, c.matched) << c.whitePixels;
        DesignMatcher matcher(designs);
        std::vector<DesignMatcher::Match> matches;
        matcher.match(image, matches);
        EXPECT_EQ(describe(matches), describe(expected)) << c.whitePixels << " white pixels";
    }
}

TEST(DesignMatcherTest, ReportsDuplicatesAndSymmetricDesignsOnce) {
    const MarkerDesign shown = VelmoraTest::designOf({"01110", "10101", "11011", "10101", "01110"});
    const cv::Mat grid = VelmoraTest::bitGrid(shown);
    const cv::Mat other = VelmoraTest::bitGrid(VelmoraTest::designOf({"011", "100", "010"}));
    DesignMatcher matcher(std::vector<cv::Mat>{grid, other, grid});
    cv::Mat image = VelmoraTest::canonicalImage(shown);
    std::vector<DesignMatcher::Match> matches{{9, 9, 9}};
    matcher.match(image, matches);
    const int id = Marker::mat2id(grid);
    EXPECT_EQ(describe(matches), describe({{0, id, 0}, {2, id, 0}}));
}

TEST(DesignMatcherTest, EmptyListMatchesNothing) {
    DesignMatcher matcher(std::vector<cv::Mat>{});
    cv::Mat image = VelmoraTest::canonicalImage(MarkerDesign{});
    std::vector<DesignMatcher::Match> matches{{1, 2, 3}};
    matcher.match(image, matches);
    EXPECT_TRUE(matches.empty());
}

TEST(DesignMatcherTest, RejectsMalformedGridsAndImages) {
    EXPECT_THROW(DesignMatcher(std::vector<cv::Mat>{cv::Mat::zeros(3, 4, CV_8UC1)}),
                 std::invalid_argument);
    EXPECT_THROW(DesignMatcher(std::vector<cv::Mat>{cv::Mat()}), std::invalid_argument);
    DesignMatcher matcher(std::vector<cv::Mat>{cv::Mat::ones(5, 5, CV_8UC1)});
    std::vector<DesignMatcher::Match> matches;
    cv::Mat tiny(5, 5, CV_8UC1, cv::Scalar(0));
    EXPECT_THROW(matcher.match(tiny, matches), std::invalid_argument);
}

TEST(DesignMatcherTest, CellReadingMarginAndSpreadCells) {
    const MarkerDesign design =
        VelmoraTest::designOf({"001101", "000010", "010101", "010111", "110001", "101110"});
    const std::vector<cv::Mat> designs{VelmoraTest::bitGrid(design)};

    // Whole 12 px cells; every white data cell framed by three black pixels inside its edges,
    // as a neighbour's blur leaves it.
    cv::Mat framed = VelmoraTest::canonicalImage(design);
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 6; ++c) {
            if (design.data[static_cast<size_t>(r * 6 + c)]) continue;
            const cv::Rect cell((c + 1) * 12, (r + 1) * 12, 12, 12);
            framed(cell).setTo(0);
            framed(cv::Rect(cell.x + 3, cell.y + 3, 6, 6)).setTo(255);
        }
    }
    // The marker spanning the whole 100 px, cells of 12.5 px, blurred as a camera sees a marker
    // 25 px wide: the whole-pixel grid drifts 4 px over the last row and column.
    cv::Mat spanning;
    cv::resize(OpenCVVelmora::drawMarkerImage(design, 25, 0), spanning, cv::Size(100, 100), 0, 0,
               cv::INTER_AREA);
    cv::GaussianBlur(spanning, spanning, cv::Size(0, 0), 4.0);

    const struct {
        const char* name;
        const cv::Mat& image;
        DesignMatcher::CellReading reading;
        bool matches;
    } cases[] = {
        {"framed cells, whole", framed, {}, false},
        {"framed cells, a quarter of each side left out", framed, {0.25f, false}, true},
        {"12.5 px cells, whole 12 px cells from the corner", spanning, {}, false},
        {"12.5 px cells, spread with a margin", spanning, {0.2f, true}, true},
    };
    DesignMatcher matcher(designs);
    for (const auto& c : cases) {
        cv::Mat image = c.image.clone();
        std::vector<DesignMatcher::Match> matches;
        matcher.match(image, matches, c.reading);
        EXPECT_EQ(matches.size(), c.matches ? 1u : 0u) << c.name;
        if (c.matches && !matches.empty()) {
            EXPECT_EQ(matches[0].nRotations, 0) << c.name;
        }
    }

    cv::Mat oblong(100, 90, CV_8UC1, cv::Scalar(255));
    std::vector<DesignMatcher::Match> matches;
    EXPECT_THROW(matcher.match(oblong, matches, {0, true}), std::invalid_argument);
    cv::Mat square = framed.clone();
    EXPECT_THROW(matcher.match(square, matches, {0.5f, false}), std::invalid_argument);
}

TEST(DesignMatcherTest, CorrectionWithinTheDesignsDistanceOnly) {
    // Two tags h cells apart over their turns (floor((h - 1) / 2) correctable), and the first
    // beside a copy two cells off it (none correctable).
    const std::vector<MarkerDesign> tags = OpenCVVelmora::familyDesigns("apriltag:tag36h11");
    const cv::Mat first = VelmoraTest::bitGrid(tags[0]);
    cv::Mat near = first.clone();
    near.at<uchar>(0, 0) ^= 1;
    near.at<uchar>(0, 1) ^= 1;
    const std::vector<cv::Mat> apart{first, VelmoraTest::bitGrid(tags[1])};
    const std::vector<cv::Mat> close{first, near};
    std::vector<uchar> packed(apart[0].datastart, apart[0].dataend);
    packed.insert(packed.end(), apart[1].datastart, apart[1].dataend);
    const int bound =
        (OpenCVVelmora::DesignCorrector(packed.data(), 2, 6).minimumDistance() - 1) / 2;
    ASSERT_GE(bound, 5);
    const struct {
        const char* name;
        const std::vector<cv::Mat>& designs;
        int flipped;  // cells of the first tag read wrong, away from the two that differ
        int maxBits;
        bool withinDistance;
        bool corrected;
    } cases[] = {
        {"apart, 2 of 2", apart, 2, 2, true, true},
        {"apart, 3 of 2", apart, 3, 2, true, false},
        {"apart, as many as the distance allows", apart, bound, bound + 1, true, true},
        {"apart, one more than the distance allows", apart, bound + 1, bound + 1, true, false},
        {"close, 1 of 1 unbounded", close, 1, 1, false, true},
        {"close, 1 of 1 within the distance", close, 1, 1, true, false},
    };
    for (const auto& c : cases) {
        DesignMatcher matcher(c.designs);
        cv::Mat read = first.clone();
        for (int k = 0; k < c.flipped; ++k) read.at<uchar>(2 + k / 6, k % 6) ^= 1;
        const DesignMatcher::CellReader reader = [&](int gridSize, uchar* cells) {
            EXPECT_EQ(gridSize, 6);
            std::copy(read.datastart, read.dataend, cells);
            return true;
        };
        std::vector<DesignMatcher::Match> matches;
        matcher.match(reader, matches, c.maxBits, c.withinDistance);
        ASSERT_EQ(matches.size(), c.corrected ? 1u : 0u) << c.name;
        if (c.corrected) {
            EXPECT_EQ(matches[0].designIndex, 0) << c.name;
            EXPECT_EQ(matches[0].correctedBits, c.flipped) << c.name;
        }
    }
    // Cells read exactly match without any correction; a border that fails matches nothing.
    DesignMatcher matcher(apart);
    std::vector<DesignMatcher::Match> matches;
    matcher.match(
        [&](int, uchar* cells) {
            std::copy(first.datastart, first.dataend, cells);
            return true;
        },
        matches);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].correctedBits, 0);
    matcher.match([](int, uchar*) { return false; }, matches, 2, true);
    EXPECT_TRUE(matches.empty());
}

// A detector's workers share their correctors: matchers built with one SharedCorrectors, each
// correcting in a thread of its own at the same time, answer as a matcher with its own do, for
// every grid size of the set (the first to correct a size builds its corrector for all).
TEST(DesignMatcherTest, MatchersSharingCorrectorsAnswerAsTheirOwnFromSeveralThreads) {
    std::vector<cv::Mat> designs;
    for (const char* family : {"aruco:DICT_5X5_50", "apriltag:tag36h11"}) {
        for (const MarkerDesign& d : OpenCVVelmora::familyDesigns(family))
            designs.push_back(VelmoraTest::bitGrid(d));
    }
    // Reads of a few designs of each size, two cells off.
    std::vector<cv::Mat> reads;
    for (const size_t d : {size_t{3}, size_t{40}, size_t{60}, designs.size() - 1}) {
        cv::Mat read = designs[d].clone();
        read.at<uchar>(1, 1) ^= 1;
        read.at<uchar>(2, 3) ^= 1;
        reads.push_back(read);
    }
    auto correct = [&reads](DesignMatcher& matcher, size_t r) {
        std::vector<DesignMatcher::Match> matches;
        matcher.match(
            [&](int gridSize, uchar* cells) {
                if (gridSize != reads[r].rows) return false;
                std::copy(reads[r].datastart, reads[r].dataend, cells);
                return true;
            },
            matches, 2, true);
        return describe(matches);
    };
    DesignMatcher own(designs);
    std::vector<std::string> expected;
    for (size_t r = 0; r < reads.size(); ++r) expected.push_back(correct(own, r));
    ASSERT_NE(expected.front(), "");
    ASSERT_NE(expected.back(), "");

    const auto shared = std::make_shared<DesignMatcher::SharedCorrectors>();
    std::vector<DesignMatcher> matchers(4, DesignMatcher(designs, shared));
    std::vector<std::vector<std::string>> answers(matchers.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < matchers.size(); ++t) {
        threads.emplace_back([&, t] {
            // Each starts with another read, so that the sizes are first asked for at once.
            for (size_t k = 0; k < reads.size(); ++k)
                answers[t].push_back(correct(matchers[t], (t + k) % reads.size()));
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < matchers.size(); ++t) {
        for (size_t k = 0; k < reads.size(); ++k)
            EXPECT_EQ(answers[t][k], expected[(t + k) % reads.size()]) << "thread " << t;
    }
}
