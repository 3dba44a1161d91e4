// The readers of outside files and command lines, each with the one error type it promises.

#include <optional>
#include <string_view>
#include <vector>

#include "DetectOptions.h"
#include "FuzzInputs.h"
#include "MarkerOptions.h"
#include "app/LaunchOptions.h"
#include "calibration/CalibrationFile.h"
#include "designs/DesignsFile.h"
#include "detection/DesignCheck.h"
#include "detection/MarkerFamilies.h"

namespace VelmoraFuzz {

namespace {

// The view borrows the input's bytes and is not NUL-terminated, so it must not outlive them.
std::string_view textOf(Input input) {
    return {reinterpret_cast<const char*>(input.data()), input.size()};
}

// An error for the user: one line, naming the input.
std::string checkedMessage(const std::string& message, std::string_view prefix) {
    // A trailing newline counts as well, so messages must come without one.
    if (message.find('\n') != std::string::npos)
        throw FuzzContractViolation("a message of more than one line: " + message);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test. An empty prefix matches every message; the command-line checks use that to test for a
    // single line only.
    if (message.rfind(prefix, 0) != 0)
        throw FuzzContractViolation("a message not naming the input: " + message);
    return message;
}

}  // namespace

std::string runDesignsFile(Input input) {
    std::vector<OpenCVVelmora::MarkerDesign> designs;
    try {
        designs = VelmoraDesigns::parseDesigns(textOf(input), kSourceName);
    } catch (const VelmoraDesigns::DesignsFileError& e) {
        return checkedMessage(e.what(), std::string("designs file '") + kSourceName + "': ");
    } catch (const std::exception& e) {
        throw FuzzContractViolation(std::string("designs reader threw: ") + e.what());
    }
    // Every design the reader accepts is one the checker can check.
    try {
        // Only an exception matters here; whatever the checker returns is dropped.
        OpenCVVelmora::checkDesigns(designs);
    } catch (const std::exception& e) {
        throw FuzzContractViolation(std::string("design checker threw: ") + e.what());
    }
    return "";
}

std::string runCalibrationFile(Input input) {
    try {
        VelmoraCalibration::parseCalibration(textOf(input), kSourceName);
    } catch (const std::runtime_error& e) {
        // Classes derived from std::runtime_error, such as std::system_error, land here too and
        // must carry the same prefix. A std::logic_error goes to the next handler instead.
        return checkedMessage(e.what(), std::string("calibration file '") + kSourceName + "': ");
    } catch (const std::exception& e) {
        throw FuzzContractViolation(std::string("calibration reader threw: ") + e.what());
    }
    return "";
}

// The first byte selects the parser, so an empty input has to return before subspan(1) and
// input[0] are reached.
std::string runCommandLine(Input input) {
    if (input.empty()) return "";
    std::vector<std::string> arguments{"program"};
    const std::string_view rest = textOf(input.subspan(1));
    std::size_t start = 0;
    // With <= an empty tail still becomes an argument: "a" followed by NUL gives "a" and "", and
    // an empty rest gives one empty argument. The limit of 24 counts "program", leaving at most 23
    // from the input.
    while (start <= rest.size() && arguments.size() < 24) {
        // Without a further NUL, find gives npos and min turns it into the size; start then moves
        // past the size and the loop ends.
        const std::size_t end = std::min(rest.find('\0', start), rest.size());
        arguments.emplace_back(rest.substr(start, end - start));
        start = end + 1;
    }
    // These pointers refer into the strings of arguments, which must not change from here on.
    std::vector<const char*> argv;
    for (const auto& a : arguments) argv.push_back(a.c_str());
    // Counted before the null is appended, so that argv[argc] is null as it is for main.
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    // Declared outside the try block so that the handlers can tell a failed parse from a failed
    // family lookup.
    std::optional<std::string> family;
    try {
        switch (input[0] % 3) {
            case 0: {
                const auto parsed = VelmoraTools::parseDetectCommandLine(argc, argv.data());
                // Text that goes with exit code 0 may span several lines and is returned
                // unchecked; with another code it must be a single line.
                if (const auto* exit = std::get_if<VelmoraTools::CommandLineExit>(&parsed))
                    return exit->exitCode == 0 ? exit->text : checkedMessage(exit->text, "");
                family = std::get<VelmoraTools::DetectOptions>(parsed).family;
                break;
            }
            case 1: {
                const auto parsed = VelmoraTools::parseMarkerCommandLine(argc, argv.data());
                if (const auto* exit = std::get_if<VelmoraTools::MarkerCommandExit>(&parsed))
                    return exit->exitCode == 0 ? exit->text : checkedMessage(exit->text, "");
                family = std::get<VelmoraTools::MarkerOptions>(parsed).family;
                break;
            }
            default: {
                const auto options = VelmoraApp::ParseLaunchOptions(argc, argv.data());
                if (options.help) return options.helpText;
                family = options.family;
            }
        }
        // A family is looked up by the name given.
        if (family) OpenCVVelmora::familyDesigns(*family);
    } catch (const VelmoraApp::UsageError& e) {
        return checkedMessage(e.what(), "");
    } catch (const std::invalid_argument& e) {
        // The family is set only after a parser has succeeded. While it is empty the exception
        // came from the parser, which does not promise this type; otherwise it came from
        // familyDesigns, which may reject a name.
        if (!family) throw FuzzContractViolation(std::string("parser threw: ") + e.what());
        return checkedMessage(e.what(), "");
    } catch (const std::exception& e) {
        throw FuzzContractViolation(std::string("command-line parser threw: ") + e.what());
    }
    return "";
}

}  // namespace VelmoraFuzz
