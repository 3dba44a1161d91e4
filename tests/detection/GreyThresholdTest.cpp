/*
 * Pins down a one-pass conversion of four-channel frames to a grey image and an inverted binary
 * image, with OpenCV's own two-step result as the reference. Once the whole-frame call has been
 * held to that reference, the band test uses its output as the expected result for the row-range
 * calls. The whole-frame call is handed empty output images, while the row-range calls get images
 * already allocated at the frame's size. Wrong frame types, output sizes and row ranges must throw
 * std::invalid_argument.
 */
#include "detection/GreyThreshold.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

using OpenCVVelmora::greyAndInvertedThreshold;
using OpenCVVelmora::greyAndInvertedThresholdRows;
using OpenCVVelmora::greyRows;

namespace {

// The fused pass against cvtColor then threshold: random colours (every rounding case of the
// weights), widths on either side of the vector loop's 16 pixels, a view into a wider frame,
// one thread and several.
TEST(GreyThresholdTest, MatchesCvtColorThenThresholdBitForBit) {
    for (const int threads : {1, 4}) {
        // The thread count is global to OpenCV, so it is put back after the loop; otherwise later
        // tests in the same process would run with 1 or 4 threads.
        const int previous = cv::getNumThreads();
        cv::setNumThreads(threads);
        for (const int width : {1, 15, 16, 17, 640, 1283}) {
            cv::Mat frame(301, width + 9, CV_8UC4);
            cv::randu(frame, 0, 256);
            // Starting at column 5 of a frame 9 pixels wider leaves 4 unused columns on the right,
            // so code that took the rows as contiguous would read pixels outside the view.
            const cv::Mat view = frame(cv::Rect(5, 0, width, 301));
            cv::Mat greyExpected;
            cv::Mat invertedExpected;
            cv::cvtColor(view, greyExpected, cv::COLOR_BGRA2GRAY);
            cv::threshold(greyExpected, invertedExpected, 127, 255, cv::THRESH_BINARY_INV);
            cv::Mat grey;
            cv::Mat inverted;
            greyAndInvertedThreshold(view, grey, inverted);
            // The comparison gives a mask that is nonzero where pixels differ, so a count of 0
            // means the images are identical.
            EXPECT_EQ(cv::countNonZero(grey != greyExpected), 0) << "width " << width;
            EXPECT_EQ(cv::countNonZero(inverted != invertedExpected), 0) << "width " << width;
            cv::Mat greyAlone(view.size(), CV_8UC1);
            greyRows(view, greyAlone, cv::Range(0, view.rows));
            EXPECT_EQ(cv::countNonZero(greyAlone != greyExpected), 0) << "width " << width;
        }
        cv::setNumThreads(previous);
    }
}

TEST(GreyThresholdTest, GreyLevelsAroundTheThreshold) {
    // Grey 127 is foreground, 128 is not; white and black stay white and black.
    cv::Mat frame(1, 20, CV_8UC4);
    for (int x = 0; x < 20; ++x) {
        // Columns 0 to 17 run from grey 119 to 136, so x = 8 gives 127 and x = 9 gives 128.
        const int g = x < 18 ? 119 + x : (x == 18 ? 0 : 255);
        frame.at<cv::Vec4b>(0, x) = cv::Vec4b(g, g, g, 255);
    }
    cv::Mat grey;
    cv::Mat inverted;
    greyAndInvertedThreshold(frame, grey, inverted);
    for (int x = 0; x < 20; ++x) {
        const int g = frame.at<cv::Vec4b>(0, x)[0];
        EXPECT_EQ(grey.at<uchar>(0, x), g);
        EXPECT_EQ(inverted.at<uchar>(0, x), g <= 127 ? 255 : 0) << "grey " << g;
    }
}

// Rows done band by band, as the detector shares them among threads, give the whole frame's
// result and leave the other rows alone.
TEST(GreyThresholdTest, RowsGiveTheWholeFrameBandByBand) {
    cv::Mat frame(37, 45, CV_8UC4);
    cv::randu(frame, 0, 256);
    cv::Mat greyExpected;
    cv::Mat invertedExpected;
    greyAndInvertedThreshold(frame, greyExpected, invertedExpected);
    cv::Mat grey(frame.size(), CV_8UC1, cv::Scalar(7));
    cv::Mat inverted(frame.size(), CV_8UC1, cv::Scalar(7));
    // The bottom band goes first, so the fill value 7 must still stand in rows 0 to 19. Ranges
    // exclude their end: 20 to 37, 0 to 1 and 1 to 20 cover the 37 rows once.
    greyAndInvertedThresholdRows(frame, grey, inverted, cv::Range(20, 37));
    EXPECT_EQ(cv::countNonZero(grey.rowRange(0, 20) != 7), 0);
    for (const cv::Range rows : {cv::Range(0, 1), cv::Range(1, 20)}) {
        greyAndInvertedThresholdRows(frame, grey, inverted, rows);
    }
    EXPECT_EQ(cv::countNonZero(grey != greyExpected), 0);
    EXPECT_EQ(cv::countNonZero(inverted != invertedExpected), 0);

    // One row shorter than the frame: row 0 would fit, yet the size mismatch alone must be
    // refused.
    cv::Mat small(36, 45, CV_8UC1);
    EXPECT_THROW(greyAndInvertedThresholdRows(frame, small, inverted, cv::Range(0, 1)),
                 std::invalid_argument);
    // End 37 is the last valid one, so 38 reaches one row too far.
    EXPECT_THROW(greyAndInvertedThresholdRows(frame, grey, inverted, cv::Range(30, 38)),
                 std::invalid_argument);

    cv::Mat greyAlone(frame.size(), CV_8UC1, cv::Scalar(7));
    greyRows(frame, greyAlone, cv::Range(20, 37));
    EXPECT_EQ(cv::countNonZero(greyAlone.rowRange(0, 20) != 7), 0);
    greyRows(frame, greyAlone, cv::Range(0, 20));
    EXPECT_EQ(cv::countNonZero(greyAlone != greyExpected), 0);
    EXPECT_THROW(greyRows(frame, small, cv::Range(0, 1)), std::invalid_argument);
    EXPECT_THROW(greyRows(frame, greyAlone, cv::Range(-1, 3)), std::invalid_argument);
}

TEST(GreyThresholdTest, RejectsOtherFrames) {
    cv::Mat grey;
    cv::Mat inverted;
    EXPECT_THROW(greyAndInvertedThreshold(cv::Mat(), grey, inverted), std::invalid_argument);
    EXPECT_THROW(greyAndInvertedThreshold(cv::Mat(4, 4, CV_8UC3), grey, inverted),
                 std::invalid_argument);
}

}  // namespace
