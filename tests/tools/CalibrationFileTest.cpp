/*
 * Checks which calibration files readCalibrationFile accepts and refuses, and which camera model
 * defaultCameraModel derives from an image size. Good files are written with OpenCV's FileStorage
 * into a temporary folder and read back. Bad ones are rows of name, text and expected problem; one
 * parameterized test runs both the ordinary and the hostile list and wants a one-line
 * std::runtime_error naming the file. Cases that depend on the file itself, such as cut or
 * inflating gzip data, a fifo or a missing file, have tests of their own.
 */
#include "calibration/CalibrationFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <opencv2/core.hpp>

#include "ToolRun.h"
#include "tests/support/TempDir.h"

namespace {

using testing::HasSubstr;
using VelmoraCalibration::defaultCameraModel;
using VelmoraCalibration::readCalibrationFile;

// An image size with the focal length and principal point expected for it; one `f` serves both
// axes.
struct DefaultCase {
    cv::Size size;
    double f, cx, cy;
};

// Holds no state; it only gives TEST_P its parameter type.
class DefaultCameraModel : public testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultCameraModel, IsTheApplicationsModelForTheSize) {
    const DefaultCase& c = GetParam();
    const auto model = defaultCameraModel(c.size);
    // Asserted first because cv::norm throws when its two matrices differ in type.
    ASSERT_EQ(model.camMatrix.type(), CV_64FC1);
    const cv::Mat expected = (cv::Mat_<double>(3, 3) << c.f, 0, c.cx, 0, c.f, c.cy, 0, 0, 1);
    // The infinity norm is the largest absolute difference, so 0.0 demands that every element
    // match exactly.
    EXPECT_EQ(cv::norm(model.camMatrix, expected, cv::NORM_INF), 0.0) << model.camMatrix;
    EXPECT_EQ(model.distCoeffs.total(), 4u);
    EXPECT_EQ(cv::countNonZero(model.distCoeffs), 0);
}

// The focal length is the longer side and the centre is half the size: 480 x 640 gives 640 and
// (240, 320). The odd size 641 x 481 must give 320.5 and 240.5, which integer division would cut
// to 320 and 240.
INSTANTIATE_TEST_SUITE_P(Sizes, DefaultCameraModel,
                         testing::Values(DefaultCase{{640, 480}, 640, 320, 240},
                                         DefaultCase{{480, 640}, 640, 240, 320},
                                         DefaultCase{{641, 481}, 641, 320.5, 240.5},
                                         DefaultCase{{1, 1}, 1, 0.5, 0.5}));

// The height is valid, so a zero width alone must be enough for the refusal.
TEST(DefaultCameraModel, RejectsAnEmptySize) {
    EXPECT_THROW(defaultCameraModel({0, 480}), std::invalid_argument);
}

// Writes a calibration with OpenCV's own FileStorage, with the other entries its calibration
// sample writes around the two matrices.
std::filesystem::path writeCalibration(const VelmoraTest::TempDir& dir, const std::string& name,
                                       const cv::Mat& k, const cv::Mat& d,
                                       cv::Size imageSize = {}) {
    const auto file = dir / name;
    cv::FileStorage fs(file.string(), cv::FileStorage::WRITE);
    fs << "calibration_time"
       << "Thu Dec 24 21:00:00 2026";
    fs << "nr_of_frames" << 25;
    // Without a size neither key is written, which lets callers make a file that has no image
    // size.
    if (imageSize.width > 0) {
        fs << "image_width" << imageSize.width;
        fs << "image_height" << imageSize.height;
    }
    fs << "flags" << 0;
    fs << "camera_matrix" << k;
    fs << "distortion_coefficients" << d;
    fs << "avg_reprojection_error" << 0.31;
    // One row of six values for each of the 25 frames. The reader has to pass over this matrix and
    // the other extra entries.
    fs << "extrinsic_parameters" << cv::Mat(25, 6, CV_64F, cv::Scalar(0.5));
    // The storage is closed by its destructor on return, so the file is complete before the caller
    // reads it.
    return file;
}

std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The default-made second iterator marks the end of the stream; binary mode keeps gzip bytes
    // as they are.
    return {std::istreambuf_iterator<char>(in), {}};
}

// The focal lengths differ, as do the centre's coordinates, so swapped axes would show in the
// exact comparisons.
const cv::Mat kCamera = (cv::Mat_<double>(3, 3) << 800, 0, 330, 0, 810, 250, 0, 0, 1);

