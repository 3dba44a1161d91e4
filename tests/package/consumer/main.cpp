// Draws the built-in marker into a frame and finds it with the installed library.
#include <detection/DesignCheck.h>
#include <detection/MarkerDetector.h>
#include <detection/MarkerFamilies.h>
#include <detection/MarkerImage.h>

#include <opencv2/imgproc.hpp>

#include <cstdio>

// The installed headers need C++17; neither the CMake package nor the pkg-config file may ask for
// more, and the test builds this file as C++17.
static_assert(__cplusplus == 201703L, "the consumer is built as C++17");

int main() {
    OpenCVVelmora::MarkerDesign design;  // 5 x 5; the built-in design, cells as printed:
    const char* rows[] = {"01111", "10001", "01000", "01000", "01000"};
    for (int i = 0; i < 25; ++i) design.data[i] = rows[i / 5][i % 5] == '1';

    cv::Mat frame(480, 640, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    cv::Mat picture;
    cv::cvtColor(OpenCVVelmora::drawMarkerImage(design, 30), picture, cv::COLOR_GRAY2RGBA);
    picture.copyTo(frame(cv::Rect(200, 120, picture.cols, picture.rows)));

    const cv::Mat camera = (cv::Mat_<double>(3, 3) << 640, 0, 320, 0, 640, 240, 0, 0, 1);
    OpenCVVelmora::MarkerDetector detector(camera, cv::Mat::zeros(4, 1, CV_64F));
    detector.processFrame(frame, 1);
    const auto& markers = detector.getFindMarkers();
    if (markers.size() != 1 || markers[0]->id != 89) {
        std::printf("expected one marker with id 89, found %zu\n", markers.size());
        return 1;
    }
    std::printf("found marker %d\n", markers[0]->id);

    // The grid toolkit (its inline packed distance too) and the checker in a C++17 program.
    const cv::Mat bits = OpenCVVelmora::toBitGrid(design);
    const auto turns = OpenCVVelmora::packTurns(bits.ptr<uchar>(), design.gridSize);
    const auto turned = OpenCVVelmora::rotateDesign(design);
    if (OpenCVVelmora::designId(design) != 89 ||
        OpenCVVelmora::rotationalDistance(turns[1], turns).quarterTurns != 1 ||
        OpenCVVelmora::checkDesigns({design, turned}).pairs[0].equalAfterQuarterTurns != 3) {
        std::printf("the grid toolkit disagrees with the detector\n");
        return 1;
    }

    // The families come from the fiducial libraries the package depends on.
    if (OpenCVVelmora::familyDesigns("apriltag:tag36h11").size() != 587 ||
        OpenCVVelmora::familyDesigns("aruco:DICT_4X4_50").size() != 50) {
        std::printf("the marker families are not complete\n");
        return 1;
    }
    return 0;
}
