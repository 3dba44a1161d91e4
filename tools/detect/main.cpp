#include <iostream>
#include <variant>

#include <opencv2/core/utils/logger.hpp>

#include "DetectOptions.h"
#include "DetectTool.h"

int main(int argc, char** argv) {
    // OpenCV's own warnings (codec probing, FileStorage) would break the one-line error contract;
    // every problem is reported by the tool itself.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const auto parsed = VelmoraTools::parseDetectCommandLine(argc, argv);
    if (const auto* exit = std::get_if<VelmoraTools::CommandLineExit>(&parsed)) {
        (exit->exitCode == 0 ? std::cout : std::cerr) << exit->text << '\n';
        return exit->exitCode;
    }
    try {
        return VelmoraTools::runDetect(std::get<VelmoraTools::DetectOptions>(parsed), std::cout,
                                       std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "velmora-detect: " << e.what() << '\n';
        return 2;
    }
}
