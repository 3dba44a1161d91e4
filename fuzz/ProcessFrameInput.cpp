/*
 * Builds a frame and a few detector options from the input, runs the detector once and checks the
 * markers it reports. The flags byte is read first, then the two size bytes, and what is left
 * serves as pixels. A marker with a pose must have a finite transformation, and one without must
 * have an all-zero one.
 */
#include <opencv2/calib3d.hpp>

#include "ByteReader.h"
#include "FuzzInputs.h"
#include "detection/MarkerDetector.h"
#include "detection/PinholeModel.h"

namespace VelmoraFuzz {

namespace {

cv::Mat frameFrom(ByteReader& reader, bool rgba) {
    // Adding 1 maps a byte to 1 to 256, so the frame is never empty.
    const int width = reader.byte() + 1;
    const int height = reader.byte() + 1;
    const auto pixels = reader.rest();
    cv::Mat frame(height, width, CV_8UC4);
    const std::size_t bytesPerPixel = rgba ? 4 : 1;
    std::size_t at = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            cv::Vec4b& p = frame.at<cv::Vec4b>(y, x);
            // Without pixel bytes the frame is opaque black; this branch also keeps the modulo
            // below from dividing by zero.
            if (pixels.empty()) {
                p = cv::Vec4b(0, 0, 0, 255);
                continue;
            }
            if (rgba) {
                // The wrap is per channel, not per pixel: with 6 bytes, the second pixel takes
                // bytes 4, 5, 0 and 1.
                for (int c = 0; c < 4; ++c) p[c] = pixels[(at + c) % pixels.size()];
            } else {
                const std::uint8_t grey = pixels[at % pixels.size()];
                p = cv::Vec4b(grey, grey, grey, 255);
            }
            at += bytesPerPixel;
        }
    }
    return frame;
}

}  // namespace

int runProcessFrame(Input input) {
    ByteReader reader(input);
    const std::uint8_t flags = reader.byte();
    const cv::Mat frame = frameFrom(reader, flags & 2);
    const cv::Mat camera(OpenCVVelmora::defaultCameraMatrix(frame.size()));
    OpenCVVelmora::MarkerDetector detector(camera, cv::Mat::zeros(4, 1, CV_64F));
    if (flags & 1) detector.settings = OpenCVVelmora::MarkerDetector::robustSettings();
    if (flags & 4) detector.settings.fitCandidateEdges = !detector.settings.fitCandidateEdges;
    if (flags & 8) detector.settings.removeNearCandidates = !detector.settings.removeNearCandidates;
    // The last entry keeps the solver already in the settings, so the table must be built after
    // the preset is applied. Flags 0x20 give index 2, SQPNP.
    const int solvers[] = {cv::SOLVEPNP_ITERATIVE, cv::SOLVEPNP_IPPE, cv::SOLVEPNP_SQPNP,
                           detector.settings.solvePnPMethod};
    detector.settings.solvePnPMethod = solvers[(flags >> 4) & 3];
    try {
        detector.processFrame(frame, 1.0f);
    } catch (const std::exception& e) {
        // A valid frame and valid settings: no error at all is promised.
        throw FuzzContractViolation(std::string("processFrame threw: ") + e.what());
    }
    for (const auto& marker : detector.getFindMarkers()) {
        if (marker->hasPose && !cv::checkRange(cv::Mat(marker->transformation)))
            throw FuzzContractViolation("a pose is reported non-finite");
        // The infinity norm is the largest absolute element, so one non-zero element is enough to
        // fail.
        if (!marker->hasPose && cv::norm(cv::Mat(marker->transformation), cv::NORM_INF) != 0)
            throw FuzzContractViolation("a marker without a pose has a transformation");
    }
    return static_cast<int>(detector.getFindMarkers().size());
}

}  // namespace VelmoraFuzz
