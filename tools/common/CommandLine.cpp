/*
 * Runs CLI11's parser and turns its exceptions into a text and an exit code, so callers handle
 * help and bad arguments as a value.
 */
#include "CommandLine.h"

#include <algorithm>

#include <CLI/CLI.hpp>

namespace VelmoraTools {

std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::optional<CommandExit> parseOrExit(CLI::App& app, int argc, const char* const* argv,
                                       const std::string& tool) {
    // The help exceptions derive from ParseError, so they must be caught first or help would exit
    // with 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return CommandExit{app.help(), 0};
    } catch (const CLI::CallForAllHelp&) {
        return CommandExit{app.help("", CLI::AppFormatMode::All), 0};
    } catch (const CLI::ParseError& e) {
        return CommandExit{tool + ": " + oneLine(e.what()) + " (see --help)", 2};
    }
    return std::nullopt;
}

}  // namespace VelmoraTools
