/*
 * Checks defaultCameraModel and readCalibrationFile as VelmoraTools offers them. The default model
 * is compared with exact values for several image sizes. Calibrations written by OpenCV's
 * FileStorage are read back and compared, and a table of faulty YAML texts must each give a
 * one-line std::runtime_error that names the file and the problem.
 */
#include "CameraModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "ToolRun.h"

namespace {

using testing::HasSubstr;
using VelmoraTools::defaultCameraModel;
using VelmoraTools::readCalibrationFile;

// An image size and the values expected for it: `f` for both focal lengths, `cx` and `cy` for the
// centre.
struct DefaultCase {
    cv::Size size;
    double f, cx, cy;
};

// Carries only the parameter type for TEST_P.
class DefaultCameraModel : public testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultCameraModel, IsTheApplicationsModelForTheSize) {
    const DefaultCase& c = GetParam();
    const auto model = defaultCameraModel(c.size);
    // Must hold before the comparison, because cv::norm throws on matrices of different types.
    ASSERT_EQ(model.camMatrix.type(), CV_64FC1);
    const cv::Mat expected = (cv::Mat_<double>(3, 3) << c.f, 0, c.cx, 0, c.f, c.cy, 0, 0, 1);
    // A largest difference of 0.0 leaves no tolerance: each element has to be equal.
    EXPECT_EQ(cv::norm(model.camMatrix, expected, cv::NORM_INF), 0.0) << model.camMatrix;
    EXPECT_EQ(model.distCoeffs.total(), 4u);
    // Four zero coefficients stand for a lens without distortion.
    EXPECT_EQ(cv::countNonZero(model.distCoeffs), 0);
}

// Landscape and portrait both take the longer side as focal length, 640 here. Odd sizes keep their
// half: 641 gives 320.5.
INSTANTIATE_TEST_SUITE_P(Sizes, DefaultCameraModel,
                         testing::Values(DefaultCase{{640, 480}, 640, 320, 240},
                                         DefaultCase{{480, 640}, 640, 240, 320},
                                         DefaultCase{{641, 481}, 641, 320.5, 240.5},
                                         DefaultCase{{1, 1}, 1, 0.5, 0.5}));

TEST(DefaultCameraModel, RejectsAnEmptySize) {
    // One zero side is enough, and the error is std::invalid_argument, not the std::runtime_error
    // used for bad files.
    EXPECT_THROW(defaultCameraModel({0, 480}), std::invalid_argument);
}

// Writes a calibration in OpenCV's own FileStorage format, as its calibration sample does.
std::filesystem::path writeCalibration(const VelmoraToolsTest::TempDir& dir,
                                       const std::string& name, const cv::Mat& k, const cv::Mat& d,
                                       cv::Size imageSize = {}) {
    const auto file = dir / name;
    cv::FileStorage fs(file.string(), cv::FileStorage::WRITE);
    // The default size is 0 x 0, so leaving the argument out writes a file without the two size
    // keys.
    if (imageSize.width > 0) {
        fs << "image_width" << imageSize.width;
        fs << "image_height" << imageSize.height;
    }
    fs << "camera_matrix" << k;
    fs << "distortion_coefficients" << d;
    // The destructor of `fs` completes the file on return, before the caller opens it.
    return file;
}

// Unequal focal lengths and centre coordinates make a mix-up of the axes visible.
const cv::Mat kCamera = (cv::Mat_<double>(3, 3) << 800, 0, 330, 0, 810, 250, 0, 0, 1);

TEST(CalibrationFile, ReadsYamlAndJsonAsOpenCVWritesThem) {
    VelmoraToolsTest::TempDir dir;
    const cv::Mat d = (cv::Mat_<double>(5, 1) << 0.1, -0.2, 0.001, 0.002, 0.05);
    // The extension decides which format FileStorage writes, so the same data passes through YAML,
    // JSON and XML.
    for (const char* name : {"camera.yml", "camera.json", "camera.xml"}) {
        const auto model = readCalibrationFile(writeCalibration(dir, name, kCamera, d, {640, 480}));
        // Zero difference is a fair demand: FileStorage writes doubles with enough digits to read
        // back the same value.
        EXPECT_EQ(cv::norm(model.camMatrix, kCamera, cv::NORM_INF), 0.0) << name;
        EXPECT_EQ(cv::norm(model.distCoeffs, d, cv::NORM_INF), 0.0) << name;
        EXPECT_EQ(model.imageSize, cv::Size(640, 480)) << name;
    }
}

TEST(CalibrationFile, AcceptsSinglePrecisionRowVectorsAndNoImageSize) {
    VelmoraToolsTest::TempDir dir;
    cv::Mat k32;
    // Makes a float matrix on purpose; the reader has to convert it, as the type checks below
    // require double.
    kCamera.convertTo(k32, CV_32F);
    const auto model =
        readCalibrationFile(writeCalibration(dir, "c.yml", k32, cv::Mat::zeros(1, 4, CV_32F)));
    EXPECT_EQ(model.camMatrix.type(), CV_64FC1);
    EXPECT_EQ(model.distCoeffs.type(), CV_64FC1);
    EXPECT_EQ(model.distCoeffs.total(), 4u);
    // A file without size keys must leave the size unset rather than give 0 x 0.
    EXPECT_FALSE(model.imageSize.has_value());
}

