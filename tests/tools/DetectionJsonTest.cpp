/*
 * Checks the one-line JSON record written for a frame: its text is matched literally for key order
 * and number format, then parsed back to compare the values one by one.
 */
#include "DetectionJson.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace {

TEST(DetectionJson, KeepsKeyOrderMarkerOrderAndEveryFloatExactly) {
    OpenCVVelmora::MarkerDetector::MarkerList markers;
    // Ids run 7 then 3, so output sorted by id would fail the checks on both list positions.
    for (int id : {7, 3}) {
        auto marker = std::make_shared<OpenCVVelmora::Marker>();
        marker->id = id;
        marker->design = id + 10;
        marker->points = {{1, 2}, {30, 4}, {31, 35}, {-2, 33}};
        // Most thirds have no exact binary form, so they show whether enough digits are printed: 2
        // / 3.0f must appear as 0.6666667.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) marker->transformation(r, c) = (r * 4 + c) / 3.0f;
        marker->transformation(0, 1) = 0.1f;
        marker->hasPose = id == 7;
        // Marker 3 keeps an empty list, which must come out as null.
        if (id == 7) marker->subPixelPoints = {{1.25f, 2.5f}, {30.1f, 4}, {31, 35.75f}, {-2, 33}};
        markers.push_back(marker);
    }
    markers[1]->transformation(2, 3) = std::numeric_limits<float>::quiet_NaN();

    // The byte 0xff never occurs in valid UTF-8, so this name checks that such a byte neither
    // throws nor breaks the line; the checks below leave open what replaces it.
    const std::string line = VelmoraTools::detectionJsonLine("in\xff.png", 4, {64, 48}, markers);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_THAT(line, testing::StartsWith(R"({"input":"in)"));
    EXPECT_THAT(line,
                testing::HasSubstr(
                    R"(","frame":4,"width":64,"height":48,"markers":[{"id":7,)"
                    R"("design":17,"correctedBits":0,"corners":[[1,2],[30,4],[31,35],[-2,33]],)"
                    R"("subpixelCorners":[[1.25,2.5],[30.1,4.0],[31.0,35.75],[-2.0,33.0]],)"
                    R"("hasPose":true,"transformation":[[0.0,0.1,0.6666667,)"));
    const auto parsed = nlohmann::json::parse(line);
    ASSERT_EQ(parsed["markers"].size(), 2u);
    EXPECT_EQ(parsed["markers"][1]["id"], 3);
    EXPECT_EQ(parsed["markers"][1]["design"], 13);
    EXPECT_EQ(parsed["markers"][1]["hasPose"], false);
    EXPECT_TRUE(parsed["markers"][1]["subpixelCorners"].is_null());
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const auto& value = parsed["markers"][0]["transformation"][r][c];
            // Narrowing the parsed double must give back the same float, hence equality without a
            // tolerance.
            EXPECT_EQ(static_cast<float>(value.get<double>()), markers[0]->transformation(r, c));
        }
    // A value JSON cannot hold is written as null, never as a number it is not.
    EXPECT_TRUE(parsed["markers"][1]["transformation"][2][3].is_null());
}

}  // namespace