TEST(CalibrationFile, ReadsEveryFormatOpenCVWritesPlainAndCompressed) {
    VelmoraTest::TempDir dir;
    const cv::Mat d = (cv::Mat_<double>(5, 1) << 0.1, -0.2, 0.001, 0.002, 0.05);
    // FileStorage picks the format from the extension and compresses when the name ends in .gz, so
    // the name alone selects each of the six variants.
    for (const char* name : {"camera.yml", "camera.json", "camera.xml", "camera.yaml.gz",
                             "camera.json.gz", "camera.xml.gz"}) {
        const auto model = readCalibrationFile(writeCalibration(dir, name, kCamera, d, {640, 480}));
        EXPECT_EQ(cv::norm(model.camMatrix, kCamera, cv::NORM_INF), 0.0) << name;
        // cv::norm also needs equal shapes, so this fixes that a 5 x 1 column comes back as a 5 x
        // 1 column.
        EXPECT_EQ(cv::norm(model.distCoeffs, d, cv::NORM_INF), 0.0) << name;
        EXPECT_EQ(model.imageSize, cv::Size(640, 480)) << name;
    }
}

TEST(CalibrationFile, AcceptsSinglePrecisionRowVectorsAndNoImageSize) {
    VelmoraTest::TempDir dir;
    cv::Mat k32;
    // The values are whole numbers that a float holds exactly; the test is about the type, which
    // must come back as double.
    kCamera.convertTo(k32, CV_32F);
    const auto model =
        readCalibrationFile(writeCalibration(dir, "c.yml", k32, cv::Mat::zeros(1, 4, CV_32F)));
    EXPECT_EQ(model.camMatrix.type(), CV_64FC1);
    EXPECT_EQ(model.distCoeffs.type(), CV_64FC1);
    // Counts the coefficients whichever way the vector lies, so the test does not demand a row or
    // a column.
    EXPECT_EQ(model.distCoeffs.total(), 4u);
    EXPECT_FALSE(model.imageSize.has_value());
}

