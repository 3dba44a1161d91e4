#pragma once
// Builds what the scenes show from the command line and the bundled assets: the designs, the
// still picture and the licence texts.
#include <filesystem>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "app/LaunchOptions.h"
#include "detection/MarkerDesign.h"
#include "presentation/scenes/SceneContent.h"

namespace VelmoraApp {

// The scenes' designs: the built-in design and the bundled ones, or those of --designs or
// --family. Throws UsageError (naming the file and the problem) for an unusable designs file
// or an unknown family.
std::vector<OpenCVVelmora::MarkerDesign> LoadDesigns(const LaunchOptions& options);

// A picture file as CV_8UC4 (bytes r, g, b, a). Throws UsageError naming the file.
cv::Mat LoadPictureRGBA(const std::filesystem::path& path);

std::shared_ptr<VelmoraSample::SceneContent> BuildSceneContent(const LaunchOptions& options);

}  // namespace VelmoraApp
