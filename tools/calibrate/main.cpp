#include <iostream>

#include <opencv2/core/utils/logger.hpp>

#include "CalibrateTool.h"

int main(int argc, char** argv) {
    // OpenCV's own warnings would break the one-line error contract.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    return VelmoraTools::runCalibrateCommandLine(argc, argv, std::cout, std::cerr);
}
