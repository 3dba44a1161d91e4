/*
 * Turns the parsed command line and the bundled assets into the one shared SceneContent that the
 * scenes draw from. BuildSceneContent drives the rest: it picks the marker designs first, derives
 * their warnings, decodes the picture into a texture, copies the detector, smoothing and tracking
 * choices over, then reads the calibration and the licence texts. Unusable designs, picture or
 * calibration files end in a UsageError, whereas missing licence texts only yield a placeholder
 * entry.
 */
#include "app/Content.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/CalibrationFile.h"
#include "designs/DefaultDesigns.h"
#include "designs/DesignsFile.h"
#include "detection/DesignCheck.h"
#include "detection/MarkerFamilies.h"
#include "installdirs/AssetsDir.h"
#include "pictures/PictureFile.h"

namespace VelmoraApp {
namespace {

std::vector<VelmoraSample::LicenseText> LoadLicenses() {
    std::vector<VelmoraSample::LicenseText> licenses;
    const auto dir = Velmora::AssetsDir() / "licenses";
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error code passed in, a directory that cannot be opened gives an empty loop instead
    // of an exception, and the placeholder entry below takes over.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.path().extension() == ".txt") files.push_back(entry.path());
    }
    // Directory order is unspecified, so sorting keeps the list the same from run to run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        std::string title = file.stem().string();
        // The prefix serves the sort order and is dropped from the title: 00-app.txt comes ahead
        // of zlib.txt and is shown as "app".
        if (title.rfind("00-", 0) == 0) title = title.substr(3);
        licenses.push_back({title, text.str()});
    }
    if (licenses.empty()) {
        licenses.push_back({"Licenses", "The licence texts were not found in " + dir.string()});
    }
    return licenses;
}

}  // namespace

std::vector<OpenCVVelmora::MarkerDesign> LoadDesigns(const LaunchOptions& options) {
    try {
        if (options.family) return OpenCVVelmora::familyDesigns(*options.family);
        if (options.designs) {
            auto designs = VelmoraDesigns::readDesignsFile(*options.designs);
            if (designs.empty()) {
                // UsageError is a runtime_error and matches neither handler below, so this message
                // leaves the try block unchanged.
                throw UsageError(*options.designs + ": the designs list is empty");
            }
            return designs;
        }
        return VelmoraDesigns::defaultDesigns();
    } catch (const VelmoraDesigns::DesignsFileError& e) {
        throw UsageError(e.what());
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());  // an unknown family
    }
}

cv::Mat LoadPictureRGBA(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        throw UsageError(path.string() + ": no such picture file");
    }
    cv::Mat picture;
    try {
        picture = VelmoraPictures::decodePictureFile(path.string());
    } catch (const VelmoraPictures::PictureDecodeError& e) {
        throw UsageError(path.string() + ": " + e.what());
    }
    cv::Mat rgba;
    // OpenCV orders colour channels as b, g, r; this swaps them and adds an opaque alpha.
    cv::cvtColor(picture, rgba, cv::COLOR_BGR2RGBA);
    return rgba;
}

std::shared_ptr<VelmoraSample::SceneContent> BuildSceneContent(const LaunchOptions& options) {
    auto content = std::make_shared<VelmoraSample::SceneContent>();
    content->designs = LoadDesigns(options);
    // Every screen logs them: a long list is cut to its first lines and a count.
    content->designWarnings = OpenCVVelmora::summarisedWarnings(
        options.family ? OpenCVVelmora::familyWarnings(*options.family, content->designs)
                       : OpenCVVelmora::designWarnings(content->designs),
        OpenCVVelmora::kMaxWarningLines);

    const cv::Mat picture =
        LoadPictureRGBA(options.picture ? std::filesystem::path(*options.picture)
                                        : Velmora::AssetsDir() / "pictures" / "sample.png");
    content->picture = std::make_shared<Velmora::Texture2D>(picture.cols, picture.rows);
    Velmora::MatToTexture(picture, *content->picture);

    content->shouldMoveARCamera = options.moveARCamera;
    if (options.markerLength) content->markerLength = static_cast<float>(*options.markerLength);
    content->noCameraAdvice = "connect a webcam and press Play, or start with --camera sim";
    if (options.robust) content->detectorSettings = OpenCVVelmora::MarkerDetector::robustSettings();
    // Must follow the robust preset, which replaces the whole settings object and would otherwise
    // discard this value.
    content->detectorSettings.maxCorrectionBits = options.maxCorrectionBits;
    if (options.smooth) content->smoothing.emplace();
    if (options.track) {
        content->tracking.emplace();
        // The held-frames limit lives inside the tracking settings, so it is applied only once
        // they exist; without the option their own default stays.
        if (options.holdFrames) content->tracking->maxHeldFrames = *options.holdFrames;
    }
    if (options.calibration) {
        try {
            content->calibration = VelmoraCalibration::readCalibrationFile(*options.calibration);
        } catch (const std::runtime_error& e) {
            throw UsageError(e.what());
        }
    }
    content->licenses = LoadLicenses();
    return content;
}

}  // namespace VelmoraApp
