#include <iostream>
#include <variant>

#include <opencv2/core/utils/logger.hpp>

#include "CalibrateTool.h"

int main(int argc, char** argv) {
    // OpenCV's own warnings would break the one-line error contract.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const auto parsed = VelmoraTools::parseCalibrateCommandLine(argc, argv);
    if (const auto* exit = std::get_if<VelmoraTools::CalibrateCommandExit>(&parsed)) {
        (exit->exitCode == 0 ? std::cout : std::cerr) << exit->text << '\n';
        return exit->exitCode;
    }
    return VelmoraTools::runCalibrate(std::get<VelmoraTools::CalibrateOptions>(parsed), std::cout,
                                      std::cerr);
}