// A file to be refused: its name, its contents and a fragment of the message expected.
struct BadCalibration {
    std::string name;
    // A std::string because some rows hold null bytes or generated text. The row for binary.yml
    // starts with a null byte and therefore gives its length, 7; as a plain C string it would be
    // empty.
    std::string text;
    std::string problem;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Only the
// name is shown, since contents can be over a megabyte long.
void PrintTo(const BadCalibration& c, std::ostream* os) { *os << c.name; }

class CalibrationFileRejects : public testing::TestWithParam<BadCalibration> {};

TEST_P(CalibrationFileRejects, WithMessageNamingFileAndProblem) {
    VelmoraTest::TempDir dir;
    // The row's name is kept for the file, so its extension reaches the reader as well.
    const auto file = dir.write(GetParam().name, GetParam().text);
    try {
        readCalibrationFile(file);
        // FAIL records the failure and returns; it throws nothing that the handler below could
        // catch by mistake.
        FAIL() << "accepted " << GetParam().name;
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("calibration file '" + file.string() + "'"));
        EXPECT_THAT(e.what(), HasSubstr(GetParam().problem));
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
}

// Builds a matrix node in FileStorage's YAML form. `rows` and `cols` are turned into text and
// never evaluated, so a count such as 99999999999 can be written. The closing newline lets the
// next key follow directly.
#define MATRIX(rows, cols, data) \
    "!!opencv-matrix\n  rows: " #rows "\n  cols: " #cols "\n  dt: d\n  data: [" data "]\n"
// Valid parts for the rows whose fault lies elsewhere, so that only the intended problem can be
// reported.
#define GOOD_K MATRIX(3, 3, "800, 0, 320, 0, 800, 240, 0, 0, 1")
#define GOOD_D MATRIX(4, 1, "0, 0, 0, 0")

// Ordinary mistakes, from an unreadable file to wrong values. For example, short.yml declares 3 x
// 3 but lists three numbers instead of nine, and row.yml ends in 0, 1, 1 where a camera matrix has
// 0, 0, 1.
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

// Files that crash or hang OpenCV's FileStorage, or cost without bound: each is one clean error.
INSTANTIATE_TEST_SUITE_P(
    Hostile, CalibrationFileRejects,
    testing::Values(
        BadCalibration{"deep.yml", "%YAML:1.0\nk: " + std::string(100000, '['), "cannot be parsed"},
        BadCalibration{"deepblock.yml",
                       [] {
                           std::string yaml;
                           // Each "- " opens a list inside the one before, so a single line nests
                           // 20000 levels deep.
                           for (int i = 0; i < 20000; ++i) yaml += "- ";
                           return yaml + "x";
                       }(),
                       "cannot be parsed"},
        BadCalibration{"deep.json", "{\"k\": " + std::string(100000, '['), "nested deeper"},
        BadCalibration{"nested.xml",
                       [] {
                           std::string xml;
                           // The tags are never closed, so each one sits inside the last.
                           for (int i = 0; i < 20000; ++i) xml += "<a>";
                           return xml;
                       }(),
                       "cannot be parsed"},
        BadCalibration{"truncated.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<camera_ma",
                       "cannot be parsed"},
        BadCalibration{"hang.yml", "%YAML:1.\n s: <\n gh -", "no 'camera_matrix'"},
        BadCalibration{"entity.xml",
                       "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \"yyyyyyyy\">]><a>&x;</a>",
                       "document type"},
        BadCalibration{"binary.yml", std::string("\0\xff\x01\x1f\n\x80:", 7), "cannot be parsed"},
        BadCalibration{"huge.yml", std::string((1 << 20) + 1, ' '), "is larger than 1 MiB"},
        BadCalibration{"rows.yml",
                       "%YAML:1.0\ncamera_matrix: " MATRIX(99999999999, 99999999999,
                                                           "1") "distortion_coefficients: " GOOD_D,
                       "'rows' and 'cols' must be small"},
        BadCalibration{
            "words.yml",
            "%YAML:1.0\ncamera_matrix: " MATRIX(
                3, 3, "800, 0, x, 0, 800, 240, 0, 0, 1") "distortion_coefficients: " GOOD_D,
            "holds 'x', not a number"},
        BadCalibration{"dt.yml",
                       "%YAML:1.0\ncamera_matrix: !!opencv-matrix\n  rows: 3\n  cols: 3\n  dt: 3d\n"
                       "  data: [1]\ndistortion_coefficients: " GOOD_D,
                       "more than one channel"},
        BadCalibration{"corrupt.gz", std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\xff\xff\xff", 13),
                       "gzip data is corrupt"}));

TEST(CalibrationFile, RejectsGzipThatIsTruncatedOrInflatesPastTheCap) {
    VelmoraTest::TempDir dir;
    // Starts from a file the reader would accept, so the missing second half is its only fault.
    const std::string whole = fileBytes(
        writeCalibration(dir, "c.yml.gz", kCamera, cv::Mat::zeros(4, 1, CV_64F), {640, 480}));
    const auto truncated = dir.write("truncated.gz", whole.substr(0, whole.size() / 2));
    EXPECT_THAT([&] { readCalibrationFile(truncated); },
                testing::ThrowsMessage<std::runtime_error>(HasSubstr("gzip data is truncated")));

    // About 2 MiB of zeros in the text, a few kilobytes compressed.
    const auto bomb = dir / "bomb.yml.gz";
    {
        // The block closes the storage, which finishes the gzip data before the size is checked
        // and the file is read.
        cv::FileStorage fs(bomb.string(), cv::FileStorage::WRITE);
        fs << "padding" << cv::Mat::zeros(1000, 1000, CV_8U);
    }
    // The row for huge.yml shows that files above 1 MiB are refused by size. This one stays below
    // 100000 bytes, so only a limit on the inflated text can stop it.
    ASSERT_LT(std::filesystem::file_size(bomb), 100000u);
    EXPECT_THAT([&] { readCalibrationFile(bomb); },
                testing::ThrowsMessage<std::runtime_error>(
                    HasSubstr("bomb.yml.gz': cannot be parsed: gzip data inflates to more than")));
}

TEST(CalibrationFile, RefusesAFifoWithoutBlocking) {
    VelmoraTest::TempDir dir;
    const auto fifo = dir / "calibration.yml";
    // Opening a fifo for reading normally waits for a writer, and none comes here: a reader that
    // did not guard against this would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THAT([&] { readCalibrationFile(fifo); },
                testing::ThrowsMessage<std::runtime_error>(HasSubstr("is not a regular file")));
}

TEST(CalibrationFile, MissingFileIsNamed) {
    VelmoraTest::TempDir dir;
    // The reader must report the absent file itself, with its name and the reason, rather than a
    // parse error.
    EXPECT_THAT([&] { readCalibrationFile(dir / "none.yml"); },
                testing::ThrowsMessage<std::runtime_error>(HasSubstr("none.yml': no such file")));
}

}  // namespace
