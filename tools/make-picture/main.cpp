// velmora-make-picture: renders the bundled sample picture (or another like it).

#include <iostream>
#include <string>

#include <CLI/CLI.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "SamplePicture.h"
#include "designs/DesignsFile.h"
#include "detection/BuiltInDesign.h"

// Exits with 0 after writing the picture or showing help, and with 2 for a parse error, an
// exception from the later steps or a picture that cannot be written. Parsing has its own try
// block so that its messages can be flattened to one line and point to --help.
int main(int argc, char** argv) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    std::string designsFile;
    std::string output;
    VelmoraTools::SamplePictureSettings settings;
    // The parser binds to plain ints that start at the settings' defaults, 1280 and 720, so --help
    // can show them; they go back into settings.size only after parsing.
    int width = settings.size.width;
    int height = settings.size.height;
    CLI::App app(
        "Renders printed markers lying on a table, photographed at an angle: the built-in design\n"
        "twice, then each design of --designs once. Same arguments, same pixels.\n"
        "The bundled picture: velmora-make-picture --designs assets/designs/default.json\n"
        "  assets/pictures/sample.png",
        "velmora-make-picture");
    app.add_option("--designs", designsFile, "JSON designs file (the velmora-detect format)")
        ->type_name("FILE");
    app.add_option("--width", width, "picture width in pixels (>= 320)")->capture_default_str();
    app.add_option("--height", height, "picture height in pixels (>= 240)")->capture_default_str();
    app.add_option("--seed", settings.seed, "seed of wood grain, light and noise")
        ->capture_default_str();
    app.add_option("OUTPUT", output, "picture file to write (PNG recommended)")
        ->required()
        ->type_name("FILE");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so its handler has to come first, or --help would
        // end as an error with code 2.
        std::cout << app.help() << '\n';
        return 0;
    } catch (const CLI::ParseError& e) {
        std::string message = e.what();
        for (char& c : message)
            if (c == '\n') c = ' ';
        std::cerr << "velmora-make-picture: " << message << " (see --help)\n";
        return 2;
    }
    try {
        // The built-in design must stay in front: the renderer repeats only the first design, here
        // twice.
        std::vector<OpenCVVelmora::MarkerDesign> designs{OpenCVVelmora::builtInDesign()};
        if (!designsFile.empty()) {
            const auto more = VelmoraDesigns::readDesignsFile(designsFile);
            designs.insert(designs.end(), more.begin(), more.end());
        }
        settings.size = cv::Size(width, height);
        const cv::Mat picture = VelmoraTools::renderSamplePicture(designs, settings);
        // imwrite can fail by returning false or by throwing, as for an unknown file extension;
        // both end in the same message.
        bool written = false;
        try {
            written = cv::imwrite(output, picture);
        } catch (const cv::Exception&) {
            written = false;
        }
        if (!written) {
            std::cerr << "velmora-make-picture: '" << output << "': cannot be written\n";
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "velmora-make-picture: " << e.what() << '\n';
        return 2;
    }
    return 0;
}