// Plain pointers are enough here, since each row is made of string literals without null bytes,
// which live as long as the program.
struct BadCalibration {
    const char* name;
    const char* text;
    const char* problem;
};

class CalibrationFileRejects : public testing::TestWithParam<BadCalibration> {};

TEST_P(CalibrationFileRejects, WithMessageNamingFileAndProblem) {
    VelmoraToolsTest::TempDir dir;
    // A fresh folder for each row, so the expected message can be built from the exact path.
    const auto file = dir.write(GetParam().name, GetParam().text);
    try {
        readCalibrationFile(file);
        // Reached only when nothing was thrown; FAIL then ends the test without throwing.
        FAIL() << "accepted " << GetParam().text;
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("calibration file '" + file.string() + "'"));
        EXPECT_THAT(e.what(), HasSubstr(GetParam().problem));
        // The message must stay on one line, whatever the parser underneath reports.
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
}

// Pastes a matrix node together from literals; `data` must itself be a string literal. It ends
// with a newline so that another key can follow.
#define MATRIX(rows, cols, data) \
    "!!opencv-matrix\n  rows: " #rows "\n  cols: " #cols "\n  dt: d\n  data: [" data "]\n"
// The sound half of a file, used where the other half carries the fault.
#define GOOD_K MATRIX(3, 3, "800, 0, 320, 0, 800, 240, 0, 0, 1")
#define GOOD_D MATRIX(4, 1, "0, 0, 0, 0")

// Each row has one fault. In shape.yml six numbers match the declared 2 x 3, so only the shape is
// wrong; in short.yml three numbers cannot fill 3 x 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationFileRejects,
    testing::Values(
        BadCalibration{"empty.yml", "", "cannot be parsed"},
        BadCalibration{"garbage.yml", "%YAML:1.0\ncamera_matrix: [1, 2", "cannot be parsed"},
        BadCalibration{"nok.yml", "%YAML:1.0\ndistortion_coefficients: " GOOD_D,
                       "no 'camera_matrix'"},
        BadCalibration{"nod.yml", "%YAML:1.0\ncamera_matrix: " GOOD_K,
                       "no 'distortion_coefficients'"},
        BadCalibration{"scalar.yml",
                       "%YAML:1.0\ncamera_matrix: 5\ndistortion_coefficients: " GOOD_D,
                       "'camera_matrix' is not a matrix"},
        BadCalibration{
            "short.yml",
            "%YAML:1.0\ncamera_matrix: " MATRIX(3, 3, "1, 0, 2") "distortion_coefficients: " GOOD_D,
            "'camera_matrix' is not a readable matrix"},
        BadCalibration{"shape.yml",
                       "%YAML:1.0\ncamera_matrix: " MATRIX(
                           2, 3, "800, 0, 320, 0, 800, 240") "distortion_coefficients: " GOOD_D,
                       "'camera_matrix' is 2 x 3, expected 3 x 3"},
        BadCalibration{
            "focal.yml",
            "%YAML:1.0\ncamera_matrix: " MATRIX(
                3, 3, "-800, 0, 320, 0, 800, 240, 0, 0, 1") "distortion_coefficients: " GOOD_D,
            "non-positive focal length"},
        BadCalibration{
            "row.yml",
            "%YAML:1.0\ncamera_matrix: " MATRIX(
                3, 3, "800, 0, 320, 0, 800, 240, 0, 1, 1") "distortion_coefficients: " GOOD_D,
            "is not of the form"},
        BadCalibration{
            "nan.yml",
            "%YAML:1.0\ncamera_matrix: " MATRIX(
                3, 3, "800, 0, .nan, 0, 800, 240, 0, 0, 1") "distortion_coefficients: " GOOD_D,
            "non-finite"},
        BadCalibration{"d3.yml",
                       "%YAML:1.0\ncamera_matrix: " GOOD_K
                       "distortion_coefficients: " MATRIX(3, 1, "0, 0, 0"),
                       "has 3 values, expected 4, 5, 8, 12 or 14"},
        BadCalibration{"d2x2.yml",
                       "%YAML:1.0\ncamera_matrix: " GOOD_K
                       "distortion_coefficients: " MATRIX(2, 2, "0, 0, 0, 0"),
                       "'distortion_coefficients' is not a vector"},
        BadCalibration{"halfsize.yml",
                       "%YAML:1.0\nimage_width: 640\ncamera_matrix: " GOOD_K
                       "distortion_coefficients: " GOOD_D,
                       "only one of 'image_width' and 'image_height'"},
        BadCalibration{"badsize.yml",
                       "%YAML:1.0\nimage_width: 640\nimage_height: -1\ncamera_matrix: " GOOD_K
                       "distortion_coefficients: " GOOD_D,
                       "'image_height' is not a positive integer"}));

TEST(CalibrationFile, MissingFileIsNamed) {
    // The folder exists but the file does not, so the message must be about the file.
    VelmoraToolsTest::TempDir dir;
    EXPECT_THAT([&] { readCalibrationFile(dir / "none.yml"); },
                testing::ThrowsMessage<std::runtime_error>(HasSubstr("none.yml': no such file")));
}

}  // namespace
