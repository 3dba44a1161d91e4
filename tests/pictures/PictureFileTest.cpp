/*
 * Decodes sample files from one directory and checks the pixels, the size and what is said on
 * failure. Each decode that might print is wrapped in a stderr capture, since the decoder must
 * report through its exception and not on the console.
 */
#include "pictures/PictureFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using VelmoraPictures::decodePictureFile;
using VelmoraPictures::PictureDecodeError;

const std::string kPictures = VELMORA_TEST_PICTURES_DIR;

TEST(PictureFile, DecodesAsEightBitBgrWithoutAlpha) {
    const cv::Mat picture = decodePictureFile(kPictures + "/tiny-rgba.png");
    // Type and size stop the test on failure, because the at<cv::Vec3b>(row, column) reads below
    // rely on both. Size is width by height, so (1, 2) is the last pixel.
    ASSERT_EQ(picture.type(), CV_8UC3);
    ASSERT_EQ(picture.size(), cv::Size(3, 2));
    // Alpha is dropped, not blended: the transparent blue pixel stays blue.
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 2), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(picture.at<cv::Vec3b>(1, 2), cv::Vec3b(10, 20, 30));
}

TEST(PictureFile, TheDecodersOwnWarningsStayOffStderr) {
    testing::internal::CaptureStderr();
    const cv::Mat picture = decodePictureFile(kPictures + "/truncated.jpg");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A truncated file still yields a picture of full size.
    EXPECT_EQ(picture.size(), cv::Size(64, 48));
}

TEST(PictureFile, WhatCannotBeDecodedSaysWhyInAFewWords) {
    const struct {
        const char* file;
        const char* says;
    } cases[] = {
        {"/README.md", "cannot be decoded as a picture"},
        {"/no-such-picture.png", "cannot be decoded as a picture"},
        {"/huge-header.png", "the picture is too large to decode"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        try {
            decodePictureFile(kPictures + c.file);
            ADD_FAILURE() << c.file << " was decoded";
        } catch (const PictureDecodeError& e) {
            EXPECT_EQ(std::string(e.what()), c.says) << c.file;
        }
        // Reached after a throw and after an unexpected success alike, so the capture is closed
        // before the next case opens one.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.file;
    }
}

}  // namespace
