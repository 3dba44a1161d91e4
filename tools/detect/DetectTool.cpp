/*
 * Runs the detection over all inputs and writes one JSON line per frame. Designs, calibration and
 * the annotation directory are prepared first, and a failure there ends the run with 2 before any
 * input is opened. Each frame then passes through the size check, the detector, for videos with
 * tracking the tracker, the JSON output, the progress line and the annotation. One DetectorForSize
 * serves all inputs, so a detector is reused across files of equal size. Errors of a single input
 * or annotation are printed and remembered in a flag that decides the exit code.
 */
#include "DetectTool.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include <unistd.h>

#include "Annotation.h"
#include "DetectionJson.h"
#include "Progress.h"
#include "calibration/CalibrationFile.h"
#include "designs/DesignsFile.h"
#include "detection/DesignCheck.h"
#include "detection/MarkerDetector.h"
#include "detection/MarkerFamilies.h"
#include "detection/MarkerTracker.h"
#include "tools/common/FrameSource.h"

namespace VelmoraTools {

namespace {

using VelmoraCalibration::CameraModel;

// Gives, for example, "640 x 480"; the calibration mismatch message uses it for both sizes.
std::string sizeText(cv::Size size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// Keeps one detector for the current frame size: the default camera model depends on the size,
// and a video's frames all share one, so the detector is rebuilt only when the size changes.
class DetectorForSize {
public:
    // Builds no detector yet, as the frame size is still unknown. Empty designs are handed on as
    // they are and stand for the built-in design.
    DetectorForSize(std::optional<std::vector<OpenCVVelmora::MarkerDesign>> designs,
                    std::optional<CameraModel> calibration,
                    OpenCVVelmora::MarkerDetector::Settings settings,
                    OpenCVVelmora::MarkerTracker::Settings trackerSettings)
        : designs_(std::move(designs)),
          calibration_(std::move(calibration)),
          settings_(std::move(settings)),
          trackerSettings_(trackerSettings) {}

    // Must be called before tracker(), which dereferences a pointer that is null until then. A new
    // size replaces detector and tracker together, so references from earlier calls become invalid
    // and markers being held are forgotten. Sizes A, A, B, A build three times.
    OpenCVVelmora::MarkerDetector& forSize(cv::Size size) {
        if (!detector_ || size != size_) {
            // A calibration from a file is used for every size; without one, the default model is
            // worked out anew from this size.
            const CameraModel model =
                calibration_ ? *calibration_ : VelmoraCalibration::defaultCameraModel(size);
            detector_ = std::make_unique<OpenCVVelmora::MarkerDetector>(model.camMatrix,
                                                                        model.distCoeffs, designs_);
            detector_->settings = settings_;
            // The tracker gets the same camera model and designs as the detector, so the markers
            // of both refer to the same camera and the same design list.
            tracker_ = std::make_unique<OpenCVVelmora::MarkerTracker>(
                model.camMatrix, model.distCoeffs, designs_, trackerSettings_);
            size_ = size;
        }
        return *detector_;
    }
    // Follows the markers of the frame size's detector; reset for every new video.
    OpenCVVelmora::MarkerTracker& tracker() { return *tracker_; }

private:
    std::optional<std::vector<OpenCVVelmora::MarkerDesign>> designs_;
    std::optional<CameraModel> calibration_;
    OpenCVVelmora::MarkerDetector::Settings settings_;
    OpenCVVelmora::MarkerTracker::Settings trackerSettings_;
    std::unique_ptr<OpenCVVelmora::MarkerDetector> detector_;
    std::unique_ptr<OpenCVVelmora::MarkerTracker> tracker_;
    // The size that detector_ and tracker_ were built for. Before the first build it means
    // nothing, which is why forSize also tests the pointer.
    cv::Size size_;
};

}  // namespace

int runDetect(const DetectOptions& options, std::ostream& out, std::ostream& err) {
    std::optional<std::vector<OpenCVVelmora::MarkerDesign>> designs;
    std::optional<CameraModel> calibration;
    std::optional<AnnotationWriter> annotation;
    try {
        if (options.designsFile) designs = VelmoraDesigns::readDesignsFile(*options.designsFile);
        // Relies on the parser having refused --designs together with --family; otherwise the
        // family would win.
        if (options.family) designs = OpenCVVelmora::familyDesigns(*options.family);
        if (options.calibrationFile)
            calibration = VelmoraCalibration::readCalibrationFile(*options.calibrationFile);
        // With a family the label is the design index, because there that index is the family's
        // own marker id.
        if (options.annotateDir) {
            annotation.emplace(*options.annotateDir, options.inputs,
                               options.family ? MarkerLabel::Design : MarkerLabel::Id);
        }
    } catch (const std::exception& e) {
        err << "velmora-detect: " << e.what() << '\n';
        return 2;
    }
    // Skipped for the built-in design. Warnings go to stderr and do not change the exit code.
    if (designs) {
        const auto warnings = OpenCVVelmora::summarisedWarnings(
            options.family ? OpenCVVelmora::familyWarnings(*options.family, *designs)
                           : OpenCVVelmora::designWarnings(*designs),
            OpenCVVelmora::kMaxWarningLines);
        for (const std::string& warning : warnings) {
            err << "velmora-detect: warning: " << warning << '\n';
        }
    }

    OpenCVVelmora::MarkerDetector::Settings settings =
        options.robust ? OpenCVVelmora::MarkerDetector::robustSettings()
                       : OpenCVVelmora::MarkerDetector::Settings{};
    // Set after the preset is chosen, so the option counts with and without --robust.
    settings.maxCorrectionBits = options.maxCorrectionBits;
    OpenCVVelmora::MarkerTracker::Settings trackerSettings;
    trackerSettings.maxHeldFrames = options.holdFrames;
    // The designs are moved as they are not needed again, while the calibration is copied because
    // the frame callback below still reads its image size.
    DetectorForSize detectors(std::move(designs), calibration, settings, trackerSettings);
    const bool showProgress =
        options.progress == DetectOptions::Progress::Always ||
        (options.progress == DetectOptions::Progress::Auto && ::isatty(STDERR_FILENO) == 1);
    // The terminal state is passed separately from showProgress: with --progress and stderr sent
    // to a file, progress is shown, but as whole lines instead of one rewritten line.
    ProgressLine progress(err, ::isatty(STDERR_FILENO) == 1);
    bool failed = false;
    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
        const std::string& input = options.inputs[i];
        bool firstFrame = true;
        try {
            forEachFrame(input, [&](const InputFrame& frame) {
                const cv::Size size = frame.rgba.size();
                // A calibration that states no image size accepts every frame. The exception
                // leaves forEachFrame, so the rest of this input is dropped and the next input
                // follows.
                if (calibration && calibration->imageSize && *calibration->imageSize != size)
                    throw std::runtime_error("input '" + input + "': frame size " + sizeText(size) +
                                             " differs from the calibrated " +
                                             sizeText(*calibration->imageSize));
                OpenCVVelmora::MarkerDetector& detector = detectors.forSize(size);
                detector.processFrame(frame.rgba, 1.0f);
                // Two videos of equal size share one tracker, so without the reset markers held at
                // the end of the first could be reported in the second. It has to come after
                // forSize, which creates the tracker.
                if (firstFrame && options.track) detectors.tracker().reset();
                firstFrame = false;
                const bool tracked = options.track && frame.fromVideo;
                const OpenCVVelmora::MarkerDetector::MarkerList& markers =
                    tracked ? detectors.tracker().track(frame.rgba, detector.getFindMarkers())
                            : detector.getFindMarkers();
                // heldCount() belongs to the track() call just made, and for untracked frames it
                // must be 0 so that no marker is labelled as held. Flushing each line lets a
                // reader on a pipe have every frame as soon as it is done.
                out << detectionJsonLine(input, frame.index, size, markers, options.markerLength,
                                         tracked ? detectors.tracker().heldCount() : 0)
                    << '\n'
                    << std::flush;
                if (showProgress && frame.fromVideo)
                    progress.frameDone(input, frame.index, frame.statedFrames);
                // Leaves the callback for this frame; the next frames still come.
                if (!annotation) return;
                // A failed annotation is reported, but detection of the rest goes on.
                try {
                    annotation->write(annotation->outputPath(i, frame.index, frame.fromVideo),
                                      frame.rgba, markers);
                } catch (const std::exception& e) {
                    err << "velmora-detect: " << e.what() << '\n';
                    failed = true;
                }
            });
            progress.inputDone();
        } catch (const std::exception& e) {
            // Ends an open terminal line before the error is printed, which would otherwise be
            // appended to the progress text.
            progress.inputDone();
            err << "velmora-detect: " << e.what() << '\n';
            failed = true;
        }
    }
    return failed ? 2 : 0;
}

}  // namespace VelmoraTools
