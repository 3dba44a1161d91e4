/*
 * Decodes fuzz input into marker designs, a camera model and detector settings, in that order,
 * then builds a detector from them and runs it on one fixed frame. The three decoders share a
 * single ByteReader, so the order of their calls, and of the reads inside them, fixes what each
 * input byte means; moving a read gives stored inputs another meaning. The two expected exception
 * types become the returned text, and other standard exceptions leave as FuzzContractViolation.
 */
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "ByteReader.h"
#include "FuzzInputs.h"
#include "detection/BuiltInDesign.h"
#include "detection/MarkerDetector.h"

namespace VelmoraFuzz {

namespace {

// The built-in design at 6 px per cell, with a white margin, on a 72 x 60 frame.
cv::Mat builtInMarkerFrame() {
    const OpenCVVelmora::MarkerDesign design = OpenCVVelmora::builtInDesign();
    cv::Mat frame(60, 72, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    const cv::Point origin(15, 9);
    const int cell = 6;
    // Seven cells a side: the 5 x 5 data cells inside a border one cell wide. The 42 px square
    // starts at (15, 9), which leaves 15 px of white left and right and 9 px above and below.
    cv::rectangle(frame, cv::Rect(origin, cv::Size(7 * cell, 7 * cell)), cv::Scalar(0, 0, 0, 255),
                  cv::FILLED);
    // Data is read row by row, and a zero cell is painted white over the black square. The + 1
    // steps over the border, so cell (0, 0) starts at (21, 15).
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            if (!design.data[static_cast<std::size_t>(r * 5 + c)])
                cv::rectangle(frame,
                              cv::Rect(origin + cv::Point((c + 1) * cell, (r + 1) * cell),
                                       cv::Size(cell, cell)),
                              cv::Scalar(255, 255, 255, 255), cv::FILLED);
    return frame;
}

// A count byte of 0xff gives no list at all, which is distinct from the empty list that 0 gives.
// Other values are taken modulo 9, so 10 gives one design and there are never more than 8.
std::optional<std::vector<OpenCVVelmora::MarkerDesign>> designsFrom(ByteReader& reader) {
    const std::uint8_t count = reader.byte();
    if (count == 0xff) return std::nullopt;
    std::vector<OpenCVVelmora::MarkerDesign> designs(count % 9);
    for (auto& design : designs) {
        // The signed cast lets sizes run from -128 to 127, so zero and negative grids reach the
        // detector too, with empty data.
        design.gridSize = static_cast<std::int8_t>(reader.byte());
        // Mostly complete data, sometimes one cell short.
        const int cells = std::max(0, design.gridSize) * std::max(0, design.gridSize);
        // The byte is read whatever the grid size. With no cells, 0x5a makes the length -1, which
        // the clamp below turns back into 0.
        const int length = cells - (reader.byte() == 0x5a ? 1 : 0);
        design.data.resize(static_cast<std::size_t>(std::max(0, length)));
        for (std::size_t i = 0; i < design.data.size(); ++i)
            design.data[i] = reader.byte() & (1 << (i % 8));
    }
    return designs;
}

OpenCVVelmora::MarkerDetector::Settings settingsFrom(ByteReader& reader) {
    OpenCVVelmora::MarkerDetector::Settings s;
    // The first flag picks the base settings and the second whether they are changed at all. An
    // exhausted reader gives zeros, so a short input ends up with the defaults.
    if (reader.flag()) s = OpenCVVelmora::MarkerDetector::robustSettings();
    if (!reader.flag()) return s;
    s.fixedThreshold = reader.flag();
    s.adaptiveWindows.resize(reader.byte() % 4);
    for (float& w : s.adaptiveWindows) w = reader.raw<float>();
    s.adaptiveOffset = reader.raw<double>();
    // Fields read behind a flag of their own keep the base value when it is clear; the others are
    // overwritten unconditionally.
    if (reader.flag()) s.minContourFraction = reader.raw<float>();
    s.searchMaxSide = reader.raw<std::int16_t>();
    s.polygonTolerance = reader.raw<double>();
    s.fitCandidateEdges = reader.flag();
    s.removeNearCandidates = reader.flag();
    s.canonicalCellPixels = reader.raw<std::int8_t>();
    s.spreadCells = reader.flag();
    s.cellMargin = reader.raw<float>();
    s.subPixelPose = reader.flag();
    s.solvePnPMethod = reader.byte() % 10;
    if (reader.flag()) s.minCandidateSide = reader.raw<float>();
    s.sampledCellsBelow = reader.raw<float>();
    s.maxCorrectionBits = reader.byte() % 8;
    s.correctWithinDistance = reader.flag();
    s.recoverJoinedOutlines = reader.flag();
    s.readThinCandidates = reader.flag();
    if (reader.flag()) s.nearMissWindow = reader.raw<float>();
    s.nearMissHoles = reader.flag();
    s.minCellContrast = reader.raw<float>();
    return s;
}

void cameraFrom(ByteReader& reader, cv::Mat& camera, cv::Mat& distortion) {
    // Focal length 72 px and principal point (36, 30), the middle of the 72 x 60 frame.
    camera = (cv::Mat_<double>(3, 3) << 72, 0, 36, 0, 72, 30, 0, 0, 1);
    if (reader.flag())
        for (int i = 0; i < 9; ++i) camera.at<double>(i) = reader.raw<double>();
    // OpenCV's distortion models take 4, 5, 8, 12 or 14 coefficients, and 0 gives an empty matrix;
    // 3 and 1 match none of them.
    const int counts[] = {0, 4, 5, 8, 12, 14, 3, 1};
    distortion = cv::Mat::zeros(counts[reader.byte() % 8], 1, CV_64F);
    if (reader.flag())
        for (int i = 0; i < distortion.rows; ++i) distortion.at<double>(i) = reader.raw<double>();
}

}  // namespace

std::string runDetectorConstruction(Input input) {
    ByteReader reader(input);
    auto designs = designsFrom(reader);
    cv::Mat camera, distortion;
    cameraFrom(reader, camera, distortion);
    const auto settings = settingsFrom(reader);
    static const cv::Mat frame = builtInMarkerFrame();
    try {
        OpenCVVelmora::MarkerDetector detector(camera, distortion, std::move(designs));
        detector.settings = settings;
        detector.processFrame(frame, 1.0f);
        for (const auto& marker : detector.getFindMarkers())
            if (marker->hasPose && !cv::checkRange(cv::Mat(marker->transformation)))
                throw FuzzContractViolation("a pose is reported non-finite");
    } catch (const std::invalid_argument& e) {
        return e.what();  // bad camera model, design or settings: promised, and named
    } catch (const std::out_of_range& e) {
        return e.what();  // design data shorter than its grid
    } catch (const FuzzContractViolation&) {
        // FuzzContractViolation is itself a std::exception, so without this clause the next
        // handler would wrap it as an error thrown by the detector.
        throw;
    } catch (const std::exception& e) {
        throw FuzzContractViolation(std::string("detector threw: ") + e.what());
    }
    return "";
}

}  // namespace VelmoraFuzz
