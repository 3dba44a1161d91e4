/*
 * Checks copying between OpenCV matrices and textures in both directions. Matrices hold the top
 * row first and textures the bottom row first, so each copy flips the rows. Test pictures encode
 * column and row in every pixel, which makes a misplaced pixel visible by its value. Sizes that do
 * not match, and scratch spans that are too short, must be refused with a message naming the
 * sizes.
 */
#include "platform/Texture2D.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Velmora {
namespace {

using ::testing::HasSubstr;

// A w x h CV_8UC4 picture whose pixel (row, col) is (col, row, 7, 255).
cv::Mat Picture(int w, int h) {
    // OpenCV takes rows before columns, hence h before w.
    cv::Mat m(h, w, CV_8UC4);
    for (int r = 0; r < h; ++r) {
        // Column and row are stored as bytes, so pixels stay distinct up to a side of 256.
        for (int c = 0; c < w; ++c) m.at<cv::Vec4b>(r, c) = cv::Vec4b(c, r, 7, 255);
    }
    return m;
}

Color32 Pixel(int col, int row) {
    return {static_cast<std::uint8_t>(col), static_cast<std::uint8_t>(row), 7, 255};
}

TEST(Texture2DTest, MatToTextureStoresRowsBottomUp) {
    Texture2D texture(2, 3);
    const std::uint64_t version = texture.version();
    MatToTexture(Picture(2, 3), texture);
    EXPECT_GT(texture.version(), version);
    // Texture row 0 is the picture's bottom row (row 2).
    EXPECT_EQ(texture.pixels()[0], Pixel(0, 2));
    EXPECT_EQ(texture.pixels()[1], Pixel(1, 2));
    // Index 4 is 2 * 2 + 0, the start of texture row 2, which is the picture's top row.
    EXPECT_EQ(texture.pixels()[4], Pixel(0, 0));
    EXPECT_EQ(texture.pixels()[5], Pixel(1, 0));
}

TEST(Texture2DTest, ScratchBuffersHoldTheUploadedRows) {
    Texture2D texture(2, 3);
    std::vector<Color32> scratch;
    // The vector is passed empty and is resized to 2 * 3 = 6 entries. A span cannot grow, so the
    // one below must already have the room.
    MatToTexture(Picture(2, 3), texture, &scratch);
    ASSERT_EQ(scratch.size(), 6u);
    EXPECT_TRUE(std::equal(scratch.begin(), scratch.end(), texture.pixels().begin()));

    std::vector<Color32> exact(6);
    MatToTexture(Picture(2, 3), texture, std::span<Color32>(exact));
    EXPECT_EQ(exact[0], Pixel(0, 2));
    std::vector<Color32> small(5);
    // Caught by hand because the message is checked too: it has to name the 5 entries given and
    // the texture's size.
    try {
        MatToTexture(Picture(2, 3), texture, std::span<Color32>(small));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_THAT(e.what(), HasSubstr("5"));
        EXPECT_THAT(e.what(), HasSubstr("2 x 3"));
    }
}

TEST(Texture2DTest, TextureToMatRoundTripsIncludingSubmatrices) {
    const cv::Mat big = Picture(5, 4);
    // Rows of the view are 3 pixels wide but lie 5 pixels apart in memory, so a copy in one block
    // would take in pixels outside the view.
    const cv::Mat view = big(cv::Rect(1, 1, 3, 2));  // not continuous
    Texture2D texture(3, 2);
    MatToTexture(view, texture);
    cv::Mat back;
    TextureToMat(texture, back);
    // The norm below needs equal type and size, so the test stops here if they differ.
    ASSERT_EQ(back.type(), CV_8UC4);
    ASSERT_EQ(back.size(), cv::Size(3, 2));
    // This norm is the largest single difference, so zero means that every channel matches.
    EXPECT_EQ(cv::norm(back, view, cv::NORM_INF), 0.0);
}

TEST(Texture2DTest, WrongMatricesAreRejectedNamingBothSizes) {
    struct Case {
        cv::Mat mat;
        std::string mentions;
    };
    // Messages give width first: 2 rows by 3 columns reads "3 x 2". That matrix has the same 6
    // pixels as the texture, so comparing pixel counts would not catch it.
    const Case cases[] = {
        {cv::Mat(3, 2, CV_8UC3), "CV_8UC3"},
        {cv::Mat(2, 3, CV_8UC4), "3 x 2"},  // rows and columns swapped
        {cv::Mat(), "0 x 0"},
    };
    Texture2D texture(2, 3);
    for (const Case& c : cases) {
        try {
            MatToTexture(c.mat, texture);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no exception for " << c.mentions;
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.mentions));
            EXPECT_THAT(e.what(), HasSubstr("2 x 3"));
        }
    }
}

TEST(Texture2DTest, SizesMustBePositive) {
    EXPECT_THROW(Texture2D(0, 4), std::invalid_argument);
    EXPECT_THROW(Texture2D(4, -1), std::invalid_argument);
    EXPECT_EQ(Texture2D(4, 2).pixels().size(), 8u);
}

}  // namespace
}  // namespace Velmora
