#include "detection/MeanThreshold.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

using OpenCVVelmora::meanThresholdInverted;

namespace {

cv::Mat blurThenThreshold(const cv::Mat& grey, int blockSize, int offset) {
    cv::Mat mean;
    cv::blur(grey, mean, cv::Size(blockSize, blockSize), cv::Point(-1, -1),
             cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
    cv::subtract(mean, grey, mean);
    cv::Mat out;
    cv::threshold(mean, out, offset - 1, 255, cv::THRESH_BINARY);
    return out;
}

// Pictures that reach the rounding's edge cases: uniform noise (means near every half), black
// and white only (the largest sums), and a shallow ramp with faint noise (many windows whose
// mean lies just beside a half).
cv::Mat picture(int kind, cv::Size size) {
    cv::Mat grey(size, CV_8UC1);
    if (kind == 0) {
        cv::randu(grey, 0, 256);
    } else if (kind == 1) {
        cv::randu(grey, 0, 2);
        grey *= 255;
    } else {
        cv::Mat noise(size, CV_8UC1);
        cv::randu(noise, 0, 3);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                grey.at<uchar>(y, x) =
                    cv::saturate_cast<uchar>(100 + x / 7 + y / 11 + noise.at<uchar>(y, x));
    }
    return grey;
}

// Against the three OpenCV calls it stands for, bit for bit: frames smaller than the window,
// single rows and columns, windows up to the exact limit and one beyond it, offsets at both
// ends, a view into a wider image, one thread and several.
TEST(MeanThresholdTest, MatchesBlurSubtractThresholdBitForBit) {
    const int previous = cv::getNumThreads();
    const cv::Size sizes[] = {{1, 1}, {3, 2}, {1, 50}, {50, 1}, {17, 13}, {641, 157}};
    for (const int threads : {1, 4}) {
        cv::setNumThreads(threads);
        for (const cv::Size size : sizes) {
            for (int kind = 0; kind < 3; ++kind) {
                cv::Mat wide = picture(kind, cv::Size(size.width + 6, size.height));
                const cv::Mat grey = wide(cv::Rect(3, 0, size.width, size.height));
                for (const int block : {3, 5, 15, 17, 19, 25, 51, 91, 93}) {
                    for (const int offset : {1, 8, 255}) {
                        cv::Mat out;
                        meanThresholdInverted(grey, block, offset, out);
                        const cv::Mat expected = blurThenThreshold(grey, block, offset);
                        ASSERT_EQ(cv::countNonZero(out != expected), 0)
                            << size << " kind " << kind << " block " << block << " offset "
                            << offset << " threads " << threads;
                    }
                }
            }
        }
    }
    cv::setNumThreads(previous);
}

TEST(MeanThresholdTest, RefusesWhatItCannotThreshold) {
    const cv::Mat grey(10, 10, CV_8UC1, cv::Scalar(9));
    cv::Mat out;
    EXPECT_THROW(meanThresholdInverted(cv::Mat(), 3, 8, out), std::invalid_argument);
    EXPECT_THROW(meanThresholdInverted(cv::Mat(10, 10, CV_8UC3), 3, 8, out), std::invalid_argument);
    for (const auto& [block, offset] : {std::pair{4, 8}, {1, 8}, {3, 0}, {3, 256}}) {
        EXPECT_THROW(meanThresholdInverted(grey, block, offset, out), std::invalid_argument)
            << block << " " << offset;
    }
}

}  // namespace
