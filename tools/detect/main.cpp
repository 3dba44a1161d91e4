#include <exception>
#include <iostream>

#include <opencv2/core/utils/logger.hpp>

#include "DetectOptions.h"
#include "DetectTool.h"

int main(int argc, char** argv) {
    // OpenCV's own warnings (codec probing, FileStorage) would break the one-line error contract;
    // every problem is reported by the tool itself.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    return VelmoraTools::runParsed(
        VelmoraTools::parseDetectCommandLine(argc, argv), std::cout, std::cerr,
        [](const VelmoraTools::DetectOptions& options, std::ostream& out, std::ostream& err) {
            try {
                return VelmoraTools::runDetect(options, out, err);
            } catch (const std::exception& e) {
                err << "velmora-detect: " << e.what() << '\n';
                return 2;
            }
        });
}
